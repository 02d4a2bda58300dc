// The chat reply's hot path: every line the gateway streams is split, trimmed, parsed, filtered
// and appended to the reply placeholder, and a whole reply runs through the engine end to end.
#include "models/AppState.h"
#include "services/ChatService.h"
#include "services/ChatStream.h"
#include "services/OpenClawService.h"
#include "utilities/Clock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

// A chunk line as the gateway writes it: about 25 characters of text per event.
QByteArray chunkLine(int i)
{
    const QString text = QStringLiteral("word%1 and some more xy ").arg(i % 1000, 3, 10, QLatin1Char('0'));
    const QJsonObject chunk{{"id", "chatcmpl_0f8e2c1a-1b2c-4d5e-8f90-123456789abc"},
                            {"object", "chat.completion.chunk"},
                            {"created", 1766300000},
                            {"model", "openclaw"},
                            {"choices", QJsonArray{QJsonObject{{"index", 0},
                                                               {"delta", QJsonObject{{"content", text}}},
                                                               {"finish_reason", QJsonValue::Null}}}}};
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

QByteArray stream(int chunks)
{
    QByteArray body;
    for (int i = 0; i < chunks; ++i)
        body += chunkLine(i);
    return body + "data: [DONE]\n\n";
}

// Splits, parses, filters and appends a whole reply that arrives in 4 KB reads.
void BM_ChatLinePath(benchmark::State &state)
{
    const int chunks = int(state.range(0));
    const QByteArray body = stream(chunks);
    for (auto _ : state) {
        AppState app;
        app.setIsExpanded(true);
        for (int i = 0; i < 20; ++i)
            app.appendMessage(ChatMessage(ChatMessage::Role::user, QStringLiteral("earlier turn")));
        ChatMessage placeholder(ChatMessage::Role::assistant, QString());
        const std::optional<QString> id = placeholder.id;
        app.appendMessage(placeholder);
        chatstream::ReplyAccumulator reply(0);
        chatstream::LineSplitter lines;
        bool done = false;
        for (qsizetype at = 0; at < body.size() && !done; at += 4096) {
            lines.append(body.mid(at, 4096));
            QByteArrayView line;
            const qint64 now = Clock::nowMs();
            while (!done && lines.next(line))
                done = chatstream::applyLine(line, reply, &app, id, now);
        }
        benchmark::DoNotOptimize(app.messages().last().content.size());
    }
    // Items are events; each is two lines, the data line and the blank line after it.
    state.SetItemsProcessed(state.iterations() * chunks);
    state.SetBytesProcessed(state.iterations() * body.size());
    state.counters["reply_KB"] = double(chunks) * 25 / 1024;
}
BENCHMARK(BM_ChatLinePath)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond);

// One prompt through ChatService against a local server that sends the whole stream at once:
// the request, the socket reads, the line path, the clean-up and the history.
void BM_ChatReplyEndToEnd(benchmark::State &state)
{
    const int chunks = int(state.range(0));
    const QByteArray body = stream(chunks);
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &body] {
                socket->readAll();
                if (socket->property("answered").toBool())
                    return;
                socket->setProperty("answered", true);
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
                socket->write(body);
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    OpenClawService::shared().setStateForTesting(true, server.serverPort(), QStringLiteral("bench"));
    AppState app;
    app.setIsExpanded(true);
    ChatService chat;
    chat.setAppState(&app);
    for (auto _ : state) {
        QEventLoop loop;
        QObject::connect(&chat, &ChatService::sendFinished, &loop, &QEventLoop::quit);
        chat.sendMessage(QStringLiteral("go"));
        loop.exec();
        benchmark::DoNotOptimize(app.messages().last().content.size());
        state.PauseTiming();
        chat.clearChat();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * chunks);
    state.counters["reply_KB"] = double(chunks) * 25 / 1024;
}
BENCHMARK(BM_ChatReplyEndToEnd)->Arg(1000)->Arg(4000)->Arg(16000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // A private home: the system messages read the connector file and playbooks from it.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
