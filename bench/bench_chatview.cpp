// The conversation view under load: a long reply streamed in 24-byte pieces through the real
// expanded view (against one plain render of the final text), and a chat of 10,000 messages.
#include "BenchText.h"
#include "MemoryFigures.h"

#include "models/AppState.h"
#include "platform/ui/MarkdownRenderer.h"
#include "services/AuthService.h"
#include "services/ChatService.h"
#include "views/look/AppStyle.h"
#include "views/panel/ExpandedChatView.h"
#include "views/conversation/MarkdownView.h"
#include "views/conversation/MessageBubble.h"
#include "views/panel/WindowManager.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

using benchtext::mixedMarkdown;

constexpr int kPanelWidth = 600;
constexpr int kPanelHeight = 720;
// Pieces per 16 ms frame: about 128 KB/s, a fast model.
constexpr int kPiecesPerFrame = 85;

// CPU time of the calling thread, so waiting between timer ticks costs nothing and work on other
// threads is left out. Both readings of a pair must come from the same thread.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// The view gets raw pointers to the other members. state is declared first, so it exists before
// the constructor body runs and is destroyed last.
struct Panel
{
    Panel()
    {
        windows = std::make_unique<WindowManager>(&AuthService::shared());
        chat = std::make_unique<ChatService>();
        view = std::make_unique<ExpandedChatView>(&state, chat.get(), windows.get());
        view->resize(kPanelWidth, kPanelHeight);
        view->show();
        // Delivers the show and layout events now, so that they don't fall into a later
        // measurement.
        QCoreApplication::processEvents();
    }
    ~Panel()
    {
        // The view goes before the service and the window manager it points to.
        view.reset();
        chat.reset();
        windows.reset();
    }
    AppState state;
    std::unique_ptr<WindowManager> windows;
    std::unique_ptr<ChatService> chat;
    std::unique_ptr<ExpandedChatView> view;
};

// The panel with a question asked and the empty reply that is streamed into it.
struct StreamingPanel : Panel
{
    StreamingPanel()
    {
        state.appendMessage(ChatMessage(ChatMessage::Role::user, QStringLiteral("write a long answer")));
        ChatMessage reply(ChatMessage::Role::assistant, QString());
        id = reply.id;
        state.appendMessage(reply);
        state.setIsLoading(true);
        QCoreApplication::processEvents();
    }
    // Starts the feeder and runs until it has given all of the text (at its end) and the bubble
    // shows it rendered; the GUI thread's CPU time that took, in ms.
    double streamMs(QTimer &feeder, const QString &text, const qsizetype &at)
    {
        QEventLoop loop;
        QTimer done;
        done.setInterval(5);
        QObject::connect(&done, &QTimer::timeout, [&] {
            if (at < text.size())
                return;
            MessageBubble *bubble = view->bubbleFor(id);
            if (bubble && bubble->isRendered() && bubble->message().content.size() == text.size())
                loop.quit();
        });
        const double cpu = threadCpuMs();
        feeder.start();
        done.start();
        loop.exec();
        done.stop();
        return threadCpuMs() - cpu;
    }
    QString id;
};

// With ZOQ_BENCH_TRACE set, what the GUI thread did between two ticks of the probe: each event
// over 0.5 ms as receiver/type:ms, nested events with 1000 per level added to the type (a
// timer is named by its owner).
struct EventTrace
{
    struct Entry
    {
        // Not owned: it points at a class name held in static meta-object data, so it outlives the
        // receiver.
        const char *receiver;
        int type;
        double ms;
    };
    std::vector<Entry> entries;
    int depth = 0;
    // ZOQ_BENCH_TRACE=<ms>: pauses longer than this are printed (12 ms unless given).
    bool on = qEnvironmentVariableIsSet("ZOQ_BENCH_TRACE");
    // A value of 5 gives 5 ms; an empty or non-numeric one leaves 12. Tracing is on in each case,
    // since that depends on the variable being set.
    double thresholdMs = [] {
        bool ok = false;
        const double ms = qEnvironmentVariable("ZOQ_BENCH_TRACE").toDouble(&ok);
        return ok ? ms : 12.0;
    }();
    QString summary() const
    {
        QString out;
        // Entries are added when an event ends, so a nested event comes before the one that
        // contains it.
        for (const Entry &e : entries)
            if (e.ms >= 0.5)
                out += QStringLiteral(" %1/%2:%3").arg(QLatin1String(e.receiver)).arg(e.type).arg(e.ms, 0, 'f', 1);
        return out;
    }
};
EventTrace &eventTrace()
{
    static EventTrace trace;
    return trace;
}

class TracingApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        EventTrace &t = eventTrace();
        // Levels 0 to 3 are recorded. Anything deeper is passed on untimed, and its time shows in
        // the event around it.
        if (!t.on || t.depth > 3)
            return QApplication::notify(receiver, event);
        ++t.depth;
        QElapsedTimer clock;
        clock.start();
        // Read before delivery, because handling the event may delete the receiver.
        const char *name = receiver->metaObject()->className();
        if (qobject_cast<QTimer *>(receiver) && receiver->parent())
            name = receiver->parent()->metaObject()->className();
        const int type = int(event->type());
        const bool result = QApplication::notify(receiver, event);
        // Lowered first, so that depth is this event's own level again: a paint event (type 12)
        // sent from within one other event is stored as 1012.
        --t.depth;
        t.entries.push_back({name, type + 1000 * t.depth, double(clock.nsecsElapsed()) / 1e6});
        return result;
    }
};

// The longest pause of a 1 ms timer on the GUI thread while something runs.
class StallProbe
{
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        // A busy GUI thread can't deliver the timeout, so the time since the last tick shows how
        // long it was held up. A block of 20 ms gives a gap of at least about 20 ms, against about
        // 1 ms when idle.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            if (eventTrace().on && double(now - m_last) / 1e6 > eventTrace().thresholdMs)
                fprintf(stderr, "stall %.1f ms at %.0f ms %s%s\n", double(now - m_last) / 1e6, double(now) / 1e6,
                        trace ? trace().toUtf8().constData() : "", eventTrace().summary().toUtf8().constData());
            // Emptied at each tick, so a printed summary covers just the events since the tick
            // before.
            eventTrace().entries.clear();
            m_longest = std::max(m_longest, now - m_last);
            m_gaps.push_back(now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    double longestMs() const { return double(m_longest) / 1e6; }
    // The pause that this share of all pauses stay within, and how many pauses were over a frame.
    double quantileMs(double share) const
    {
        if (m_gaps.empty())
            return 0;
        // A copy, because nth_element reorders what it works on and m_gaps keeps the order of
        // time.
        std::vector<qint64> sorted = m_gaps;
        // The share must lie within 0 to 1. The index is rounded down: with 200 pauses and 0.99 it
        // is 0.99 * 199 = 197.01, so element 197, the 198th shortest.
        const auto at = sorted.begin() + std::ptrdiff_t(share * double(sorted.size() - 1));
        std::nth_element(sorted.begin(), at, sorted.end());
        return double(*at) / 1e6;
    }
    int overFrame() const { return int(std::count_if(m_gaps.begin(), m_gaps.end(), [](qint64 g) { return g > 16000000; })); }
    // May stay empty; when set, its text is added to each printed stall to tell how far the run
    // had come.
    std::function<QString()> trace;

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    std::vector<qint64> m_gaps;
};

// cmark-gfm, setting the document and one layout at the bubble's width.
double bareRenderMs(const QString &text, int width)
{
    const double start = threadCpuMs();
    QTextDocument doc;
    doc.setHtml(markdown::toRichText(text));
    doc.setTextWidth(width);
    // Asking for the size forces the layout to happen here, inside the measured time.
    benchmark::DoNotOptimize(doc.size().height());
    return threadCpuMs() - start;
}

void BM_StreamReplyThroughTheView(benchmark::State &state)
{
    const QString text = mixedMarkdown(state.range(0));
    const double bare = bareRenderMs(text, kPanelWidth - 32 - 60 - 24);
    double totalMs = 0, stallMs = 0;
    for (auto _ : state) {
        StreamingPanel panel;
        const QString &id = panel.id;

        StallProbe probe;
        qsizetype at = 0;
        probe.trace = [&] {
            MessageBubble *b = panel.view->bubbleFor(id);
            return QStringLiteral("at %1 parts %2").arg(at).arg(b ? b->findChildren<MarkdownView *>().size() : 0);
        };
        QTimer feeder;
        feeder.setInterval(16);
        QObject::connect(&feeder, &QTimer::timeout, [&] {
            for (int i = 0; i < kPiecesPerFrame && at < text.size(); ++i, at += 24)
                panel.state.appendToMessageContent(id, text.mid(at, 24));
            if (at >= text.size()) {
                feeder.stop();
                panel.state.setIsLoading(false);
            }
        });
        totalMs = panel.streamMs(feeder, text, at);
        stallMs = probe.longestMs();
        state.counters["stall_p99_ms"] = probe.quantileMs(0.99);
        state.counters["pauses_over_16ms"] = probe.overFrame();
        // The panel made narrower with the whole reply shown, and what follows while the
        // text in sight takes the new width.
        StallProbe resizeProbe;
        QElapsedTimer resize;
        resize.start();
        panel.view->resize(kPanelWidth - 40, kPanelHeight);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        state.counters["resize_ms"] = double(resize.nsecsElapsed()) / 1e6;
        QEventLoop settle;
        QTimer::singleShot(500, &settle, &QEventLoop::quit);
        settle.exec();
        state.counters["resize_stall_ms"] = resizeProbe.longestMs();
        state.SetIterationTime(totalMs / 1000.0);
    }
    state.counters["gui_ms"] = totalMs;
    state.counters["bare_render_ms"] = bare;
    state.counters["ratio"] = totalMs / bare;
    state.counters["longest_stall_ms"] = stallMs;
    state.counters["KB"] = double(text.size()) / 1024;
}
BENCHMARK(BM_StreamReplyThroughTheView)
    ->Arg(10 * 1024)
    ->Arg(100 * 1024)
    ->Arg(1024 * 1024)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Qt's own one-shot render of the same text: setMarkdown and one layout at the panel's width.
double qtBareRenderMs(const QString &text, int width)
{
    const double start = threadCpuMs();
    QTextDocument doc;
    doc.setMarkdown(text);
    doc.setTextWidth(width);
    benchmark::DoNotOptimize(doc.size().height());
    return threadCpuMs() - start;
}

// A gateway's pace: one 24-byte piece every 20 ms, so that every piece is a frame of its own.
// Fed in real time (a 100 KB reply takes 85 s, 1 MB about 15 min): the GUI thread's CPU time
// counts only what it did, the waits between pieces cost nothing, and the backdrop's own
// animation over that time is counted as in the app.
constexpr int kPaceMs = 20;

void BM_StreamReplyAtAGatewaysPace(benchmark::State &state)
{
    const QString text = mixedMarkdown(state.range(0));
    const double bare = qtBareRenderMs(text, kPanelWidth);
    double totalMs = 0;
    qsizetype pieces = 0;
    for (auto _ : state) {
        StreamingPanel panel;
        const QString &id = panel.id;

        StallProbe probe;
        qsizetype at = 0;
        QTimer feeder;
        feeder.setTimerType(Qt::PreciseTimer);
        feeder.setInterval(kPaceMs);
        QObject::connect(&feeder, &QTimer::timeout, [&] {
            panel.state.appendToMessageContent(id, text.mid(at, 24));
            at += 24;
            ++pieces;
            if (at >= text.size()) {
                feeder.stop();
                panel.state.setIsLoading(false);
            }
        });
        totalMs = panel.streamMs(feeder, text, at);
        state.counters["longest_stall_ms"] = probe.longestMs();
        state.counters["pauses_over_16ms"] = probe.overFrame();
        state.SetIterationTime(totalMs / 1000.0);
    }
    state.counters["gui_ms"] = totalMs;
    state.counters["qt_bare_render_ms"] = bare;
    state.counters["ratio"] = totalMs / bare;
    state.counters["us_per_piece"] = pieces ? totalMs * 1000.0 / double(pieces) : 0;
    state.counters["KB"] = double(text.size()) / 1024;
}
BENCHMARK(BM_StreamReplyAtAGatewaysPace)
    ->Arg(2 * 1024)
    ->Arg(10 * 1024)
    ->Arg(100 * 1024)
    ->Arg(1024 * 1024)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

QList<ChatMessage> manyMessages(int count)
{
    QList<ChatMessage> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        if (i % 2 == 0)
            list << ChatMessage(ChatMessage::Role::user, QStringLiteral("question number %1, asked in a few words").arg(i));
        else
            list << ChatMessage(ChatMessage::Role::assistant,
                                QStringLiteral("Answer **%1**: a short paragraph with `code` and a list.\n\n- one\n- two\n").arg(i));
    }
    return list;
}

// Wall time, unlike threadCpuMs, so any waiting inside the work counts.
double wallMs(const std::function<void()> &work)
{
    QElapsedTimer t;
    t.start();
    work();
    return double(t.nsecsElapsed()) / 1e6;
}

void BM_TenThousandMessages(benchmark::State &state)
{
    double showMs = 0, appendMs = 0, clearMs = 0, memoryMB = 0, pssMB = 0;
    for (auto _ : state) {
        Panel panel;
        panel.state.appendMessage(ChatMessage(ChatMessage::Role::user, QStringLiteral("hi")));
        QCoreApplication::processEvents();
        // The messages themselves count too.
        const benchmemory::Figures before = benchmemory::read();
        const QList<ChatMessage> list = manyMessages(10000);
        showMs = wallMs([&] {
            panel.state.setMessages(list);
            QCoreApplication::processEvents();
        });
        const benchmemory::Figures after = benchmemory::read();
        memoryMB = after.privateMb - before.privateMb;
        pssMB = after.pssMb - before.pssMb;
        appendMs = wallMs([&] {
            panel.state.appendMessage(ChatMessage(ChatMessage::Role::user, QStringLiteral("one more")));
            QCoreApplication::processEvents();
        });
        clearMs = wallMs([&] {
            panel.state.clearChat();
            QCoreApplication::processEvents();
        });
        state.SetIterationTime(showMs / 1000.0);
    }
    state.counters["show_ms"] = showMs;
    state.counters["append_ms"] = appendMs;
    state.counters["clear_ms"] = clearMs;
    // Growth of private dirty and anonymous memory (MemoryFigures.h), and of PSS.
    state.counters["memory_MB"] = memoryMB;
    state.counters["pss_MB"] = pssMB;
}
BENCHMARK(BM_TenThousandMessages)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    // Set before the application and any service exist, so that paths derived from HOME fall in
    // the temporary directory.
    qputenv("HOME", home.path().toUtf8());
    // A platform chosen by the caller wins. The choice has to be made before the application
    // object loads its platform plugin.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TracingApplication app(argc, argv);
    // Panels come and go between runs; the last one closing must not ask the application to quit
    // and end a later event loop.
    QApplication::setQuitOnLastWindowClosed(false);
    // The app's own look: its scroll bars and style sheet cost what they cost there.
    appstyle::apply(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
