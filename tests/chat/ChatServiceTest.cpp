/*
 * Runs a ChatService against a scripted local HTTP server and compares three records: the requests
 * the server received, the messages shown in AppState, and the conversation history kept for later
 * requests. The Chat fixture points the shared OpenClawService at that server, small helpers build
 * stream events, and send() waits for the end of a reply. Parameterised suites cover reading the
 * stream, broken streams and overlapping replies; the other tests cover retries, timeouts, images,
 * clearing and failure texts. The gateway state and the environment are shared by the whole
 * process, so each test sets them up and puts them back.
 */
#include "models/AppState.h"
#include "services/ChatService.h"
#include "services/OpenClawService.h"
#include "services/ScreenCaptureService.h"
#include "support/GatewayTestSupport.h"
#include "support/LocalHttpServer.h"
#include "support/TempHome.h"

#include "config/Environment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>

using testsupport::LocalHttpServer;
using testsupport::RefusingPort;
using Response = LocalHttpServer::Response;

namespace {

// One server-sent event with a piece of reply text; the blank line ends the event. delta("Hi")
// gives data: {"choices":[{"delta":{"content":"Hi"},"index":0}]}.
QByteArray delta(const QString &text)
{
    const QJsonObject chunk{{"choices", QJsonArray{QJsonObject{{"index", 0}, {"delta", QJsonObject{{"content", text}}}}}}};
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

// A complete, non-streaming answer: the text sits under "message" instead of "delta", and there is
// no "data: " prefix.
QByteArray whole(const QString &text)
{
    const QJsonObject reply{{"choices", QJsonArray{QJsonObject{{"message", QJsonObject{{"content", text}}}}}}};
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

const QByteArray done = "data: [DONE]\n\n";

QByteArray errorEvent(const QString &message)
{
    const QJsonObject event{{"error", QJsonObject{{"message", message}, {"type", "server_error"}}}};
    return "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
}

// A body that is not a JSON object gives an empty object, so a check on it fails on a missing
// value and does not crash.
QJsonObject bodyOf(const LocalHttpServer::Request &r)
{
    return QJsonDocument::fromJson(r.body).object();
}

// The newest message's text, by which a handler tells two requests apart. It is empty when the
// content is a list of parts, as with an image.
QString lastPrompt(const LocalHttpServer::Request &r)
{
    return bodyOf(r).value("messages").toArray().last()["content"].toString();
}

QJsonObject turn(const char *role, const QString &content)
{
    return QJsonObject{{"role", role}, {"content", content}};
}

class Chat : public testsupport::HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        // A model key is known unless a test says otherwise: the failure texts depend on it.
        testsupport::removeProviderKeys();
        testsupport::writeEnvFile(*home, {{"OPENROUTER_API_KEY", "sk-or-test"}});
        // The server must listen before its port is read on the next line.
        ASSERT_TRUE(server.listen());
        OpenClawService::shared().setStateForTesting(true, server.port(), QStringLiteral("tok"));
        chat = std::make_unique<ChatService>();
        chat->setAppState(&state);
        // The waits in the tests are counted in this delay: 150 ms leaves room for three retries.
        chat->setRetryDelayForTesting(50);
        state.setIsExpanded(true);
    }
    void TearDown() override
    {
        // The service goes first, so that it no longer exists when the shared gateway state
        // changes below.
        chat.reset();
        OpenClawService::shared().setStateForTesting(false, 18790, QString());
        qunsetenv("ZOQ_SCREENSHOT_TOOL");
        HomeTest::TearDown();
        Environment::resetForTesting();
    }

    // Sends and waits until the send task has ended.
    bool send(const QString &text, const std::optional<QByteArray> &image = std::nullopt, int timeoutMs = 5000)
    {
        // The spy exists before the message is sent. A false result means that no end was seen
        // within the time limit, so callers assert on it.
        QSignalSpy finished(chat.get(), &ChatService::sendFinished);
        chat->sendMessage(text, std::nullopt, image);
        return finished.wait(timeoutMs);
    }

    QString lastContent() const { return state.messages().isEmpty() ? QString() : state.messages().last().content; }
    // On an empty history the index is -1, for which value() gives an empty object.
    QJsonObject lastHistory() const { return chat->conversationHistory().value(chat->conversationHistory().size() - 1); }

    // A tool that records that it ran and fails.
    QString failingTool()
    {
        // The marker file is the proof that the tool was started, whatever came of it; tests check
        // whether it exists.
        const QString marker = home->path() + "/tool-ran";
        const QString script = home->write("fail-tool.sh", "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\nexit 1\n");
        // Without the execute permission the script could not start, and a missing marker would
        // prove nothing.
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("ZOQ_SCREENSHOT_TOOL", script.toUtf8());
        Environment::resetForTesting();
        return marker;
    }

    LocalHttpServer server;
    AppState state;
    std::unique_ptr<ChatService> chat;
};

// The stream reader against scripted gateway answers.
struct StreamCase
{
    const char *name;
    // Each entry is sent as a piece of its own, so the list also decides where the stream is
    // split.
    QList<QByteArray> pieces;
    QByteArray fallback; // the body of the non-streaming answer, when one is expected
    QString reply;
};
// GoogleTest prints a parameter through this function, so a failure shows the case's name instead
// of raw bytes.
void PrintTo(const StreamCase &c, std::ostream *os)
{
    *os << c.name;
}

class StreamReader : public Chat, public ::testing::WithParamInterface<StreamCase>
{
};

TEST_P(StreamReader, ReplyLandsInPlaceholderAndHistory)
{
    const StreamCase &c = GetParam();
    server.setHandler([&](const LocalHttpServer::Request &r) {
        // The same handler serves both kinds of request: one without the stream flag is the
        // fallback and gets the whole answer.
        if (!bodyOf(r).value("stream").toBool())
            return Response::json(200, c.fallback);
        QList<LocalHttpServer::Piece> pieces;
        for (const QByteArray &p : c.pieces)
            pieces.append({5, p});
        return Response::eventStream(pieces);
    });
    ASSERT_TRUE(send("hi"));
    // Two messages: the prompt and the placeholder, which the reply has filled.
    ASSERT_EQ(state.messages().size(), 2);
    EXPECT_EQ(state.messages().at(0).content, QString("hi"));
    EXPECT_EQ(lastContent(), c.reply);
    EXPECT_EQ(lastHistory(), (QJsonObject{{"role", "assistant"}, {"content", c.reply}}));
    EXPECT_FALSE(state.isLoading());
    EXPECT_FALSE(chat->streamingMessageId());
    // A null fallback means that no second request is expected. whole("") is not null, since it is
    // JSON around an empty text, so that case expects two.
    const int expectedRequests = c.fallback.isNull() ? 1 : 2;
    ASSERT_EQ(server.requests().size(), expectedRequests);
    if (expectedRequests == 2) {
        EXPECT_FALSE(bodyOf(server.requests().at(1)).value("stream").toBool());
        // The fallback must ask the same question: its messages equal those of the streaming
        // request.
        EXPECT_EQ(bodyOf(server.requests().at(1)).value("messages"), bodyOf(server.requests().at(0)).value("messages"));
    }
}

// Some cases need tracing. The split event is cut after 17 bytes, inside its JSON, so the reader
// has to keep the rest until the line is complete. A lone "<" and "<think>" vanish before the
// first real text, but a "<" after "Hi" stays. A whole reply in mid-stream replaces the text so
// far: "abc" becomes "Whole", then "!" is added. A stream without usable text leads to a second,
// non-streaming request; if that gives nothing usable either, or an "Unknown Error" text, the
// empty-reply text is shown.
INSTANTIATE_TEST_SUITE_P(
    Cases, StreamReader,
    ::testing::Values(
        StreamCase{"hel_lo", {delta("Hel"), delta("lo"), done}, {}, "Hello"},
        StreamCase{"event_split_over_reads", {delta("Hel").left(17), delta("Hel").mid(17), delta("lo") + done}, {}, "Hello"},
        StreamCase{"crlf_lines", {delta("a").replace("\n\n", "\r\n\r\n"), "data: [DONE]\r\n"}, {}, "a"},
        StreamCase{"leading_noise_dropped", {delta("<"), delta("<think>"), delta("Hi"), delta("<"), done}, {}, "Hi<"},
        StreamCase{"skipped_lines",
                   {"event: message\n", "data: {\"choices\":[{\"delta\":{\"content\":null}}]}\n\n", "data: nope\n\n",
                    ": ping\n\n", delta("ok"), done},
                   {},
                   "ok"},
        StreamCase{"whole_reply_line_mid_stream", {delta("abc"), whole("Whole") + "\n", delta("!"), done}, {}, "Whole!"},
        StreamCase{"json_blob_stripped", {delta("Here you go.\n```json\n{\"a\":1}\n```"), done}, {}, "Here you go."},
        StreamCase{"lines_after_done_ignored", {delta("a"), done + delta("b")}, {}, "a"},
        StreamCase{"done_only_then_fallback", {done}, whole("From fallback"), "From fallback"},
        StreamCase{"fallback_unknown_error", {done}, whole("An Unknown Error occurred"), ChatService::emptyReplyText()},
        StreamCase{"fallback_empty", {delta(" "), done}, whole(""), ChatService::emptyReplyText()},
        StreamCase{"fallback_not_json", {done}, "oops", ChatService::emptyReplyText()},
        StreamCase{"blob_only_reply", {delta("```json\n{}\n```"), done}, {}, ChatService::emptyReplyText()}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Chat, RequestCarriesTokenModelSystemMessagesAndHistory)
{
    server.setHandler([](const LocalHttpServer::Request &) { return Response::eventStream({{0, delta("one") + done}}); });
    ASSERT_TRUE(send("first"));
    // The token changes between the two sends, so the second request shows that it is read anew
    // for each one.
    OpenClawService::shared().setStateForTesting(true, server.port(), QStringLiteral("tok2"));
    ASSERT_TRUE(send("second"));
    ASSERT_EQ(server.requests().size(), 2);
    const LocalHttpServer::Request &r = server.requests().at(1);
    EXPECT_EQ(r.method, QByteArray("POST"));
    EXPECT_EQ(r.target, QByteArray("/v1/chat/completions"));
    EXPECT_EQ(r.headers.value("authorization"), QByteArray("Bearer tok2"));
    EXPECT_EQ(r.headers.value("content-type"), QByteArray("application/json"));
    const QJsonObject body = bodyOf(r);
    EXPECT_EQ(body.value("model").toString(), QString("openclaw"));
    EXPECT_TRUE(body.value("stream").toBool());
    const QJsonArray messages = body.value("messages").toArray();
    // No connector file, no playbooks: exactly two system messages.
    ASSERT_EQ(messages.size(), 5);
    EXPECT_EQ(messages.at(0)["role"].toString(), QString("system"));
    EXPECT_TRUE(messages.at(0)["content"].toString().startsWith("Current date and time: "));
    EXPECT_TRUE(messages.at(1)["content"].toString().startsWith(QString::fromUtf8("## SCHEDULING")));
    EXPECT_EQ(messages.at(2).toObject(), (QJsonObject{{"role", "user"}, {"content", "first"}}));
    EXPECT_EQ(messages.at(3).toObject(), (QJsonObject{{"role", "assistant"}, {"content", "one"}}));
    EXPECT_EQ(messages.at(4).toObject(), (QJsonObject{{"role", "user"}, {"content", "second"}}));
}

// With the gateway down the prompt is neither shown nor remembered: the one message is the
// assistant's notice, and no request is made.
TEST_F(Chat, GatewayDownRefusesWithOneMessage)
{
    OpenClawService::shared().setStateForTesting(false, server.port(), QStringLiteral("tok"));
    // Does not go through send(), which would wait for an end signal; a short fixed wait is enough
    // to see that nothing more happens.
    chat->sendMessage("hello");
    QTest::qWait(50);
    ASSERT_EQ(state.messages().size(), 1);
    EXPECT_EQ(state.messages().at(0).role, ChatMessage::Role::assistant);
    EXPECT_EQ(state.messages().at(0).content, QString("OpenClaw is not running. Check Settings for status."));
    EXPECT_FALSE(state.isLoading());
    EXPECT_TRUE(chat->conversationHistory().isEmpty());
    EXPECT_FALSE(chat->streamingMessageId());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(Chat, StatusOtherThan200ShowsBodyLinesJoined)
{
    server.setHandler([](const LocalHttpServer::Request &) { return Response::text(401, "Unauthorized\r\nbad token\n"); });
    ASSERT_TRUE(send("hi"));
    // Line ends are removed with nothing put in their place, so "Unauthorized" and "bad token" run
    // together.
    EXPECT_EQ(lastContent(), QString("OpenClaw error (401): Unauthorizedbad token"));
    EXPECT_EQ(chat->conversationHistory().size(), 1); // the user turn only
    EXPECT_FALSE(state.isLoading());
    // An answer with an error status is final: the request is not repeated.
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(Chat, RefusedConnectionRetriedWhileGatewayRuns)
{
    const RefusingPort refusing;
    // Port 0 would mean that no refusing port could be had, and the test would show nothing.
    ASSERT_NE(refusing.port(), 0);
    const int deadPort = refusing.port();
    server.setHandler([](const LocalHttpServer::Request &) { return Response::eventStream({{0, delta("back") + done}}); });
    OpenClawService::shared().setStateForTesting(true, deadPort, QStringLiteral("tok"));
    QSignalSpy finished(chat.get(), &ChatService::sendFinished);
    chat->sendMessage("hi");
    QTest::qWait(300); // several refused attempts, 50 ms apart
    // While the gateway is marked as running, refusals do not end the send: it stays loading and
    // keeps trying.
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_TRUE(state.isLoading());
    // The port is changed in the middle of the retries, so the next attempt must read the current
    // port instead of the one the send began with.
    OpenClawService::shared().setStateForTesting(true, server.port(), QStringLiteral("tok"));
    ASSERT_TRUE(finished.wait(3000));
    EXPECT_EQ(lastContent(), QString("back"));
    // The refused attempts never reached this server, so it has seen one request.
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(Chat, RefusedConnectionAfterGatewayStoppedShowsConnectionError)
{
    const RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    const int deadPort = refusing.port();
    OpenClawService::shared().setStateForTesting(true, deadPort, QStringLiteral("tok"));
    // A long delay, so that at 100 ms the send is waiting between two attempts when the gateway
    // stops. It must then give up with the connection error.
    chat->setRetryDelayForTesting(300);
    QSignalSpy finished(chat.get(), &ChatService::sendFinished);
    chat->sendMessage("hi");
    QTest::qWait(100);
    OpenClawService::shared().setStateForTesting(false, deadPort, QStringLiteral("tok"));
    ASSERT_TRUE(finished.wait(3000));
    EXPECT_EQ(lastContent(), ChatService::connectionErrorText());
    EXPECT_EQ(lastContent(), QString::fromUtf8("Connection error \u2014 is ZOQ's backend running? Check Settings."));
    EXPECT_FALSE(state.isLoading());
    // The user turn stays in the history although no answer came.
    EXPECT_EQ(chat->conversationHistory().size(), 1);
}

// Once the gateway has begun to answer, the prompt has reached the agent: whatever happens to the
// stream, it is not sent again. A cut keeps what arrived and says the connection failed; a stream
// that ends without [DONE] ends like any other.
struct CutCase
{
    const char *name;
    Response answer;
    QString reply;
    // Whether the reply joins the history as an assistant turn; a reply that was cut is shown but
    // not remembered.
    bool inHistory;
};
void PrintTo(const CutCase &c, std::ostream *os)
{
    *os << c.name;
}

class CutStream : public Chat, public ::testing::WithParamInterface<CutCase>
{
};

// Makes a stream that breaks off. It differs from a plain event stream that stops without [DONE],
// which counts as a normal end, while this one is reported as a failed connection.
Response cut(const QList<LocalHttpServer::Piece> &pieces)
{
    Response r = Response::eventStream(pieces);
    r.withContentLength = true;
    r.abortAfterPieces = true;
    return r;
}

TEST_P(CutStream, NeverSentAgain)
{
    const CutCase &c = GetParam();
    // Every answer is cut the same way: a retry would show up as a second request and as text
    // that repeats.
    server.setHandler([&](const LocalHttpServer::Request &) { return c.answer; });
    ASSERT_TRUE(send("hi"));
    // The send has already ended; the extra wait gives a wrongly scheduled retry time to reach the
    // server before the count.
    QTest::qWait(150); // three retry delays
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(lastContent(), c.reply);
    EXPECT_FALSE(state.isLoading());
    EXPECT_FALSE(chat->streamingMessageId());
    if (c.inHistory)
        EXPECT_EQ(lastHistory(), (QJsonObject{{"role", "assistant"}, {"content", c.reply}}));
    else
        EXPECT_EQ(chat->conversationHistory().size(), 1); // the user turn only
}

// In the first case "Hel" and "lo" have arrived before the cut, so "Hello" is kept, followed by a
// blank line and the connection error. With nothing but a comment line received, the error stands
// alone. The last case ends in good order without [DONE] and is the one that joins the history.
INSTANTIATE_TEST_SUITE_P(
    Cases, CutStream,
    ::testing::Values(
        CutCase{"cut_mid_reply", cut({{0, delta("Hel")}, {20, delta("lo")}}), "Hello\n\n" + ChatService::connectionErrorText(),
                false},
        CutCase{"cut_before_any_text", cut({{0, ": ping\n\n"}}), ChatService::connectionErrorText(), false},
        CutCase{"ends_without_done", Response::eventStream({{0, delta("Hel")}, {20, delta("lo")}}), "Hello", true}),
    [](const auto &info) { return std::string(info.param.name); });

// One very long line or error body costs the GUI thread no more than a short one: the event
// loop keeps turning while it arrives, a line past the cap is skipped, an error body is cut.
TEST_F(Chat, LongLinesAndErrorBodiesDoNotStallTheEventLoop)
{
    struct Case
    {
        const char *name;
        Response answer;
        QString reply;
    };
    const QByteArray tenMegabytes(10 * 1024 * 1024, 'x');
    // Together with the ten megabytes above, this brackets the cap on a line: 900 KB must be kept
    // whole, 10 MB must be skipped.
    const QByteArray bigChunk(900 * 1024, 'y');
    QList<LocalHttpServer::Piece> longLine = {{0, delta("Start ")}};
    // Sends the text in 40 pieces of 256 KB. The opening of the event goes with the first one and
    // no piece holds a line end, so the reader sees a single growing line.
    for (qsizetype at = 0; at < tenMegabytes.size(); at += 256 * 1024)
        longLine.append({0, (at == 0 ? QByteArray("data: {\"choices\":[{\"delta\":{\"content\":\"") : QByteArray())
                                + tenMegabytes.mid(at, 256 * 1024)});
    // Closes the long line, then sends an ordinary event to show that the reader finds its place
    // again after skipping.
    longLine.append({0, "\"}}]}\n\n" + delta("end") + done});
    // The skipped line leaves no trace between "Start " and "end". The error body is cut to 1000
    // characters plus an ellipsis.
    const QList<Case> cases = {
        {"ten_megabyte_line_skipped", Response::eventStream(longLine), "Start end"},
        {"chunk_under_the_cap_kept", Response::eventStream({{0, delta(QString::fromLatin1(bigChunk))}, {0, done}}),
         QString::fromLatin1(bigChunk)},
        {"five_megabyte_error_body_cut", Response::text(500, QByteArray(5 * 1024 * 1024, 'e')),
         "OpenClaw error (500): " + QString(1000, QLatin1Char('e')) + QChar(0x2026)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.setHandler([&](const LocalHttpServer::Request &) { return c.answer; });
        QElapsedTimer sinceTick;
        qint64 longestGap = 0;
        QTimer ticker;
        // The timer should fire about every 10 ms. The time between two firings grows when the
        // event loop is blocked, so the longest gap measures the worst stall.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, sinceTick.restart());
        });
        sinceTick.start();
        ticker.start(10);
        ASSERT_TRUE(send("hi", std::nullopt, 60000));
        ticker.stop();
        // The chat is not cleared between cases, so the check looks at the newest message.
        EXPECT_EQ(lastContent(), c.reply);
        // Generous: a quadratic reader needs minutes for the long line.
        EXPECT_LT(longestGap, 1000);
    }
}

TEST_F(Chat, TransferTimeoutIsAnErrorNotACancel)
{
    // The server stays silent for 3000 ms, ten times this limit, so the timeout comes first. It
    // must show the connection error and not lead to a second request.
    chat->setStreamTimeoutForTesting(300);
    server.setHandler([](const LocalHttpServer::Request &) { return Response::eventStream({{3000, delta("late") + done}}); });
    ASSERT_TRUE(send("hi"));
    EXPECT_EQ(lastContent(), ChatService::connectionErrorText());
    EXPECT_FALSE(state.isLoading());
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(Chat, ImagesTravelOnlyWithTheNewestTurn)
{
    // With context enabled a message without an image would start this tool. Each message here
    // brings its own image, so the marker must not appear.
    const QString marker = failingTool();
    state.setIsContextEnabled(true);
    server.setHandler([](const LocalHttpServer::Request &) { return Response::eventStream({{0, delta("ok") + done}}); });
    ASSERT_TRUE(send("one", QByteArray("IMG1")));
    ASSERT_TRUE(send("", QByteArray("IMG2")));
    ASSERT_TRUE(send("three", QByteArray("IMG3")));
    EXPECT_FALSE(QFile::exists(marker)) << "a given image must not take a screenshot";

    const QJsonArray messages = bodyOf(server.requests().at(2)).value("messages").toArray();
    // Two system messages, then three user turns with two answers between them; the newest turn is
    // at index 6.
    ASSERT_EQ(messages.size(), 2 + 5);
    // Earlier turns are reduced to plain text for the request. The second one had an image and no
    // text, so a short note takes its place instead of an empty message.
    EXPECT_EQ(messages.at(2).toObject(), (QJsonObject{{"role", "user"}, {"content", "one"}}));
    EXPECT_EQ(messages.at(4).toObject(), (QJsonObject{{"role", "user"}, {"content", "[screenshot was attached]"}}));
    const QJsonArray parts = messages.at(6)["content"].toArray();
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts.at(0).toObject(), (QJsonObject{{"type", "text"}, {"text", "three"}}));
    EXPECT_EQ(parts.at(1).toObject(),
              (QJsonObject{{"type", "image_url"},
                           {"image_url", QJsonObject{{"url", QString("data:image/jpeg;base64," + QByteArray("IMG3").toBase64())},
                                                     {"detail", "high"}}}}));
    // The stored history keeps every turn's parts.
    ASSERT_EQ(chat->conversationHistory().size(), 6);
    EXPECT_TRUE(chat->conversationHistory().at(0).value("content").isArray());
    EXPECT_EQ(chat->conversationHistory().at(2).value("content").toArray().at(0).toObject(),
              (QJsonObject{{"type", "text"}, {"text", ""}}));
    // The messages shown carry no screenshot flag.
    EXPECT_FALSE(state.messages().at(0).hasScreenshot);
}

TEST_F(Chat, FailedScreenshotSendsTextOnly)
{
    const QString marker = failingTool();
    state.setIsContextEnabled(true);
    server.setHandler([](const LocalHttpServer::Request &) { return Response::eventStream({{0, delta("ok") + done}}); });
    ASSERT_TRUE(send("look"));
    // The marker proves that the screenshot was attempted; its failure does not stop the message,
    // which goes out as a plain string without parts.
    EXPECT_TRUE(QFile::exists(marker));
    const QJsonArray messages = bodyOf(server.requests().at(0)).value("messages").toArray();
    EXPECT_EQ(messages.last().toObject(), (QJsonObject{{"role", "user"}, {"content", "look"}}));
}

TEST_F(Chat, ClearDuringReplyEmptiesBothButTheReplyStillEnds)
{
    server.setHandler([](const LocalHttpServer::Request &) {
        // "a" comes at once and "b" 200 ms later, so clearing at 100 ms falls between the two.
        return Response::eventStream({{0, delta("a")}, {200, delta("b") + done}});
    });
    QSignalSpy finished(chat.get(), &ChatService::sendFinished);
    chat->sendMessage("hi");
    QTest::qWait(100);
    chat->clearChat();
    EXPECT_TRUE(state.messages().isEmpty());
    EXPECT_TRUE(chat->conversationHistory().isEmpty());
    ASSERT_TRUE(finished.wait(3000));
    // The finished reply does not bring its message back, but its full text "ab", including what
    // came before the clearing, becomes the first turn of the new history.
    EXPECT_TRUE(state.messages().isEmpty());
    ASSERT_EQ(chat->conversationHistory().size(), 1);
    EXPECT_EQ(lastHistory(), (QJsonObject{{"role", "assistant"}, {"content", "ab"}}));
}

TEST_F(Chat, FailureAfterClearAppendsANewMessage)
{
    server.setHandler([](const LocalHttpServer::Request &) {
        Response r = Response::text(500, "boom");
        // Holds the answer back until after the chat is cleared at 50 ms.
        r.pieces.first().delayMs = 200;
        return r;
    });
    QSignalSpy finished(chat.get(), &ChatService::sendFinished);
    chat->sendMessage("hi");
    QTest::qWait(50);
    chat->clearChat();
    ASSERT_TRUE(finished.wait(3000));
    // Unlike a reply that succeeds after clearing, a failure is shown: its placeholder is gone, so
    // it gets a new message.
    ASSERT_EQ(state.messages().size(), 1);
    EXPECT_EQ(state.messages().at(0).content, QString("OpenClaw error (500): boom"));
    EXPECT_EQ(state.messages().at(0).role, ChatMessage::Role::assistant);
}

TEST_F(Chat, WithoutAppStateTheRequestIsStillMade)
{
    // Without an AppState there is nowhere to show messages, but the request and both history
    // turns must not depend on it.
    chat->setAppState(nullptr);
    server.setHandler([](const LocalHttpServer::Request &) { return Response::eventStream({{0, delta("x") + done}}); });
    ASSERT_TRUE(send("hi"));
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(chat->conversationHistory().size(), 2);
    EXPECT_TRUE(state.messages().isEmpty());
}

TEST_F(Chat, BackendFlagMirrorsTheGateway)
{
    OpenClawService::shared().setStateForTesting(false, server.port(), "tok");
    EXPECT_FALSE(chat->isBackendRunning());
    OpenClawService::shared().setStateForTesting(true, server.port(), "tok");
    EXPECT_FALSE(chat->isBackendRunning()) << "false until observed";
    chat->observeBackend();
    EXPECT_TRUE(chat->isBackendRunning());
    // Counting starts here, after the first observation, so just the two changes below are
    // expected.
    QSignalSpy changed(chat.get(), &ChatService::isBackendRunningChanged);
    OpenClawService::shared().setStateForTesting(false, server.port(), "tok");
    EXPECT_FALSE(chat->isBackendRunning());
    // Observing again emits nothing by itself, and the next change is reported once, not once for
    // each call; hence 2 signals in all.
    chat->observeBackend(); // a second subscription replaces the first
    OpenClawService::shared().setStateForTesting(true, server.port(), "tok");
    EXPECT_TRUE(chat->isBackendRunning());
    EXPECT_EQ(changed.size(), 2);
}

TEST_F(Chat, ReplyExpandsACollapsedPanel)
{
    // SetUp() expands the panel, so it is collapsed here first.
    state.setIsExpanded(false);
    server.setHandler([](const LocalHttpServer::Request &) { return Response::eventStream({{0, delta("x") + done}}); });
    ASSERT_TRUE(send("hi"));
    EXPECT_TRUE(state.isExpanded());
}


// Replies that stream at the same time, the second sent while the first's text flows: each
// goes into its own placeholder and ends with its own text and its own history turn beside its
// prompt, whichever ends first; the loading state ends with the last.
struct OverlapCase
{
    const char *name;
    // The answer to the prompt "one"; the next field is the answer to "two". The handler chooses
    // by prompt, not by order of arrival.
    Response one;
    Response two;
    QString oneShown;
    QString twoShown;
    // False for a reply that fails: its text and error are shown, but its prompt stays without an
    // answer in the history.
    bool oneAnswered; // ends with an assistant turn
    bool twoAnswered;
};
void PrintTo(const OverlapCase &c, std::ostream *os)
{
    *os << c.name;
}

class OverlappingReplies : public Chat, public ::testing::WithParamInterface<OverlapCase>
{
};

TEST_P(OverlappingReplies, EachInItsOwnMessage)
{
    const OverlapCase &c = GetParam();
    server.setHandler([&](const LocalHttpServer::Request &r) { return lastPrompt(r) == "one" ? c.one : c.two; });
    QSignalSpy finished(chat.get(), &ChatService::sendFinished);
    chat->sendMessage("one");
    // Waits until the first reply has text, so that the second prompt is sent in the middle of a
    // stream.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.messages().at(1).content.isEmpty(); }, 3000));
    chat->sendMessage("two");
    ASSERT_EQ(state.messages().size(), 4);
    const QString oneId = state.messages().at(1).id;
    const QString twoId = state.messages().at(3).id;
    EXPECT_NE(oneId, twoId);
    // With two replies under way the id is that of the newest.
    EXPECT_EQ(chat->streamingMessageId(), twoId);

    ASSERT_TRUE(finished.wait(5000));
    EXPECT_TRUE(state.isLoading()) << "the other reply is still under way";
    EXPECT_EQ(chat->repliesUnderWay(), 1);
    // The second end may already have come. wait() looks for a further signal and would then time
    // out, so the count is tested first.
    ASSERT_TRUE(finished.size() == 2 || finished.wait(5000));
    EXPECT_FALSE(state.isLoading());
    EXPECT_FALSE(chat->streamingMessageId());

    ASSERT_EQ(state.messages().size(), 4);
    EXPECT_EQ(state.messages().at(0).content, QString("one"));
    EXPECT_EQ(state.messages().at(1).content, c.oneShown);
    EXPECT_EQ(state.messages().at(2).content, QString("two"));
    EXPECT_EQ(state.messages().at(3).content, c.twoShown);
    // The expected order follows the prompts, not the ends: the answer to "one" stands right after
    // it, even when it ended last.
    QList<QJsonObject> history{turn("user", "one")};
    if (c.oneAnswered)
        history.append(turn("assistant", c.oneShown));
    history.append(turn("user", "two"));
    if (c.twoAnswered)
        history.append(turn("assistant", c.twoShown));
    EXPECT_EQ(chat->conversationHistory(), history);
    // The second request went out before the first answer: it holds the first prompt only.
    const QJsonArray second = bodyOf(server.requests().at(1)).value("messages").toArray();
    // The last message is "two" itself, so the one before it must be "one", without the
    // half-finished answer between them.
    EXPECT_EQ(second.at(second.size() - 2).toObject(), turn("user", "one"));
}

// The delay of the last piece settles who ends first: in second_ends_first, a3 waits 400 ms and b2
// just 50. The failing cases keep the other reply streaming, to show that an error stays in its
// own message: "a1" gets the error added below it, while "b1b2" arrives untouched.
INSTANTIATE_TEST_SUITE_P(
    Cases, OverlappingReplies,
    ::testing::Values(
        OverlapCase{"first_ends_first",
                    Response::eventStream({{0, delta("a1")}, {100, delta("a2")}, {100, delta("a3") + done}}),
                    Response::eventStream({{50, delta("b1")}, {100, delta("b2")}, {300, delta("b3") + done}}),
                    "a1a2a3", "b1b2b3", true, true},
        OverlapCase{"second_ends_first",
                    Response::eventStream({{0, delta("a1")}, {150, delta("a2")}, {400, delta("a3") + done}}),
                    Response::eventStream({{50, delta("b1")}, {50, delta("b2") + done}}), "a1a2a3", "b1b2", true, true},
        OverlapCase{"first_fails_while_second_streams",
                    Response::eventStream({{0, delta("a1")}, {100, errorEvent("boom")}}),
                    Response::eventStream({{50, delta("b1")}, {400, delta("b2") + done}}),
                    "a1\n\nOpenClaw error: boom", "b1b2", false, true},
        OverlapCase{"second_fails_while_first_streams",
                    Response::eventStream({{0, delta("a1")}, {400, delta("a2") + done}}), Response::text(500, "down"),
                    "a1a2", "OpenClaw error (500): down", true, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Chat, ClearChatUnlinksEveryReplyInFlight)
{
    server.setHandler([](const LocalHttpServer::Request &r) {
        if (lastPrompt(r) == "one")
            return Response::eventStream({{0, delta("a1")}, {300, delta("a2") + done}});
        return Response::eventStream({{0, delta("b1")}, {150, delta("b2") + done}});
    });
    QSignalSpy finished(chat.get(), &ChatService::sendFinished);
    chat->sendMessage("one");
    chat->sendMessage("two");
    // By now both replies have begun and neither has ended: their last pieces wait 300 and 150 ms.
    QTest::qWait(80);
    chat->clearChat();
    // Clearing drops the link to the messages but not the work: loading stays true until both
    // replies have ended.
    EXPECT_FALSE(chat->streamingMessageId());
    EXPECT_TRUE(state.isLoading());
    // Waits on the count because two ends are needed, and one wait() returns after the first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 2; }, 5000));
    EXPECT_TRUE(state.messages().isEmpty());
    EXPECT_FALSE(state.isLoading());
    // The answers still join the emptied history, in the order they ended.
    EXPECT_EQ(chat->conversationHistory(), (QList<QJsonObject>{turn("assistant", "b1b2"), turn("assistant", "a1a2")}));
}

// A gateway that takes the request and closes the connection before any status may have handed
// it to the agent: it is sent at most twice more.
TEST_F(Chat, ClosedBeforeAnyStatusIsSentAtMostTwiceMore)
{
    struct Case
    {
        const char *name;
        // How many requests are closed before one is answered; 1000 stands for a gateway that
        // never answers here.
        int closes;
        int requests;
        QString reply;
    };
    // The limit is three requests in all, the first and two more. A gateway that closes twice is
    // therefore still answered on the last try, and one that goes on closing ends in the
    // connection error.
    const QList<Case> cases = {
        {"always_closed", 1000, 3, ChatService::connectionErrorText()},
        {"closed_once", 1, 2, "back"},
        {"closed_twice", 2, 3, "back"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        chat->clearChat();
        // A new server for each case starts the request count at zero, and its port must be
        // announced again.
        LocalHttpServer gateway;
        ASSERT_TRUE(gateway.listen());
        OpenClawService::shared().setStateForTesting(true, gateway.port(), QStringLiteral("tok"));
        int closed = 0;
        gateway.setHandler([&](const LocalHttpServer::Request &) {
            // Compares before counting up: with closes at 2, the first two requests see 0 and 1
            // and are closed, and the third sees 2 and is answered.
            if (closed++ < c.closes)
                return Response::closedWithoutStatus();
            return Response::eventStream({{0, delta("back") + done}});
        });
        ASSERT_TRUE(send("hi"));
        QTest::qWait(200); // four retry delays
        EXPECT_EQ(gateway.requests().size(), c.requests);
        EXPECT_EQ(lastContent(), c.reply);
        EXPECT_FALSE(state.isLoading());
        // An answered prompt leaves two turns in the history, a failed one just the prompt.
        const bool answered = c.reply == "back";
        EXPECT_EQ(chat->conversationHistory().size(), answered ? 2 : 1);
    }
}

// An error event inside a 200 stream ends the reply with the gateway's message; the request is
// not made again without streaming, and no generic text joins the history.
TEST_F(Chat, ErrorEventInTheStreamShowsTheGatewaysMessage)
{
    struct Case
    {
        const char *name;
        QList<LocalHttpServer::Piece> pieces;
        QString reply;
    };
    const QString auth = QString::fromUtf8("Authentication failed (provider returned HTTP 401). Your provider token may "
                                           "have expired \u2026");
    // A message over 1000 characters is cut and gets an ellipsis. After an error event the reply
    // is over: the later "late" is ignored, while the "Half" from before it stays above the error.
    const QList<Case> cases = {
        {"error_only", {{0, errorEvent(auth)}}, "OpenClaw error: " + auth},
        {"error_then_done", {{0, ": ping\n\n" + errorEvent("Unknown model: x")}, {20, done}}, "OpenClaw error: Unknown model: x"},
        {"long_message_cut", {{0, errorEvent(QString(3000, 'm'))}}, "OpenClaw error: " + QString(1000, 'm') + QChar(0x2026)},
        {"after_text", {{0, delta("Half")}, {20, errorEvent("boom")}, {20, delta("late") + done}},
         "Half\n\nOpenClaw error: boom"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        chat->clearChat();
        // All cases share one server, whose list of requests keeps growing, so the difference is
        // checked.
        const qsizetype before = server.requests().size();
        server.setHandler([&](const LocalHttpServer::Request &) { return Response::eventStream(c.pieces); });
        ASSERT_TRUE(send("hi"));
        QTest::qWait(60);
        EXPECT_EQ(server.requests().size() - before, 1);
        EXPECT_EQ(lastContent(), c.reply);
        // Even when some text was shown before the error, no assistant turn is stored.
        EXPECT_EQ(chat->conversationHistory(), QList<QJsonObject>{turn("user", "hi")});
        EXPECT_FALSE(state.isLoading());
    }
}

// With no model key known at all, a reply that fails at the gateway says what is missing; with a
// key (in the configuration or from a connector) and for every other outcome the texts stay.
TEST_F(Chat, WithoutAnyModelKeyAFailedReplySaysSo)
{
    struct Case
    {
        const char *name;
        Response answer;
        QString withKey;
        // True when the gateway answered but gave an error or no text. A broken connection says
        // nothing about keys, so it keeps its usual text.
        bool failsAtGateway;
    };
    const QList<Case> cases = {
        {"no_text_at_all", Response::eventStream({{0, done}}), ChatService::emptyReplyText(), true},
        {"error_event", Response::eventStream({{0, errorEvent("Unknown model: openai-http/gpt-4.1")}}),
         "OpenClaw error: Unknown model: openai-http/gpt-4.1", true},
        {"status_404", Response::text(404, "Unknown model"), "OpenClaw error (404): Unknown model", true},
        {"reply", Response::eventStream({{0, delta("Hi") + done}}), "Hi", false},
        {"cut_before_text", cut({{0, ": ping\n\n"}}), ChatService::connectionErrorText(), false},
    };
    const QByteArray openRouterConnector =
        R"({"connectors":[{"connectorType":"openrouter_oauth","displayName":"OpenRouter","config":{"api_key":"sk-or-c"},"isActive":true}]})";
    enum class Key { inEnvFile, fromConnector, none };
    // The order matters, as each round changes what the one before it left: first the key written
    // by SetUp(), then an emptied file with a connector, last the connector file removed as well.
    for (const Key key : {Key::inEnvFile, Key::fromConnector, Key::none}) {
        if (key != Key::inEnvFile)
            testsupport::writeEnvFile(*home, {});
        if (key == Key::fromConnector)
            home->write(".zoq/connectors.json", openRouterConnector);
        if (key == Key::none)
            QFile::remove(home->path() + "/.zoq/connectors.json");
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (key == Key::none ? " without a key" : " with a key"));
            chat->clearChat();
            server.setHandler([&](const LocalHttpServer::Request &r) {
                // The fallback request fails too, so a stream without text ends with no text at
                // all. With a key this still shows the empty-reply text, not the 404.
                return bodyOf(r).value("stream").toBool() ? c.answer : Response::text(404, "Unknown model");
            });
            ASSERT_TRUE(send("hi"));
            // Both conditions are needed: with a key, or with an outcome that is not the gateway's
            // failure, the ordinary text must appear.
            const bool noKeyText = key == Key::none && c.failsAtGateway;
            EXPECT_EQ(lastContent(), noKeyText ? ChatService::noModelKeyText() : c.withKey);
            if (noKeyText)
                EXPECT_EQ(chat->conversationHistory().size(), 1);
        }
    }
    // Pins the exact wording, since the comparisons above would pass with whatever text the
    // function returned.
    EXPECT_EQ(ChatService::noModelKeyText(),
              QString("No model key is set up. Add one (for example OPENROUTER_API_KEY) to ~/.zoq/.env, then restart ZOQ."));
}
} // namespace

namespace {

TEST_F(Chat, WholeJsonAnswerToAStreamingRequestIsUnderstood)
{
    // The gateway ignores the stream flag and sends one JSON document, with no "data: " lines. Its
    // text must be taken as the reply.
    server.setHandler([](const LocalHttpServer::Request &) { return Response::json(200, whole("Whole answer")); });
    ASSERT_TRUE(send("hi"));
    EXPECT_EQ(lastContent(), QString("Whole answer"));
    EXPECT_EQ(server.requests().size(), 1) << "text came, so no fallback request";
}

} // namespace
