#include "models/AppState.h"
#include "views/WindowManager.h"
#include "views/ChatWindow.h"
#include "views/CyberGeneralView.h"
#include "views/UnifiedSettingsView.h"

#include "../shell/Fakes.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using shelltest::FakeAuth;
using shelltest::FakeChat;

namespace {
class Panel : public testsupport::HomeTest
{
protected:
    void TearDown() override
    {
        windows.reset();
        HomeTest::TearDown();
    }
    KeyablePanel *show()
    {
        windows->showChatWindow(&state, &auth, &chat);
        KeyablePanel *panel = windows->chatPanel();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(panel));
        return panel;
    }
    // Waits for the resize to end and for the X server to report the frame.
    QRect settle()
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !windows->isAnimating(); }, 3000));
        const QRect target = windows->targetFrame();
        // The X server reports the animation's frames late: wait until the last one has stuck.
        QElapsedTimer elapsed;
        elapsed.start();
        while (elapsed.elapsed() < 3000) {
            if (QTest::qWaitFor([&] { return windows->chatPanel()->geometry() == target; }, 500)) {
                QTest::qWait(150);
                if (windows->chatPanel()->geometry() == target)
                    break;
            }
        }
        return windows->chatPanel()->geometry();
    }
    void placeAt(const QRect &frame)
    {
        windows->chatPanel()->setGeometry(frame);
        EXPECT_TRUE(QTest::qWaitFor([&] { return windows->chatPanel()->geometry() == frame; }, 1000));
    }

    AppState state;
    FakeAuth auth;
    FakeChat chat;
    std::unique_ptr<WindowManager> windows = std::make_unique<WindowManager>(&auth);
};
} // namespace

TEST_F(Panel, FirstShowIsCentredAt600By720AndLaterShowsDoNotMoveIt)
{
    KeyablePanel *panel = show();
    EXPECT_EQ(panel->size(), QSize(600, 720));
    const QRect area = panel->screen()->availableGeometry();
    EXPECT_LE((panel->geometry().center() - area.center()).manhattanLength(), 2);
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(windows->isWindowVisible());

    placeAt(QRect(100, 80, 600, 720));
    windows->hideWindow();
    EXPECT_FALSE(panel->isVisible());
    windows->showChatWindow(&state, &auth, &chat);
    EXPECT_EQ(windows->chatPanel(), panel) << "the panel is never rebuilt";
    EXPECT_EQ(panel->geometry().topLeft(), QPoint(100, 80));
}

TEST_F(Panel, ExpandAndCollapseKeepTheTopEdgeAndRestoreTheSize)
{
    show();
    placeAt(QRect(100, 100, 600, 500));

    // No remembered size: the width stays, the height becomes 720.
    windows->updatePanelSize(true);
    EXPECT_EQ(settle(), QRect(100, 100, 600, 720));
    EXPECT_EQ(windows->chatPanel()->minimumSize(), QSize(350, 300));
    EXPECT_EQ(windows->chatPanel()->maximumSize(), QSize(1200, 1200));

    placeAt(QRect(100, 100, 900, 640));
    windows->updatePanelSize(false);
    EXPECT_EQ(settle(), QRect(100, 100, 900, 56));
    EXPECT_EQ(windows->lastExpandedSize(), QSize(900, 640));
    EXPECT_EQ(windows->chatPanel()->minimumSize(), QSize(350, 56));
    EXPECT_EQ(windows->chatPanel()->maximumSize(), QSize(1200, 56));

    windows->updatePanelSize(true);
    EXPECT_EQ(settle(), QRect(100, 100, 900, 640));
}

TEST_F(Panel, CollapsedBarWidensWithinLimitsButKeepsItsHeight)
{
    show();
    windows->updatePanelSize(false);
    settle();
    const struct
    {
        QSize asked;
        QSize got;
    } cases[] = {{{700, 400}, {700, 56}}, {{1500, 56}, {1200, 56}}, {{200, 10}, {350, 56}}};
    for (const auto &c : cases) {
        windows->chatPanel()->resize(c.asked);
        (void)QTest::qWaitFor([&] { return windows->chatPanel()->size() == c.got; }, 1000);
        EXPECT_EQ(windows->chatPanel()->size(), c.got) << c.asked.width() << "x" << c.asked.height();
    }
}

TEST_F(Panel, AResizeDuringAnotherEndsAtTheLaterOnesTarget)
{
    show();
    placeAt(QRect(50, 60, 640, 600));
    windows->updatePanelSize(false);
    windows->updatePanelSize(true); // while the collapse still runs
    EXPECT_EQ(settle(), QRect(50, 60, 640, 600));
}

TEST_F(Panel, ExpandedStateChangesResizeThroughTheRootView)
{
    show();
    placeAt(QRect(100, 100, 600, 720));
    state.setIsExpanded(true);
    settle();
    state.setIsExpanded(false);
    EXPECT_EQ(settle().height(), 56);
    state.setIsExpanded(true);
    EXPECT_EQ(settle(), QRect(100, 100, 600, 720));
}

TEST_F(Panel, ToggleRestoresTheStateItWasHiddenIn)
{
    state.setIsExpanded(false);
    windows->toggleWindow(&state, &auth, &chat);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(windows->chatPanel()));
    EXPECT_TRUE(windows->isWindowVisible());
    windows->toggleWindow(&state, &auth, &chat);
    EXPECT_FALSE(windows->isWindowVisible());
    EXPECT_EQ(windows->wasExpandedWhenHidden(), false);

    state.setIsExpanded(true);
    std::optional<bool> expandedAtShow;
    QObject::connect(windows.get(), &WindowManager::isWindowVisibleChanged, [&] { expandedAtShow = state.isExpanded(); });
    windows->toggleWindow(&state, &auth, &chat);
    EXPECT_EQ(expandedAtShow, false) << "written back before the show";

    // A show that does not go through the toggle restores nothing.
    windows->hideWindow();
    state.setIsExpanded(true);
    windows->showChatWindow(&state, &auth, &chat);
    EXPECT_TRUE(state.isExpanded());
}

TEST_F(Panel, SessionEstablishedBringsThePanelBackOnlyAfterAShow)
{
    Q_EMIT auth.sessionEstablished();
    QTest::qWait(100);
    EXPECT_EQ(windows->chatPanel(), nullptr);

    show();
    windows->hideWindow();
    Q_EMIT auth.sessionEstablished();
    EXPECT_FALSE(windows->isWindowVisible()) << "shown shortly after the notification, not inside it";
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows->isWindowVisible(); }, 2000));
    EXPECT_TRUE(windows->chatPanel()->isVisible());
}

TEST_F(Panel, OneSettingsWindowAtATime)
{
    windows->showUnifiedSettings(&state, &auth, &chat, nullptr);
    QWidget *first = windows->unifiedSettingsWindow();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
    EXPECT_EQ(first->windowTitle(), QStringLiteral("My ZOQ"));
    EXPECT_EQ(first->size(), QSize(800, 560));
    EXPECT_EQ(first->minimumSize(), first->maximumSize()) << "cannot be resized";
    ASSERT_NE(first->findChild<UnifiedSettingsView *>(), nullptr);

    windows->showUnifiedSettings(&state, &auth, &chat, nullptr);
    EXPECT_EQ(windows->unifiedSettingsWindow(), first);
    int settingsWindows = 0;
    for (QWidget *w : QApplication::topLevelWidgets())
        settingsWindows += w->windowTitle() == QStringLiteral("My ZOQ") && w->isVisible();
    EXPECT_EQ(settingsWindows, 1);

    first->findChild<UnifiedSettingsView *>()->setSelectedTab(SettingsTab::scheduled);
    first->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows->unifiedSettingsWindow() == nullptr; }, 2000));
    windows->showUnifiedSettings(&state, &auth, &chat, nullptr);
    QWidget *second = windows->unifiedSettingsWindow();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->findChild<UnifiedSettingsView *>()->selectedTab(), SettingsTab::general);
    EXPECT_NE(qobject_cast<CyberGeneralView *>(second->findChild<UnifiedSettingsView *>()->currentPane()), nullptr)
        << "a new window starts on General whichever tab the last one showed";
}
