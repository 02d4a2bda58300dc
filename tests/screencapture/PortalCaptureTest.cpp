// Screen capture in a Wayland session, against a stand-in screenshot portal on the test's bus.
#include "models/AppState.h"
#include "services/ChatService.h"
#include "services/OpenClawService.h"
#include "services/ScreenCaptureService.h"
#include "support/LocalHttpServer.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

#include <QBuffer>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <ostream>

using testsupport::LocalHttpServer;
using Response = LocalHttpServer::Response;

namespace {

// A screen-sized picture: decoding and scaling it on the GUI thread would take far beyond 50 ms.
QByteArray screenPng(int w = 3840, int h = 2160)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
        // Writing whole QRgb values into the row is valid because Format_RGB32 stores 32 bits per
        // pixel.
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qRgb((x * 7 + y * 13) % 256, (x / 5) % 256, (y / 3) % 256);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // For PNG, quality 100 means no compression, which saves time here and leaves a large file for
    // the service to read.
    image.save(&buffer, "PNG", 100);
    return bytes;
}

// A complete event stream body: one chunk carrying the text, then the end marker. The blank line
// after each is what ends an event.
QByteArray delta(const QString &text)
{
    const QJsonObject chunk{{"choices", QJsonArray{QJsonObject{{"index", 0}, {"delta", QJsonObject{{"content", text}}}}}}};
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\ndata: [DONE]\n\n";
}

class PortalCapture : public testsupport::HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        // A skip here still runs TearDown(), which therefore copes with no chat and no running
        // portal.
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "needs a session bus";
        qputenv("WAYLAND_DISPLAY", "wayland-zoq-test");
        // The server has to listen first, since the next line hands its port to the shared
        // service.
        ASSERT_TRUE(server.listen());
        OpenClawService::shared().setStateForTesting(true, server.port(), QStringLiteral("tok"));
        server.setHandler([](const LocalHttpServer::Request &) { return Response::eventStream({{0, delta("ok")}}); });
        chat = std::make_unique<ChatService>();
        chat->setAppState(&state);
        state.setIsContextEnabled(true);
        state.setIsExpanded(true);
    }
    void TearDown() override
    {
        // The chat goes first: it was given a pointer to the state and talks to the portal and the
        // server, so these must outlive it.
        chat.reset();
        if (portal.state() != QProcess::NotRunning) {
            portal.terminate();
            portal.waitForFinished(5000);
        }
        qunsetenv("WAYLAND_DISPLAY");
        // The service is shared by the whole process, so a later test would otherwise still be
        // pointed at this test's server.
        OpenClawService::shared().setStateForTesting(false, 18790, QString());
        HomeTest::TearDown();
    }

    // Writes the picture, starts the script in the given mode and blocks until it prints "ready",
    // so that no capture can begin before the portal is up. An ASSERT in here ends this helper
    // only, not the test that called it.
    void startPortal(const QString &mode)
    {
        const QString picture = home->write("screen.png", screenPng());
        // Errors of the script show up in the test's output, while its standard output stays
        // readable for the "ready" line.
        portal.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        portal.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral(ZOQ_SOURCE_DIR "/tests/screencapture/portal_standin.py"), mode, callLog(), picture});
        ASSERT_TRUE(portal.waitForReadyRead(10000)) << "the stand-in portal did not start";
        ASSERT_EQ(portal.readLine().trimmed(), "ready");
    }
    QString callLog() const { return home->path() + "/portal-calls.jsonl"; }
    // Reads the call log, one JSON object per line. The empty piece after the last newline is
    // skipped, and a missing log gives an empty list.
    QList<QJsonObject> calls() const
    {
        QList<QJsonObject> out;
        QFile f(callLog());
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (!line.isEmpty())
                    out << QJsonDocument::fromJson(line).object();
        return out;
    }
    QStringList leftPictures() const { return QDir(home->path()).entryList({"Screenshot-*"}, QDir::Files); }

    // Sends one message with the screen as context; the longest pause of the GUI thread meanwhile.
    qint64 sendAndMeasure(const QString &text)
    {
        // The spy is set up before the send so that an early signal is counted too.
        QSignalSpy finished(chat.get(), &ChatService::sendFinished);
        QElapsedTimer sinceTick;
        qint64 longest = 0;
        QTimer ticker;
        // restart() returns the time since the previous tick. With the thread free that is about 5
        // ms; if something blocks it for 120 ms, the next tick comes late and the longest pause
        // becomes about 120.
        QObject::connect(&ticker, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart()); });
        sinceTick.start();
        ticker.start(5);
        chat->sendMessage(text, std::nullopt, std::nullopt);
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(finished.wait(20000));
        return longest;
    }
    // Content of the last message in the last request: a plain string when the text went alone, an
    // array of parts when a picture went with it. At least one request must have arrived.
    QJsonValue lastUserContent() const
    {
        const QJsonArray messages =
            QJsonDocument::fromJson(server.requests().last().body).object().value("messages").toArray();
        return messages.last().toObject().value("content");
    }

    QProcess portal;
    LocalHttpServer server;
    AppState state;
    std::unique_ptr<ChatService> chat;
};

TEST_F(PortalCapture, PictureFromThePortalIsAttachedAndItsFileRemoved)
{
    startPortal("file");
    testsupport::LogCapture log;
    const qint64 pause = sendAndMeasure("what is on my screen");
    EXPECT_LT(pause, 50) << "the GUI thread waited on the capture";

    // A plain string turns into an empty array here, so the size check also catches a message sent
    // without its picture.
    const QJsonArray parts = lastUserContent().toArray();
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts.at(0)["text"].toString(), "what is on my screen");
    const QString url = parts.at(1)["image_url"]["url"].toString();
    ASSERT_TRUE(url.startsWith("data:image/jpeg;base64,"));
    QImage sent;
    // 23 is the length of the prefix "data:image/jpeg;base64,", so what remains is the pure base64
    // data.
    ASSERT_TRUE(sent.loadFromData(QByteArray::fromBase64(url.mid(23).toLatin1()), "JPEG"));
    // 3840x2160 is scaled by 800/3840, which makes the height 2160 * 800 / 3840 = 450.
    EXPECT_EQ(sent.size(), QSize(800, 450));

    EXPECT_TRUE(leftPictures().isEmpty()) << "the portal's file stays behind";
    EXPECT_FALSE(QFile::exists(chat->screenCapture().capturePath()));
    ASSERT_EQ(calls().size(), 1);
    const QJsonObject call = calls().first();
    EXPECT_EQ(call["options"]["interactive"], QJsonValue(false));
    EXPECT_FALSE(call["options"]["handle_token"].toString().isEmpty());
    // A successful capture has to be silent in the log.
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join('\n').toStdString();
}

// The mode goes to the script as it is, except "absent", for which no portal is started. The last
// field is a fragment the log line must contain.
struct RefusalCase
{
    const char *name;
    const char *mode;
    const char *logged;
};
// Makes a failing case print its name instead of the raw bytes of the struct.
void PrintTo(const RefusalCase &c, std::ostream *os)
{
    *os << c.name;
}

class PortalRefusal : public PortalCapture, public ::testing::WithParamInterface<RefusalCase>
{
};

TEST_P(PortalRefusal, TextGoesAloneAndTheReasonIsLoggedOnce)
{
    const RefusalCase &c = GetParam();
    if (std::string(c.mode) != "absent")
        startPortal(c.mode);
    // Kept short because in the silent case both sends wait for it to run out.
    chat->screenCapture().setPortalTimeoutForTesting(400);
    testsupport::LogCapture log;
    EXPECT_LT(sendAndMeasure("first"), 50);
    EXPECT_EQ(lastUserContent(), QJsonValue("first"));
    EXPECT_LT(sendAndMeasure("second"), 50);
    EXPECT_EQ(lastUserContent(), QJsonValue("second"));
    // Two failed captures, one line: the second failure must not be logged again.
    ASSERT_EQ(log.lines.size(), 1) << log.lines.join('\n').toStdString();
    EXPECT_TRUE(log.lines.first().contains(c.logged)) << log.lines.first().toStdString();
    if (std::string(c.mode) == "silent") {
        // The portal is told the request is no longer wanted.
        int closed = 0;
        // The bool adds 0 or 1, so this counts log entries with a "closed" key. Each of the two
        // sends timed out, which makes two.
        for (const QJsonObject &call : calls())
            closed += call.contains("closed");
        EXPECT_EQ(closed, 2);
    }
}

// The names become part of the test names, where only letters, digits and underscores are allowed.
INSTANTIATE_TEST_SUITE_P(Cases, PortalRefusal,
                         ::testing::Values(RefusalCase{"denied", "deny", "refused"},
                                           RefusalCase{"never_answers", "silent", "did not answer"},
                                           RefusalCase{"no_portal", "absent", "not available"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PortalCapture, AnswerSentBeforeTheCallReturnsIsNotMissed)
{
    // The portal may answer on the request path before its reply to the call arrives.
    startPortal("early");
    // If the early answer were missed, the capture would run into this timeout and the content
    // would be a plain string instead of an array.
    chat->screenCapture().setPortalTimeoutForTesting(3000);
    sendAndMeasure("x");
    EXPECT_TRUE(lastUserContent().isArray()) << "no picture attached";
    EXPECT_TRUE(leftPictures().isEmpty());
}

TEST_F(PortalCapture, PictureArrivingAfterTheTimeoutIsRemoved)
{
    startPortal("late");
    chat->screenCapture().setPortalTimeoutForTesting(300);
    sendAndMeasure("x");
    // The send does not wait for the late answer: the text has gone out alone by now.
    EXPECT_EQ(lastUserContent(), QJsonValue("x"));
    // Proves that there is a file to clean up, as the wait below would otherwise pass at once
    // without showing anything.
    ASSERT_EQ(leftPictures().size(), 1) << "the stand-in keeps the picture until it answers";
    // The portal answers with its file after all; nobody else would ever remove it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return leftPictures().isEmpty(); }, 5000))
        << leftPictures().join(", ").toStdString();
}

} // namespace
