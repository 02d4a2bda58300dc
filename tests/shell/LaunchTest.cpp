/*
 * Drives a real ZOQApp through its menu-appear handler and its reaction to access-token changes,
 * with the launch work replaced by steps that write to a log. The fixture builds the app on a fake
 * sign-in service and an updater without a feed; tests set the onboarding flag, call
 * onMenuAppear() and compare the log with kLaunchOrder, or change the session and look at the
 * panel. The launch steps run from the event loop, so their results are there after waiting, while
 * the token reactions are checked straight after the call.
 */
#include "app/ZOQApp.h"
#include "models/AppState.h"
#include "services/ChatService.h"
#include "services/OpenClawService.h"
#include "services/UpdaterService.h"
#include "services/VoiceService.h"
#include "views/panel/WindowManager.h"

#include "Fakes.h"
#include "support/TempHome.h"

#include <QCoroTimer>

#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using shelltest::FakeAuth;

namespace {
// The temporary QSettings writes its change back when it is destroyed at the end of the statement,
// so the flag is stored before the next onMenuAppear() looks for it.
void setOnboarded(bool done)
{
    QSettings(QStringLiteral("ZOQ"), QStringLiteral("ZOQ")).setValue(QStringLiteral("zoq_onboarding_completed"), done);
}

class Launch : public testsupport::HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        app = std::make_unique<ZOQApp>(&auth, &updater);
        // Each await suspends for real, so an order that only holds without suspension fails.
        app->setLaunchSteps({
            [this]() -> QCoro::Task<> {
                log << QStringLiteral("load begin");
                // If the caller did not await this step, "poll" would land in the log between
                // "load begin" and "load end".
                co_await QCoro::sleepFor(30ms);
                log << QStringLiteral("load end");
            },
            [this] { log << QStringLiteral("poll"); },
            [this]() -> QCoro::Task<> {
                log << QStringLiteral("backend begin");
                co_await QCoro::sleepFor(30ms);
                // The state is set before the end is logged, so the dispatch step runs with the
                // gateway state already decided.
                OpenClawService::shared().setStateForTesting(backendComesUp, 18790, QStringLiteral("t"));
                log << QStringLiteral("backend end");
            },
            [this] { log << QStringLiteral("dispatch"); },
        });
    }
    void TearDown() override
    {
        // The app holds pointers to auth and updater and reacts to shared state, so it goes before
        // the gateway is reset and the home is torn down.
        app.reset();
        // The gateway service is one shared object; without this a running state would leak into
        // the next test.
        OpenClawService::shared().setStateForTesting(false, 18790, QString());
        HomeTest::TearDown();
    }

    FakeAuth auth;
    UpdaterService updater{std::nullopt};
    std::unique_ptr<ZOQApp> app;
    QStringList log;
    // Read when the backend step runs, not in SetUp(), so a test can change it between two
    // launches of the same app.
    bool backendComesUp = true;
};

const QStringList kLaunchOrder = {QStringLiteral("load begin"), QStringLiteral("load end"), QStringLiteral("poll"),
                                  QStringLiteral("backend begin"), QStringLiteral("backend end"), QStringLiteral("dispatch")};
} // namespace

TEST_F(Launch, OnboardedRunsTheStepsStrictlyInOrderAfterTheHandlerReturns)
{
    for (bool comesUp : {true, false}) {
        SCOPED_TRACE(comesUp ? "gateway up" : "gateway failed");
        log.clear();
        backendComesUp = comesUp;
        setOnboarded(true);
        // The spy has to exist before the handler is called, and its wait() runs the event loop in
        // which the launch task makes progress.
        QSignalSpy finished(app.get(), &ZOQApp::launchFinished);
        app->onMenuAppear();
        EXPECT_TRUE(log.isEmpty()) << "the launch task must start after the appear handler";
        ASSERT_TRUE(finished.wait(3000));
        // The dispatcher starts also when the gateway did not come up.
        EXPECT_EQ(log, kLaunchOrder);
    }
}

TEST_F(Launch, NotOnboardedStartsNothingButStillShowsThePanelExpanded)
{
    setOnboarded(false);
    WindowManager &windows = app->windowManager();
    // Three outcomes stay apart: empty means the panel never changed visibility, false means it
    // was shown collapsed, true means it was expanded first.
    std::optional<bool> expandedWhenShown;
    QObject::connect(&windows, &WindowManager::isWindowVisibleChanged, [&] { expandedWhenShown = app->appState().isExpanded(); });

    QElapsedTimer elapsed;
    elapsed.start();
    app->onMenuAppear();
    EXPECT_FALSE(app->appState().isExpanded());
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows.isWindowVisible(); }, 3000));
    // The 20 ms below the half second leave room for a timer that fires slightly early.
    EXPECT_GE(elapsed.elapsed(), 480) << "shown before the half second";
    EXPECT_EQ(expandedWhenShown, std::optional<bool>(true)) << "isExpanded must be set before the show";
    // A launch step started by mistake gets this time to write to the log; checking at once could
    // miss it.
    QTest::qWait(200);
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(Launch, AppearWiresChatStatePanelAndVoice)
{
    setOnboarded(false);
    app->onMenuAppear();
    EXPECT_EQ(app->chatService().appState(), &app->appState());
    EXPECT_TRUE(app->appState().onExpand);
    EXPECT_TRUE(app->voiceService().onCommand);

    // A repeated appear event repeats the wiring and the launch when onboarded.
    setOnboarded(true);
    QSignalSpy finished(app.get(), &ZOQApp::launchFinished);
    app->onMenuAppear();
    ASSERT_TRUE(finished.wait(3000));
    EXPECT_EQ(log, kLaunchOrder);
}

TEST_F(Launch, AccessTokenChangesShowAndHideThePanel)
{
    WindowManager &windows = app->windowManager();
    AppState &state = app->appState();

    auth.signIn(QStringLiteral("token-1"));
    EXPECT_TRUE(windows.isWindowVisible()) << "a new sign-in shows the panel";

    // Hidden first, since a panel still visible from the earlier sign-in would prove nothing.
    windows.hideWindow();
    auth.signIn(QStringLiteral("token-2"));
    EXPECT_TRUE(windows.isWindowVisible()) << "a replaced token shows it again";

    windows.hideWindow();
    // The fake stores a whole new session here, yet its token equals the previous one, so the
    // comparison has to be on the token.
    auth.signIn(QStringLiteral("token-2"));
    EXPECT_FALSE(windows.isWindowVisible()) << "the same token is no change";

    // Shown again and filled with a message, a chat id and a draft, so that sign-out has something
    // to hide and clear.
    windows.showChatWindow(&state, &auth, &app->chatService());
    state.appendMessage(ChatMessage(ChatMessage::Role::user, QStringLiteral("hi")));
    state.setCurrentChatId(QStringLiteral("chat"));
    state.setInputText(QStringLiteral("draft"));
    auth.signOutNow();
    EXPECT_TRUE(state.messages().isEmpty());
    EXPECT_FALSE(state.currentChatId());
    EXPECT_TRUE(state.inputText().isEmpty());
    EXPECT_FALSE(windows.isWindowVisible());
}

// Does without the fixture, whose SetUp() builds the app before a test body could sign in.
TEST(LaunchTokenBaseline, TheTokenPresentAtInstallIsNotAChange)
{
    testsupport::TempHome home;
    FakeAuth auth;
    auth.signIn(QStringLiteral("restored-before"));
    UpdaterService updater(std::nullopt);
    ZOQApp app(&auth, &updater);
    // Lets a queued reaction run, so the panel staying hidden is not just a matter of checking too
    // early.
    QCoreApplication::processEvents();
    EXPECT_FALSE(app.windowManager().isWindowVisible());
    // A restored session arriving after the install counts as a change.
    auth.signOutNow();
    auth.signIn(QStringLiteral("restored-later"));
    EXPECT_TRUE(app.windowManager().isWindowVisible());
}
