#pragma once

#include "platform/AudioSource.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QAudioSource;
class QIODevice;

// The default microphone through Qt Multimedia, opened as 16 kHz mono 16-bit (the sound server
// converts). Lives on the GUI thread; the tap runs there when input arrives.
class MicrophoneAudioSource : public QObject, public AudioSource
{
    Q_OBJECT
public:
    explicit MicrophoneAudioSource(QObject *parent = nullptr);
    ~MicrophoneAudioSource() override;

    // A Linux desktop has no microphone permission to ask for outside sandboxes.
    void requestRecordPermission(std::function<void(bool)> answer) override { answer(true); }
    AudioFormat inputFormat() const override { return {16000, 1}; }
    void installTap(int bufferFrames, const AudioFormat &format, Tap tap) override;
    void removeTap() override;
    // Fails when there is no input device at all (no sound server, no microphone).
    bool start(QString *error) override;
    AudioStartProblem lastStartProblem() const override { return m_problem; }
    // Whether a sound server answers where Qt will look for one (PulseAudio's socket, which
    // PipeWire serves too).
    static bool soundServerReachable();
    void stop() override;
    bool isRunning() const override;

private:
    void drain();

    Tap m_tap;
    int m_bufferFrames = 1024;
    std::unique_ptr<QAudioSource> m_source;
    QPointer<QIODevice> m_io;
    QByteArray m_buffer;
    AudioStartProblem m_problem = AudioStartProblem::unusable;
};
