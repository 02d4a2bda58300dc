#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

// Why an input could not start.
enum class AudioStartProblem { noSoundServer, noMicrophone, unusable };

struct AudioFormat
{
    double sampleRate = 0;
    int channelCount = 0;
};

// Where voice input comes from: the microphone, or a recording in tests. The tap receives
// 16-bit little-endian interleaved samples and may run on any thread; it must return quickly.
class AudioSource
{
public:
    using Tap = std::function<void(const QByteArray &samples)>;
    virtual ~AudioSource() = default;

    // Answers once, on any thread.
    virtual void requestRecordPermission(std::function<void(bool granted)> answer) = 0;
    virtual AudioFormat inputFormat() const = 0;
    virtual void installTap(int bufferFrames, const AudioFormat &format, Tap tap) = 0;
    virtual void removeTap() = 0;
    // False with an error text when the input cannot start.
    virtual bool start(QString *error) = 0;
    // After a failed start: what kept the input from starting.
    virtual AudioStartProblem lastStartProblem() const { return AudioStartProblem::unusable; }
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};
