#pragma once

#include <QString>

#include <cstdint>
#include <memory>

// One long-lived pocketsphinx decoder for continuous US English with the wake phrase as a boosted
// compound word. Not thread-safe: one thread owns it. Loading takes most of a second.
class PocketsphinxDecoder
{
public:
    struct Settings
    {
        QString modelDir = QStringLiteral("/usr/share/pocketsphinx/model/en-us");
        // Unigram weight of the wake word relative to the uniform distribution.
        float wakeWeight = 1000.0f;
        // Beam limit on active HMMs per frame; keeps decoding well under real time.
        int maxHmmPerFrame = 3000;
        // The second, flat-lexicon pass at the end of each utterance: about a third of the time,
        // and a few more words right.
        bool flatPass = true;
    };

    PocketsphinxDecoder();
    explicit PocketsphinxDecoder(Settings settings);
    ~PocketsphinxDecoder();
    PocketsphinxDecoder(const PocketsphinxDecoder &) = delete;
    PocketsphinxDecoder &operator=(const PocketsphinxDecoder &) = delete;

    // True when the model files are present; says nothing about whether they load.
    static bool modelPresent(const QString &modelDir);

    // Loads the model once; false with an error text when it cannot.
    bool load(QString *error = nullptr);
    bool isLoaded() const;

    void startUtterance();
    // Feeds 16 kHz mono 16-bit samples; returns whether the decoder hears speech now.
    bool process(const int16_t *samples, size_t count);
    // Best hypothesis of the current utterance so far, in the service's spelling.
    QString partial();
    // Ends the utterance and returns its final hypothesis (no-op when none is open).
    QString endUtterance();
    bool inUtterance() const { return m_inUtterance; }

    // "hey_zoq" -> "hey zoq": the compound words become the phrases they stand for.
    static QString spell(const char *hyp);

private:
    Settings m_settings;
    struct Impl;
    std::unique_ptr<Impl> d;
    bool m_inUtterance = false;
};
