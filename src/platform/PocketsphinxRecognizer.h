#pragma once

#include "platform/PocketsphinxDecoder.h"
#include "platform/SpeechRecognizer.h"

#include <memory>

// The Linux recognizer: one decoder, kept for the whole run, decodes on its own worker thread.
// Pocketsphinx reports per utterance; a request here reports the text of all its utterances so
// far and gives its final result only when it ends (end of audio, cancel, a failure, or a pause
// after a minute of audio, which bounds how much one request holds).
class PocketsphinxRecognizer : public SpeechRecognizer
{
public:
    explicit PocketsphinxRecognizer(PocketsphinxDecoder::Settings settings = {});
    ~PocketsphinxRecognizer() override;

    static constexpr qint64 kMaxRequestSamples = 60 * 16000;

    bool isAvailable() const override;
    // A Linux desktop has no speech permission to ask for.
    void requestAuthorization(std::function<void(bool)> answer) override { answer(true); }
    std::shared_ptr<SpeechRecognitionRequest> makeRequest() override;
    std::shared_ptr<SpeechRecognitionTask> recognitionTask(
        const std::shared_ptr<SpeechRecognitionRequest> &request, Handler handler) override;

    struct Worker;

private:
    QString m_modelDir;
    std::shared_ptr<Worker> m_worker;
};
