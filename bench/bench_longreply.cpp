// What a long reply costs in memory, from the socket to the screen: a reply streamed in 4 KB
// pieces by a local stand-in gateway through ChatService into the expanded panel, against a bare
// QTextBrowser given the same text at once. Each side runs in a process of its own (this program
// started again with --zoq-child), so that neither reuses what the other freed; the stand-in
// gateway is this process. Figures are in MB (see MemoryFigures.h): growth is measured from the
// panel shown and at rest, peak is sampled every 100 ms while the reply streams.
// ZOQ_BENCH_CHILD_PREFIX runs the children under a tool, e.g. "heaptrack -o /tmp/reply".
#include "BenchText.h"
#include "MemoryFigures.h"

#include "models/AppState.h"
#include "platform/HeapTrim.h"
#include "platform/ui/DisplayConnection.h"
#include "services/AuthService.h"
#include "services/ChatService.h"
#include "services/OpenClawService.h"
#include "views/conversation/MessageBubble.h"
#include "views/panel/ChatWindow.h"
#include "views/panel/WindowManager.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace {

using benchtext::mixedMarkdown;

constexpr qsizetype kPieceChars = 4 * 1024;
constexpr int kAfterEndMs = 15'000;

QByteArray chunkEvent(QStringView text)
{
    const QJsonObject chunk{{"object", "chat.completion.chunk"},
                            {"model", "openclaw"},
                            {"choices", QJsonArray{QJsonObject{{"index", 0},
                                                               {"delta", QJsonObject{{"content", text.toString()}}},
                                                               {"finish_reason", QJsonValue::Null}}}}};
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Peak resident set since the last reset, in MB.
double residentPeakMb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return benchmemory::fieldKb(line, 5) / 1024.0;
    return 0;
}

void resetResidentPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

void print(const char *name, double value)
{
    std::printf("%s=%.2f\n", name, value);
}

void printFigures(const char *prefix, const benchmemory::Figures &f)
{
    std::printf("%s_private=%.2f\n%s_private_dirty=%.2f\n%s_anonymous=%.2f\n%s_pss=%.2f\n", prefix, f.privateMb, prefix,
                f.privateDirtyMb, prefix, f.anonymousMb, prefix, f.pssMb);
}

// A chat service whose gateway is up, without one running.
class RunningChat : public ChatService
{
public:
    RunningChat() { setIsBackendRunning(true); }
};

// The reply through the app: the panel expanded on the conversation, the prompt sent, the reply
// streamed by the stand-in gateway on the given port.
int replyChild(int port)
{
    OpenClawService::shared().setStateForTesting(true, port, QStringLiteral("bench"));
    AppState state;
    RunningChat chat;
    chat.setAppState(&state);
    state.setIsExpanded(true);
    WindowManager windows(&AuthService::shared());
    ChatWindow view(&state, &AuthService::shared(), &chat, &windows, true);
    view.resize(600, 720);
    view.show();
    spin(1500);

    const benchmemory::Figures before = benchmemory::read();
    resetResidentPeak();
    const double residentBefore = residentPeakMb();
    double peak = before.privateMb;
    QElapsedTimer clock;
    double streamMs = -1, renderedMs = -1;
    // The view builds what it shows over frames; its whole cost is there once it has.
    auto rendered = [&] {
        for (MessageBubble *b : view.findChildren<MessageBubble *>())
            if (b->message().role == ChatMessage::Role::assistant && !b->message().content.isEmpty())
                return b->isRendered();
        return false;
    };
    QTimer sampler;
    sampler.setInterval(100);
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        peak = std::max(peak, benchmemory::read().privateMb);
        if (streamMs >= 0 && renderedMs < 0 && rendered())
            renderedMs = double(clock.elapsed()) - streamMs;
    });

    // As the app has it: the heap is trimmed a moment after the reply ends.
    HeapTrim heapTrim;
    if (!qEnvironmentVariableIsSet("ZOQ_BENCH_NO_HEAP_TRIM"))
        QObject::connect(&state, &AppState::isLoadingChanged, &heapTrim,
                         [&] { heapTrim.loadingChanged(state.isLoading()); });

    QEventLoop streamed;
    QObject::connect(&chat, &ChatService::sendFinished, &streamed, &QEventLoop::quit);
    clock.start();
    sampler.start();
    chat.sendMessage(QStringLiteral("write a very long answer"));
    streamed.exec();
    streamMs = double(clock.elapsed());
    const benchmemory::Figures atEnd = benchmemory::read();
    peak = std::max(peak, atEnd.privateMb);
    // What the view still builds after the stream ended counts towards the peak too.
    spin(kAfterEndMs);
    const benchmemory::Figures after = benchmemory::read();
    QElapsedTimer building;
    building.start();
    while (renderedMs < 0 && building.elapsed() < 300'000)
        spin(100);
    spin(500);
    sampler.stop();
    const benchmemory::Figures shown = benchmemory::read();
    // ZOQ_BENCH_GRAB=<file.png>: how the end of the reply looks, to be looked at.
    if (const QString grab = qEnvironmentVariable("ZOQ_BENCH_GRAB"); !grab.isEmpty())
        view.grab().save(grab);
    QElapsedTimer trimClock;
    trimClock.start();
    heaptrim::release();
    const double trimMs = double(trimClock.nsecsElapsed()) / 1e6;
    const benchmemory::Figures trimmed = benchmemory::read();

    print("stream_ms", streamMs);
    print("reply_chars", double(state.messages().isEmpty() ? 0 : state.messages().last().content.size()));
    printFigures("before", before);
    printFigures("end", atEnd);
    printFigures("after", after);
    printFigures("rendered", shown);
    printFigures("trimmed", trimmed);
    print("rendered_after_end_ms", renderedMs);
    print("trim_ms", trimMs);
    print("peak_private", peak);
    print("peak_resident_growth", residentPeakMb() - residentBefore);
    std::fflush(stdout);
    // Without tearing down: under a heap profiler, what is still held counts as not freed.
    std::exit(0);
}

// The same text in a bare QTextBrowser of the panel's size, set at once.
int bareChild(qsizetype size)
{
    const QString text = mixedMarkdown(size);
    QTextBrowser browser;
    browser.resize(600, 720);
    browser.show();
    spin(1500);
    const benchmemory::Figures before = benchmemory::read();
    browser.setMarkdown(text);
    spin(1500);
    const benchmemory::Figures after = benchmemory::read();
    printFigures("before", before);
    printFigures("after", after);
    std::fflush(stdout);
    return 0;
}

// Serves one streamed reply of the given size to every chat request, a 4 KB piece per
// millisecond at most, without letting more than a few pieces wait in its socket.
class StandInGateway : public QObject
{
public:
    explicit StandInGateway(qsizetype size) : m_text(mixedMarkdown(size))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }
    int port() const { return m_server.serverPort(); }

private:
    void serve(QTcpSocket *socket)
    {
        auto *request = new QByteArray;
        auto *timer = new QTimer(socket);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(1);
        auto at = std::make_shared<qsizetype>(0);
        connect(socket, &QObject::destroyed, [request] { delete request; });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [socket, request, timer] {
            *request += socket->readAll();
            if (timer->isActive() || socket->property("answered").toBool() || !request->contains("\r\n\r\n"))
                return;
            socket->setProperty("answered", true);
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
            timer->start();
        });
        connect(timer, &QTimer::timeout, socket, [this, socket, timer, at] {
            if (socket->bytesToWrite() > 64 * 1024)
                return;
            if (*at >= m_text.size()) {
                timer->stop();
                socket->write("data: [DONE]\n\n");
                socket->disconnectFromHost();
                return;
            }
            socket->write(chunkEvent(QStringView(m_text).mid(*at, kPieceChars)));
            *at += kPieceChars;
        });
    }

    QString m_text;
    QTcpServer m_server;
};

std::map<std::string, double> runChild(const QStringList &arguments)
{
    QStringList command = qEnvironmentVariable("ZOQ_BENCH_CHILD_PREFIX").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    command << QCoreApplication::applicationFilePath() << arguments;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QEventLoop loop;
    QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
    QObject::connect(&child, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    child.start(command.takeFirst(), command);
    QTimer::singleShot(600'000, &loop, &QEventLoop::quit);
    loop.exec();
    std::map<std::string, double> figures;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const qsizetype eq = line.indexOf('=');
        if (eq > 0)
            figures[line.left(eq).toStdString()] = line.mid(eq + 1).toDouble();
    }
    return figures;
}

std::map<std::string, double> runReply(qsizetype size)
{
    StandInGateway gateway(size);
    return runChild({QStringLiteral("--zoq-child=reply"), QStringLiteral("--port=%1").arg(gateway.port())});
}

void BM_LongReplyMemory(benchmark::State &state)
{
    const qsizetype size = state.range(0);
    for (auto _ : state) {
        auto f = runReply(size);
        if (f.empty()) {
            state.SkipWithError("the reply's process gave no figures");
            return;
        }
        state.counters["reply_MB_chars"] = f["reply_chars"] / 1024 / 1024;
        state.counters["stream_s"] = f["stream_ms"] / 1000;
        state.counters["before_private_mb"] = f["before_private"];
        state.counters["peak_growth_mb"] = f["peak_private"] - f["before_private"];
        state.counters["end_growth_mb"] = f["end_private"] - f["before_private"];
        state.counters["after_15s_growth_mb"] = f["after_private"] - f["before_private"];
        state.counters["after_15s_private_dirty_mb"] = f["after_private_dirty"];
        state.counters["after_15s_anonymous_mb"] = f["after_anonymous"];
        state.counters["after_15s_pss_mb"] = f["after_pss"];
        state.counters["peak_resident_growth_mb"] = f["peak_resident_growth"];
        state.counters["rendered_s_after_end"] = f["rendered_after_end_ms"] / 1000;
        state.counters["rendered_growth_mb"] = f["rendered_private"] - f["before_private"];
        state.counters["trim_gain_mb"] = f["rendered_private"] - f["trimmed_private"];
        state.counters["trim_ms"] = f["trim_ms"];
    }
}
BENCHMARK(BM_LongReplyMemory)->Arg(1024 * 1024)->Arg(20 * 1024 * 1024)->Iterations(1)->Unit(benchmark::kSecond);

// The app's memory for a reply against a bare QTextBrowser's for the same text: growth over
// each one's own start (the reply's once the view shows all of it), and the processes' totals.
void BM_ReplyAgainstBareBrowser(benchmark::State &state)
{
    const qsizetype size = state.range(0);
    for (auto _ : state) {
        auto bare = runChild({QStringLiteral("--zoq-child=bare"), QStringLiteral("--size=%1").arg(size)});
        auto app = runReply(size);
        if (bare.empty() || app.empty()) {
            state.SkipWithError("a child process gave no figures");
            return;
        }
        const double bareGrowth = bare["after_private"] - bare["before_private"];
        // The reply once the view shows all of it (and at least 15 s after its end).
        const double appGrowth = app["rendered_private"] - app["before_private"];
        const double appPeak = app["peak_private"] - app["before_private"];
        state.counters["bare_growth_mb"] = bareGrowth;
        state.counters["app_growth_mb"] = appGrowth;
        state.counters["app_peak_growth_mb"] = appPeak;
        state.counters["growth_ratio"] = appGrowth / bareGrowth;
        state.counters["peak_ratio"] = appPeak / bareGrowth;
        state.counters["bare_total_private_mb"] = bare["after_private"];
        state.counters["app_total_private_mb"] = app["rendered_private"];
        state.counters["total_ratio"] = app["rendered_private"] / bare["after_private"];
        state.counters["bare_total_pss_mb"] = bare["after_pss"];
        state.counters["app_total_pss_mb"] = app["rendered_pss"];
    }
}
BENCHMARK(BM_ReplyAgainstBareBrowser)->Arg(1024 * 1024)->Iterations(1)->Unit(benchmark::kSecond);

QString argument(int argc, char **argv, const char *name)
{
    const QByteArray prefix = QByteArray("--") + name + '=';
    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]).startsWith(prefix))
            return QString::fromLocal8Bit(argv[i] + prefix.size());
    return {};
}

} // namespace

int main(int argc, char **argv)
{
    // A private home: the system messages read the connector file and playbooks from it.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    const QString child = argument(argc, argv, "zoq-child");
    if (!child.isEmpty()) {
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsSet("DISPLAY") ? "xcb" : "offscreen");
        displayconnection::prepare(); // as the app starts
        QApplication app(argc, argv);
        displayconnection::connected();
        if (child == QLatin1String("reply"))
            return replyChild(argument(argc, argv, "port").toInt());
        return bareChild(argument(argc, argv, "size").toLongLong());
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
