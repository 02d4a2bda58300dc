#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

// Audio going into one recognition; safe to feed from the audio thread.
class SpeechRecognitionRequest
{
public:
    virtual ~SpeechRecognitionRequest() = default;
    virtual void appendAudio(const QByteArray &samples) = 0;
    // No more audio: the task ends with a final result.
    virtual void endAudio() = 0;
};

class SpeechRecognitionTask
{
public:
    virtual ~SpeechRecognitionTask() = default;
    virtual void cancel() = 0;
};

struct SpeechResult
{
    // Everything recognised so far in this task.
    QString text;
    bool isFinal = false;
};

// Continuous recognition with partial results.
class SpeechRecognizer
{
public:
    // Called on any thread, possibly many times; after a final result or an error, no more.
    using Handler = std::function<void(std::optional<SpeechResult> result, std::optional<QString> error)>;
    virtual ~SpeechRecognizer() = default;

    virtual bool isAvailable() const = 0;
    // Answers once, on any thread.
    virtual void requestAuthorization(std::function<void(bool authorized)> answer) = 0;
    virtual std::shared_ptr<SpeechRecognitionRequest> makeRequest() = 0;
    virtual std::shared_ptr<SpeechRecognitionTask> recognitionTask(
        const std::shared_ptr<SpeechRecognitionRequest> &request, Handler handler) = 0;
};
