/*
 * Replaces time, microphone and speech recognizer behind their interfaces, so a test can drive
 * voice code without sound or real waiting. The test feeds samples through the stored tap and text
 * through the latest task, and moves delays along with the scheduler's advance(). The recognizer
 * ties each request to its task, so ending the audio also finishes the recognition. Handlers run
 * inside the call that triggers them, while scheduled delays and queued Qt calls wait for the
 * scheduler to be settled or advanced.
 */
#pragma once

#include "platform/AudioSource.h"
#include "platform/SpeechRecognizer.h"
#include "services/VoiceService.h"
#include "utilities/Clock.h"

#include <QCoreApplication>

#include <map>
#include <ostream>
#include <vector>

// Lives in the global namespace like QString itself, because GoogleTest finds it by
// argument-dependent lookup.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace voicetest {

// Delays on a virtual clock: advance() runs what falls due, in order, and moves Clock with it.
class ManualScheduler : public VoiceScheduler
{
public:
    // The key is the due time, then the id, so the map's order is the running order and ties run
    // as scheduled: at time 100, two delays of 50 become {150, 1} and {150, 2}.
    quint64 schedule(int ms, std::function<void()> fn) override
    {
        const quint64 id = ++m_next;
        m_tasks[{m_now + ms, id}] = std::move(fn);
        return id;
    }
    void cancel(quint64 id) override
    {
        // The due time is not known here, so the id is searched for; one that has already run or
        // was cancelled is ignored.
        for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it)
            if (it->first.second == id) {
                m_tasks.erase(it);
                return;
            }
    }
    // Runs queued calls and everything due now, until nothing is left to run.
    void settle()
    {
        for (;;) {
            // A queued call may queue the next one (the permission answers do).
            for (int i = 0; i < 8; ++i)
                QCoreApplication::sendPostedEvents();
            auto it = m_tasks.begin();
            if (it == m_tasks.end() || it->first.first > m_now)
                return;
            // Taken out of the map before it runs, since the call may itself schedule or cancel
            // tasks.
            auto fn = std::move(it->second);
            m_tasks.erase(it);
            fn();
        }
    }
    // Steps from one due time to the next instead of jumping, so tasks scheduled on the way also
    // run on time: a 30 ms task that renews itself runs at 30, 60 and 90 during advance(100), and
    // the clock ends at 100.
    void advance(qint64 ms)
    {
        const qint64 until = m_now + ms;
        settle();
        for (;;) {
            auto it = m_tasks.begin();
            if (it == m_tasks.end() || it->first.first > until)
                break;
            // Clock moves before the task runs, so the task reads its own due time.
            Clock::advanceForTesting(it->first.first - m_now);
            m_now = it->first.first;
            settle();
        }
        Clock::advanceForTesting(until - m_now);
        m_now = until;
        settle();
    }

private:
    qint64 m_now = 0;
    quint64 m_next = 0;
    std::map<std::pair<qint64, quint64>, std::function<void()>> m_tasks;
};

class FakeAudio : public AudioSource
{
public:
    void requestRecordPermission(std::function<void(bool)> answer) override
    {
        ++permissionAsks;
        // When deferred, the test itself calls deferredAnswer at the moment it wants the
        // permission to arrive.
        if (deferPermission)
            deferredAnswer = std::move(answer);
        else
            answer(micGranted);
    }
    AudioFormat inputFormat() const override { return format; }
    void installTap(int frames, const AudioFormat &, Tap t) override
    {
        tapFrames = frames;
        tap = std::move(t);
    }
    void removeTap() override { tap = nullptr; }
    bool start(QString *error) override
    {
        // A set startError makes each start fail until it is emptied, and the caller must then
        // pass a valid error pointer.
        if (!startError.isEmpty()) {
            *error = startError;
            return false;
        }
        running = true;
        return true;
    }
    AudioStartProblem lastStartProblem() const override { return startProblem; }
    // Affects only later calls of start(); a source already running keeps running.
    void fail(AudioStartProblem problem, const QString &error = QStringLiteral("no audio input device"))
    {
        startProblem = problem;
        startError = error;
    }
    void stop() override { running = false; }
    bool isRunning() const override { return running; }

    bool micGranted = true;
    bool deferPermission = false;
    std::function<void(bool)> deferredAnswer;
    int permissionAsks = 0;
    AudioFormat format{16000, 1};
    QString startError;
    AudioStartProblem startProblem = AudioStartProblem::unusable;
    bool running = false;
    Tap tap;
    int tapFrames = 0;
};

struct FakeRequest : SpeechRecognitionRequest
{
    void appendAudio(const QByteArray &samples) override { audio += samples; }
    void endAudio() override;
    QByteArray audio;
    // Not owned: the recognizer's tasks list keeps the task alive. Null until recognitionTask()
    // links the two.
    struct FakeTask *task = nullptr;
    bool ended = false;
};

// Like the real recognizer, a task that ends (end of audio or cancel) reports its text as final.
struct FakeTask : SpeechRecognitionTask
{
    void cancel() override { finish(); }
    void finish()
    {
        if (done)
            return;
        // Set before the handler runs, so a handler that cancels the task again, or a cancel after
        // the end of audio, yields no second final result.
        done = true;
        handler(SpeechResult{lastText, true}, std::nullopt);
    }
    void partial(const QString &text)
    {
        // Remembered because finish() reports the last partial text as the final one.
        lastText = text;
        handler(SpeechResult{text, false}, std::nullopt);
    }
    SpeechRecognizer::Handler handler;
    QString lastText;
    bool done = false;
};

// Defined down here because it needs the complete FakeTask.
inline void FakeRequest::endAudio()
{
    ended = true;
    if (task)
        task->finish();
}

class FakeRecognizer : public SpeechRecognizer
{
public:
    bool isAvailable() const override { return available; }
    void requestAuthorization(std::function<void(bool)> answer) override
    {
        ++authorizationAsks;
        answer(speechGranted);
    }
    std::shared_ptr<SpeechRecognitionRequest> makeRequest() override
    {
        auto r = std::make_shared<FakeRequest>();
        requests.push_back(r);
        return r;
    }
    std::shared_ptr<SpeechRecognitionTask> recognitionTask(
        const std::shared_ptr<SpeechRecognitionRequest> &request, Handler handler) override
    {
        auto t = std::make_shared<FakeTask>();
        t->handler = std::move(handler);
        // The cast requires a request made by this class's makeRequest().
        static_cast<FakeRequest *>(request.get())->task = t.get();
        tasks.push_back(t);
        return t;
    }
    FakeTask *latest() { return tasks.empty() ? nullptr : tasks.back().get(); }

    bool available = true;
    bool speechGranted = true;
    int authorizationAsks = 0;
    std::vector<std::shared_ptr<FakeRequest>> requests;
    std::vector<std::shared_ptr<FakeTask>> tasks;
};

} // namespace voicetest
