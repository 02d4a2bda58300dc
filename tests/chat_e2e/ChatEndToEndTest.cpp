// A prompt through the conversation engine, the real pinned gateway and the stand-in provider.
#include "models/AppState.h"
#include "services/ChatService.h"
#include "services/OpenClawService.h"
#include "services/RaziRuruConfig.h"
#include "support/GatewayTestSupport.h"
#include "support/ModelProviderStandIn.h"

#include <QCoroTask>

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

class ChatEndToEnd : public HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        removeProviderKeys();
        // A missing installation fails the test instead of skipping it. GoogleTest still calls
        // TearDown after a fatal failure here, so the clean-up must cope with a gateway that never
        // started.
        if (installedGatewayDir().isEmpty() || installedNode().isEmpty())
            GTEST_FAIL() << "the pinned gateway is not installed in the build tree; run scripts/setup";
        ASSERT_TRUE(provider.start());
        // No free-model refresh may reach the outside service.
        RaziRuruConfig::setApiBaseForTesting(provider.origin());
        // The provider must be listening by now, because its address is needed for the
        // configuration the gateway will start with.
        useStandInProvider(*home, provider);
    }
    void TearDown() override
    {
        OpenClawService &gateway = OpenClawService::shared();
        const qint64 pid = gateway.gatewayPid();
        // The process tree has to be recorded before the stop: once the parent is gone, its
        // children can no longer be found through it.
        const QList<qint32> tree = pid > 0 ? OpenClawService::descendants(qint32(pid)) : QList<qint32>();
        gateway.stop();
        EXPECT_FALSE(gateway.isRunning());
        EXPECT_FALSE(processAlive(pid));
        for (qint32 child : tree)
            EXPECT_FALSE(processAlive(child)) << child;
        // These overrides are static and would otherwise carry over into the next test.
        RaziRuruConfig::setApiBaseForTesting({});
        OpenClawService::setServiceOriginForTesting(QStringLiteral("openai-http"), {});
        HomeTest::TearDown();
    }

    ModelProviderStandIn provider;
    AppState state;
};

TEST_F(ChatEndToEnd, StreamedReplyBecomesTheAssistantMessage)
{
    // Runs the event loop until the start coroutine has finished, so the state can be checked on
    // the next line.
    QCoro::waitFor(OpenClawService::shared().start());
    ASSERT_TRUE(OpenClawService::shared().isRunning()) << OpenClawService::shared().statusMessage().toStdString();

    ChatService chat;
    chat.setAppState(&state);
    // Three pieces are queued to show that streamed parts are joined unchanged into "Tea is
    // ready.", spaces included.
    provider.queueReply({QStringLiteral("Tea"), QStringLiteral(" is"), QStringLiteral(" ready.")});
    // The spy is attached before sending so that no signal can be missed.
    QSignalSpy finished(&chat, &ChatService::sendFinished);
    chat.sendMessage(QStringLiteral("Is the kettle on?"));
    ASSERT_TRUE(finished.wait(120000)) << "the send never ended";

    ASSERT_EQ(state.messages().size(), 2);
    EXPECT_EQ(state.messages().at(0).role, ChatMessage::Role::user);
    EXPECT_EQ(state.messages().at(0).content, QStringLiteral("Is the kettle on?"));
    EXPECT_EQ(state.messages().at(1).role, ChatMessage::Role::assistant);
    EXPECT_EQ(state.messages().at(1).content, QStringLiteral("Tea is ready."));
    EXPECT_FALSE(state.isLoading());
    // A streaming id that was still set would mean the reply had not been closed.
    EXPECT_FALSE(chat.streamingMessageId());

    ASSERT_FALSE(chat.conversationHistory().isEmpty());
    EXPECT_EQ(chat.conversationHistory().last(),
              (QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), QStringLiteral("Tea is ready.")}}));

    // The gateway adds its own prompt and flattens the history; the user's words get through.
    ASSERT_FALSE(provider.chatRequests().isEmpty());
    EXPECT_TRUE(provider.chatRequests().last().body.contains("Is the kettle on?"));
}

} // namespace
