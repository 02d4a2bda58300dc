#pragma once

#include "platform/AudioSource.h"

#include <atomic>
#include <mutex>
#include <thread>

// Plays a 16-bit PCM WAV recording into the tap, as a microphone would, on its own thread.
// The position survives stop and start, so a restart goes on where the input left off.
class FileAudioSource : public AudioSource
{
public:
    // speed 1 paces the audio in real time, 4 four times faster, 0 as fast as the tap takes it.
    explicit FileAudioSource(const QString &wavPath, double speed = 1.0);
    ~FileAudioSource() override;

    void requestRecordPermission(std::function<void(bool)> answer) override { answer(true); }
    // Sample rate 0 and no channels when the file is missing or not 16-bit PCM WAV.
    AudioFormat inputFormat() const override { return m_format; }
    void installTap(int bufferFrames, const AudioFormat &format, Tap tap) override;
    void removeTap() override;
    bool start(QString *error) override;
    void stop() override;
    bool isRunning() const override { return m_running; }

    // True once every sample has gone to the tap.
    bool finished() const { return m_finished; }

private:
    void play();

    QByteArray m_samples;
    AudioFormat m_format;
    double m_speed;
    std::mutex m_tapMutex;
    Tap m_tap;
    int m_bufferFrames = 1024;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_finished{false};
    qsizetype m_position = 0;
};
