/*
 * Turns streamed audio into partial and final text on one worker thread. Requests and tasks merely
 * post events to a queue; the worker handles them in order and alone touches the decoder and the
 * progress of a request, which is why those need no lock. A start event makes its request the
 * current one, audio is fed to the decoder, each pause closes an utterance, and finishing sends
 * the collected text. Handlers therefore run on the worker thread. Requests and tasks hold the
 * worker weakly, so their calls do nothing once the recognizer is gone.
 */
#include "platform/PocketsphinxRecognizer.h"

#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {
// Audio that arrives before its task starts is kept, up to this much.
constexpr qint64 kMaxPendingSamples = 30 * 16000;

struct Request;

// Audio is filled in for Audio events and the handler for Start. The shared pointer keeps the
// request alive while the event is queued.
struct Event
{
    enum Kind { Start, Audio, End, Cancel } kind;
    std::shared_ptr<Request> request;
    QByteArray audio;
    SpeechRecognizer::Handler handler;
};
} // namespace

struct PocketsphinxRecognizer::Worker
{
    explicit Worker(PocketsphinxDecoder::Settings settings) : decoder(std::move(settings)) {}

    void post(Event e)
    {
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(e));
        }
        wake.notify_one();
    }
    void run();
    void handle(Event &e);
    void feed(Request &r, const QByteArray &audio);
    void report(Request &r);
    void finish(Request &r);

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Event> queue;
    bool quit = false;
    // Written by the worker and read by isAvailable on the caller's thread, hence atomic. Nothing
    // sets it back to false.
    std::atomic<bool> loadFailed{false};
    std::thread thread;

    // Worker thread only.
    PocketsphinxDecoder decoder;
    // The request whose audio the decoder is hearing; null between requests.
    std::shared_ptr<Request> current;
    bool inSpeech = false;
};

namespace {
// Must be owned by a shared_ptr, as makeRequest does, because each call puts shared_from_this()
// into its event.
struct Request : SpeechRecognitionRequest, std::enable_shared_from_this<Request>
{
    explicit Request(std::weak_ptr<PocketsphinxRecognizer::Worker> w) : worker(std::move(w)) {}
    void appendAudio(const QByteArray &samples) override
    {
        if (auto w = worker.lock())
            w->post({Event::Audio, shared_from_this(), samples, {}});
    }
    void endAudio() override
    {
        if (auto w = worker.lock())
            w->post({Event::End, shared_from_this(), {}, {}});
    }

    std::weak_ptr<PocketsphinxRecognizer::Worker> worker;
    // Worker thread only.
    bool started = false;
    // endAudio was handled, possibly before the start event; the start then finishes the request
    // after feeding the kept audio.
    bool ended = false;
    // The request is over; handle drops whatever still arrives for it.
    bool done = false;
    std::vector<QByteArray> pending;
    qint64 pendingSamples = 0;
    SpeechRecognizer::Handler handler;
    QStringList utterances;
    QString lastReported;
    qint64 samples = 0;
};

struct Task : SpeechRecognitionTask
{
    Task(std::weak_ptr<PocketsphinxRecognizer::Worker> w, std::shared_ptr<Request> r)
        : worker(std::move(w)), request(std::move(r))
    {
    }
    void cancel() override
    {
        if (auto w = worker.lock())
            w->post({Event::Cancel, request, {}, {}});
    }
    std::weak_ptr<PocketsphinxRecognizer::Worker> worker;
    std::shared_ptr<Request> request;
};

// Empty utterances are skipped so that they leave no double spaces: "hey zoq", "" and the partial
// "show" give "hey zoq show".
QString joined(const QStringList &utterances, const QString &partial)
{
    QStringList parts;
    for (const QString &u : utterances)
        if (!u.isEmpty())
            parts << u;
    if (!partial.isEmpty())
        parts << partial;
    return parts.join(QLatin1Char(' '));
}
} // namespace

void PocketsphinxRecognizer::Worker::run()
{
    for (;;) {
        Event e;
        {
            // The lock covers just the taking of an event. Handlers run without it, so they can
            // post new events without a deadlock.
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return quit || !queue.empty(); });
            // Checked before the queue, so events still waiting at shutdown are dropped.
            if (quit)
                return;
            e = std::move(queue.front());
            queue.pop_front();
        }
        handle(e);
    }
}

void PocketsphinxRecognizer::Worker::handle(Event &e)
{
    Request &r = *e.request;
    if (r.done)
        return;
    switch (e.kind) {
    case Event::Start: {
        r.handler = std::move(e.handler);
        // A new request ends the running one's utterance; the decoder itself carries on.
        if (current && current != e.request)
            finish(*current);
        QString error;
        // Loads the model on the first start; later calls return at once. After a failure the
        // handler gets the error, and the next request tries again.
        if (!decoder.load(&error)) {
            loadFailed = true;
            r.done = true;
            r.pending.clear();
            if (r.handler)
                r.handler(std::nullopt, error);
            return;
        }
        current = e.request;
        r.started = true;
        inSpeech = false;
        decoder.startUtterance();
        // Moved to a local first, because feed can end in finish, which clears r.pending.
        const std::vector<QByteArray> pending = std::move(r.pending);
        r.pending.clear();
        for (const QByteArray &chunk : pending) {
            if (r.done)
                return;
            feed(r, chunk);
        }
        if (r.ended && !r.done)
            finish(r);
        return;
    }
    case Event::Audio:
        if (!r.started) {
            const qint64 n = e.audio.size() / 2;
            // A chunk that would pass the limit of 480000 samples (30 s) is dropped whole; what
            // was kept before it stays.
            if (r.pendingSamples + n <= kMaxPendingSamples) {
                r.pending.push_back(e.audio);
                r.pendingSamples += n;
            }
            return;
        }
        if (current == e.request)
            feed(r, e.audio);
        return;
    case Event::End:
        r.ended = true;
        if (r.started && current == e.request)
            finish(r);
        return;
    case Event::Cancel:
        // Cancelling a running request is not an error: its handler still gets a final result with
        // the text heard so far.
        if (r.started && current == e.request)
            finish(r);
        else
            r.done = true;
        return;
    }
}

void PocketsphinxRecognizer::Worker::feed(Request &r, const QByteArray &audio)
{
    const auto *samples = reinterpret_cast<const int16_t *>(audio.constData());
    const size_t count = size_t(audio.size()) / 2;
    if (count == 0)
        return;
    const bool speech = decoder.process(samples, count);
    r.samples += qint64(count);
    // Speech followed by none marks the pause. Silence before the first word does not get here,
    // since inSpeech is still false.
    if (inSpeech && !speech) {
        // The speaker paused: close this utterance and open the next on the same decoder.
        r.utterances << decoder.endUtterance();
        decoder.startUtterance();
        inSpeech = false;
        report(r);
        // Tested only at a pause, so a request may run past 960000 samples while someone is
        // talking and no word is cut. The utterance just opened is closed again by finish.
        if (r.samples >= kMaxRequestSamples)
            finish(r);
        return;
    }
    inSpeech = speech;
    if (speech)
        report(r);
}

void PocketsphinxRecognizer::Worker::report(Request &r)
{
    const QString text = joined(r.utterances, decoder.partial());
    // Decoding often leaves the text as it was; the handler hears only of changes. An empty first
    // hypothesis equals the initial value and is not sent either.
    if (text == r.lastReported)
        return;
    r.lastReported = text;
    if (r.handler)
        r.handler(SpeechResult{text, false}, std::nullopt);
}

void PocketsphinxRecognizer::Worker::finish(Request &r)
{
    r.utterances << decoder.endUtterance();
    inSpeech = false;
    r.done = true;
    r.pending.clear();
    if (current.get() == &r)
        current.reset();
    // Sent even when the text equals the last partial or is empty, since the final flag is what
    // tells the caller that the request ended.
    if (r.handler)
        r.handler(SpeechResult{joined(r.utterances, {}), true}, std::nullopt);
}

// The model directory is copied before the settings are moved; this relies on m_modelDir being
// declared ahead of m_worker.
PocketsphinxRecognizer::PocketsphinxRecognizer(PocketsphinxDecoder::Settings settings)
    : m_modelDir(settings.modelDir), m_worker(std::make_shared<Worker>(std::move(settings)))
{
    // The thread gets a plain pointer so that it does not keep the worker alive; the destructor
    // joins it before the worker goes.
    m_worker->thread = std::thread([w = m_worker.get()] { w->run(); });
}

// Waits for the event being handled, including a model load. Must not run inside a handler: that
// is the worker thread, which cannot join itself.
PocketsphinxRecognizer::~PocketsphinxRecognizer()
{
    {
        std::lock_guard lock(m_worker->mutex);
        m_worker->quit = true;
    }
    m_worker->wake.notify_one();
    m_worker->thread.join();
    // Requests still queued hold the worker only weakly; dropping the queue frees them.
    m_worker->queue.clear();
    m_worker->current.reset();
}

bool PocketsphinxRecognizer::isAvailable() const
{
    return !m_worker->loadFailed && PocketsphinxDecoder::modelPresent(m_modelDir);
}

std::shared_ptr<SpeechRecognitionRequest> PocketsphinxRecognizer::makeRequest()
{
    return std::make_shared<Request>(m_worker);
}

std::shared_ptr<SpeechRecognitionTask> PocketsphinxRecognizer::recognitionTask(
    const std::shared_ptr<SpeechRecognitionRequest> &request, Handler handler)
{
    // A null request or one of another recognizer gives a null task, and the handler is not
    // called.
    auto r = std::dynamic_pointer_cast<Request>(request);
    if (!r)
        return {};
    m_worker->post({Event::Start, r, {}, std::move(handler)});
    return std::make_shared<Task>(m_worker, r);
}
