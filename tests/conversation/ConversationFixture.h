/*
 * Sets up a chat service that talks to a local server through the shared gateway service, with
 * replies sent as event streams. The server must listen first, since its port is what the gateway
 * service is pointed at; tests may then install another handler.
 */
#pragma once

#include "models/AppState.h"
#include "services/ChatService.h"
#include "services/OpenClawService.h"
#include "support/LocalHttpServer.h"
#include "support/TempHome.h"
#include "utilities/Clock.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <memory>

namespace conversationtest {

// Wraps text as one stream event. For "ok" it is data:
// {"choices":[{"delta":{"content":"ok"},"index":0}]}, and the blank line after it ends the event.
inline QByteArray delta(const QString &text)
{
    const QJsonObject chunk{{"choices", QJsonArray{QJsonObject{{"index", 0}, {"delta", QJsonObject{{"content", text}}}}}}};
    return "data: " + QJsonDocument(chunk).toJson(QJsonDocument::Compact) + "\n\n";
}

inline const QByteArray done = "data: [DONE]\n\n";

// A chat service over a scripted gateway on 127.0.0.1 that answers every request with "ok".
class ConversationTest : public testsupport::HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        ASSERT_TRUE(server.listen());
        server.setHandler([](const testsupport::LocalHttpServer::Request &) {
            return testsupport::LocalHttpServer::Response::eventStream({{0, delta("ok") + done}});
        });
        OpenClawService::shared().setStateForTesting(true, server.port(), QStringLiteral("tok"));
        chat = std::make_unique<ChatService>();
        chat->setAppState(&state);
        chat->setRetryDelayForTesting(50);
    }
    void TearDown() override
    {
        chat.reset();
        OpenClawService::shared().setStateForTesting(false, 18790, QString());
        Clock::resetForTesting();
        HomeTest::TearDown();
    }

    // The spy exists only from this call on, so call it right after sending, before the event loop
    // runs. Returns false on timeout.
    bool waitForSend(int timeoutMs = 5000)
    {
        QSignalSpy finished(chat.get(), &ChatService::sendFinished);
        return finished.wait(timeoutMs);
    }

    testsupport::LocalHttpServer server;
    AppState state;
    std::unique_ptr<ChatService> chat;
};

} // namespace conversationtest
