/*
 * Runs the floating panel and the settings window on a live X display and compares the frames,
 * focus, stacking and stored sizes they end up with. The fixture holds one window manager plus the
 * state and fakes passed to it, and most tests follow one path: show the panel, put it at a known
 * frame, trigger a change, then compare the frame once it has come to rest. Because resizes are
 * animated and the server answers late, results are polled with a time limit instead of being read
 * at once. Pointer input is mostly synthesised and sent straight to a widget; the last test moves
 * the real pointer instead. Tests that loop over cases replace the manager but keep the same state
 * object, so they set the expanded flag again for each case.
 */
#include "models/AppState.h"
#include "views/panel/WindowManager.h"
#include "views/panel/ChatWindow.h"
#include "views/settings/CyberGeneralView.h"
#include "views/panel/ExpandedChatView.h"
#include "views/panel/GoodMorningView.h"
#include "views/settings/UnifiedSettingsView.h"

#include "../shell/Fakes.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

using shelltest::FakeAuth;
using shelltest::FakeChat;

namespace {
// The manager is declared last because it is built from the address of auth, which has to exist by
// then.
class Panel : public testsupport::HomeTest
{
protected:
    void TearDown() override
    {
        // Destroys the manager while state, auth and chat, whose addresses it has been handed, are
        // still alive, and ahead of the base class's own teardown.
        windows.reset();
        HomeTest::TearDown();
    }
    // Uses EXPECT, not ASSERT, because the fatal macros need a function returning void. A failed
    // wait is therefore recorded and the test goes on with the returned pointer.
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
        // Read once, after the animation has ended. The loop below compares against this fixed
        // value, so a target that changes during the wait is not picked up.
        const QRect target = windows->targetFrame();
        // The X server reports the animation's frames late: wait until the last one has stuck.
        QElapsedTimer elapsed;
        elapsed.start();
        // The limit is checked only between passes, and a pass can take 500 ms plus 150 ms, so the
        // loop may overrun it. Running out of time records no failure here: the last geometry is
        // returned and the caller's comparison reports it.
        while (elapsed.elapsed() < 3000) {
            if (QTest::qWaitFor([&] { return windows->chatPanel()->geometry() == target; }, 500)) {
                // A first match can be undone by an older frame that is reported afterwards. If
                // the geometry has changed after this pause, the outer loop starts waiting again.
                QTest::qWait(150);
                if (windows->chatPanel()->geometry() == target)
                    break;
            }
        }
        return windows->chatPanel()->geometry();
    }
    // Sets the frame on the widget itself, not through the manager, which stands in for a size or
    // position chosen by hand. Qt clamps a geometry to the widget's minimum and maximum size, so
    // the frame has to suit the current expanded or collapsed limits or the wait fails.
    void placeAt(const QRect &frame)
    {
        windows->chatPanel()->setGeometry(frame);
        EXPECT_TRUE(QTest::qWaitFor([&] { return windows->chatPanel()->geometry() == frame; }, 1000));
    }

    AppState state;
    FakeAuth auth;
    FakeChat chat;
    // Held by pointer so that it can be destroyed early and replaced within a test. After a
    // replacement the panel has to be fetched again.
    std::unique_ptr<WindowManager> windows = std::make_unique<WindowManager>(&auth);
};
} // namespace

TEST_F(Panel, FirstShowIsCentredAt600By720AndLaterShowsDoNotMoveIt)
{
    KeyablePanel *panel = show();
    EXPECT_EQ(panel->size(), QSize(600, 720));
    const QRect area = panel->screen()->availableGeometry();
    // Integer rounding can shift the centres by a pixel in each direction. In an area from y 27 to
    // 1079 the centre is 553, while a 720 high frame placed by halving the gap starts at 193 and
    // has its centre at 552.
    EXPECT_LE((panel->geometry().center() - area.center()).manhattanLength(), 2);
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(windows->isWindowVisible());

    // A spot away from the centre, so that a second show which centred the panel again would be
    // noticed.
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
    // No larger than the screen's available area either.
    EXPECT_EQ(windows->chatPanel()->maximumSize(), QSize(1200, 1200).boundedTo(windows->availableArea().size()));

    // Neither the default 720 height nor the 600 width used so far, so the final expand can only
    // match if this very size was stored by the collapse.
    placeAt(QRect(100, 100, 900, 640));
    windows->updatePanelSize(false);
    EXPECT_EQ(settle(), QRect(100, 100, 900, 56));
    EXPECT_EQ(windows->lastExpandedSize(), QSize(900, 640));
    EXPECT_EQ(windows->chatPanel()->minimumSize(), QSize(350, 56));
    // Minimum and maximum height are both 56, which fixes the bar's height while its width may
    // still vary from 350 to 1200.
    EXPECT_EQ(windows->chatPanel()->maximumSize(), QSize(1200, 56));

    windows->updatePanelSize(true);
    EXPECT_EQ(settle(), QRect(100, 100, 900, 640));
}

TEST_F(Panel, CollapsedBarWidensWithinLimitsButKeepsItsHeight)
{
    show();
    windows->updatePanelSize(false);
    settle();
    // Pairs a requested size with the one the panel should end at. The height is 56 whatever was
    // asked, and the width is held between 350 and 1200: 1500 ends at 1200, 200 ends at 350.
    const struct
    {
        QSize asked;
        QSize got;
    } cases[] = {{{700, 400}, {700, 56}}, {{1500, 56}, {1200, 56}}, {{200, 10}, {350, 56}}};
    for (const auto &c : cases) {
        // The result of the wait that follows is dropped on purpose, since the comparison after it
        // fails anyway if the size never arrives and then names the requested size.
        windows->chatPanel()->resize(c.asked);
        (void)QTest::qWaitFor([&] { return windows->chatPanel()->size() == c.got; }, 1000);
        EXPECT_EQ(windows->chatPanel()->size(), c.got) << c.asked.width() << "x" << c.asked.height();
    }
}

TEST_F(Panel, AResizeDuringAnotherEndsAtTheLaterOnesTarget)
{
    show();
    placeAt(QRect(50, 60, 640, 600));
    // The second call comes without any event processing in between. It has to return to the 640
    // by 600 from before the collapse; a size taken from a frame halfway through the shrinking
    // would show up in the comparison.
    windows->updatePanelSize(false);
    windows->updatePanelSize(true); // while the collapse still runs
    EXPECT_EQ(settle(), QRect(50, 60, 640, 600));
}

TEST_F(Panel, ExpandedStateChangesResizeThroughTheRootView)
{
    show();
    placeAt(QRect(100, 100, 600, 720));
    // The frame after this step is not compared. It makes sure that the following switch to false
    // is a real change and starts from a panel at rest.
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

    // Changed while the panel is hidden, so the value at the time of hiding (false) and the
    // current one (true) differ and the test can tell which of them wins.
    state.setIsExpanded(true);
    // Stays empty if the signal never fires, so the comparison with false then fails instead of
    // passing by accident.
    std::optional<bool> expandedAtShow;
    QObject::connect(windows.get(), &WindowManager::isWindowVisibleChanged, [&] { expandedAtShow = state.isExpanded(); });
    windows->toggleWindow(&state, &auth, &chat);
    EXPECT_EQ(expandedAtShow, false) << "written back before the show";

    // A show that does not go through the toggle restores nothing.
    windows->hideWindow();
    // Set to the opposite of what the last hide saw. If a plain show restored the old value, the
    // flag would be false again afterwards.
    state.setIsExpanded(true);
    windows->showChatWindow(&state, &auth, &chat);
    EXPECT_TRUE(state.isExpanded());
}

TEST_F(Panel, SessionEstablishedBringsThePanelBackOnlyAfterAShow)
{
    Q_EMIT auth.sessionEstablished();
    // That nothing appeared means something only after events have been processed for a while,
    // because the panel is brought back with a delay.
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
    // Counts by title over all top-level widgets, so a second window that the manager does not
    // report would be found too. Hidden widgets are left out, and each match adds 1 because the
    // bool converts to an int.
    for (QWidget *w : QApplication::topLevelWidgets())
        settingsWindows += w->windowTitle() == QStringLiteral("My ZOQ") && w->isVisible();
    EXPECT_EQ(settingsWindows, 1);

    // Moves away from General first; otherwise the check on the second window could not tell a
    // fresh start from a remembered tab.
    first->findChild<UnifiedSettingsView *>()->setSelectedTab(SettingsTab::scheduled);
    first->close();
    // The manager lets go of a closed window only after some event processing. From here on the
    // pointer in first may dangle, so the later checks use second alone and do not compare the
    // two.
    ASSERT_TRUE(QTest::qWaitFor([&] { return windows->unifiedSettingsWindow() == nullptr; }, 2000));
    windows->showUnifiedSettings(&state, &auth, &chat, nullptr);
    QWidget *second = windows->unifiedSettingsWindow();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->findChild<UnifiedSettingsView *>()->selectedTab(), SettingsTab::general);
    EXPECT_NE(qobject_cast<CyberGeneralView *>(second->findChild<UnifiedSettingsView *>()->currentPane()), nullptr)
        << "a new window starts on General whichever tab the last one showed";
}

namespace {
// The top-level windows in the X server's stacking order, bottom first (xwininfo lists the
// top one first).
QList<WId> stackingOrder()
{
    // Runs xwininfo on the root window's children. If the tool does not start or finish within
    // five seconds the list is empty, which callers have to treat as no answer and not as an
    // order.
    QProcess xwininfo;
    xwininfo.start(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-children")});
    if (!xwininfo.waitForFinished(5000))
        return {};
    QList<WId> order;
    // Matches only lines whose first word is an indented hexadecimal id. A heading that has its id
    // further along, such as "Root window id: 0x50", is passed over.
    static const QRegularExpression id(QStringLiteral("^\\s+(0x[0-9a-f]+)\\s"));
    for (const QString &line : QString::fromUtf8(xwininfo.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = id.match(line);
        if (match.hasMatch())
            order.prepend(match.captured(1).toULongLong(nullptr, 16));
    }
    return order;
}

// Builds the move by hand so that the caller states which buttons are held, independent of any
// press sent before. The event's own button is NoButton, as a move is not caused by one. The
// global position is worked out from where the widget is at the time of the call, and delivery is
// synchronous.
void sendMove(QWidget *widget, QPoint local, Qt::MouseButtons buttons)
{
    QMouseEvent move(QEvent::MouseMove, QPointF(local), QPointF(widget->mapToGlobal(local)), Qt::NoButton, buttons,
                     Qt::NoModifier);
    QApplication::sendEvent(widget, &move);
}
} // namespace

TEST_F(Panel, SettingsWindowOpensAboveThePanelWithTheFocus)
{
    // The stored flag, the sign-in, the running backend and the expanded state are all in place
    // before the first show. The assertion on showsHomeScreen() further down confirms that
    // together they lead to the screen that holds the button.
    QSettings(QStringLiteral("ZOQ"), QStringLiteral("ZOQ")).setValue(QStringLiteral("zoq_onboarding_completed"), true);
    auth.signIn(QStringLiteral("t"));
    chat.setIsBackendRunning(true);
    state.setIsExpanded(true);
    KeyablePanel *panel = show();
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));

    // Opened the way the home screen's CUSTOMIZE opens it, then again once it was closed.
    auto *expanded = panel->findChild<ExpandedChatView *>();
    ASSERT_NE(expanded, nullptr);
    ASSERT_TRUE(expanded->showsHomeScreen());
    auto *customize = expanded->homeScreen()->findChild<homescreen::CustomizeButton *>();
    ASSERT_NE(customize, nullptr);
    // The second round covers a window created after an earlier one was closed, which has to come
    // up on top and active just like the first.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        customize->click();
        QWidget *settings = windows->unifiedSettingsWindow();
        ASSERT_NE(settings, nullptr);

        ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
        EXPECT_EQ(QApplication::activeWindow(), settings);
        EXPECT_TRUE(settings->windowFlags().testFlag(Qt::WindowStaysOnTopHint))
            << "the panel floats above normal windows; so must the window opened from it";
        const QList<WId> order = stackingOrder();
        // Both ids have to be present before their positions are compared. indexOf() gives -1 for
        // a missing entry, so an absent panel would otherwise count as lying below the settings
        // window.
        ASSERT_TRUE(order.contains(panel->winId()));
        ASSERT_TRUE(order.contains(settings->winId()));
        EXPECT_GT(order.indexOf(settings->winId()), order.indexOf(panel->winId()));
        // The order is read the right way round: raising the panel puts it on top.
        panel->raise();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                // The order is fetched anew on each poll because raising takes effect in the
                // server later. An empty answer gives -1 for both windows, which is not greater,
                // so the polling simply continues.
                const QList<WId> now = stackingOrder();
                return now.indexOf(panel->winId()) > now.indexOf(settings->winId());
            },
            2000));
        settings->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return windows->unifiedSettingsWindow() == nullptr; }, 2000));
        // Gives the focus back to the panel, so the next round starts from the same situation as
        // the first.
        panel->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    }
}

TEST_F(Panel, EscapeHidesThePanelAndEscapeOrCtrlWCloseTheSettingsWindow)
{
    KeyablePanel *panel = show();
    panel->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    // Keys go to the focused widget, as real ones would, so a child that swallowed Escape would
    // make the test fail. With no focused widget the window itself gets them.
    QWidget *focus = QApplication::focusWidget() ? QApplication::focusWidget() : panel;
    QTest::keyClick(focus, Qt::Key_Escape);
    // Checked without waiting, so the hide has to happen while the key event is being handled.
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(windows->isWindowVisible());

    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        SCOPED_TRACE(keys.toString().toStdString());
        windows->showUnifiedSettings(&state, &auth, &chat, nullptr);
        QWidget *settings = windows->unifiedSettingsWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(settings));
        // Looked up again in each round, since the focus now belongs to the newly opened settings
        // window.
        QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : settings;
        QTest::keySequence(target, keys);
        EXPECT_TRUE(QTest::qWaitFor([&] { return windows->unifiedSettingsWindow() == nullptr; }, 2000));
    }
}

TEST_F(Panel, EdgesResizeWithinTheLimitsAndCollapsingRemembersTheSize)
{
    KeyablePanel *panel = show();
    windows->updatePanelSize(true);
    settle();
    placeAt(QRect(300, 200, 600, 720));
    // Finds a grip by its object name and its edge flags, which have to match exactly. The
    // bottom-right corner carries 8 | 4 = 12, so it is not returned for the bottom edge (8) or the
    // right edge (4) alone. Gives null if no grip fits.
    auto grip = [&](Qt::Edges edges) -> QWidget * {
        for (QWidget *child : panel->findChildren<QWidget *>(QStringLiteral("panelEdgeGrip")))
            if (child->property("edges").toInt() == static_cast<int>(edges))
                return child;
        return nullptr;
    };
    // Each drag starts from 600 by 720 at (300, 200); the opposite edges stay put.
    const struct
    {
        const char *name;
        Qt::Edges edges;
        QPoint by;
        // At a limit the opposite edge must still hold. Dragging the left edge 400 to the right
        // would leave 200 of 600, so the width stops at 350; the right side stays at 300 + 600 =
        // 900, which puts x at 900 - 350 = 550.
        QRect expected;
    } cases[] = {
        {"right_wider", Qt::RightEdge, {100, 0}, {300, 200, 700, 720}},
        {"right_past_maximum", Qt::RightEdge, {900, 0}, {300, 200, 1200, 720}},
        {"left_past_minimum", Qt::LeftEdge, {400, 0}, {550, 200, 350, 720}},
        {"bottom_past_minimum", Qt::BottomEdge, {0, -600}, {300, 200, 600, 300}},
        {"top_taller", Qt::TopEdge, {0, -100}, {300, 100, 600, 820}},
        {"corner_both", Qt::BottomEdge | Qt::RightEdge, {-50, 40}, {300, 200, 550, 760}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous case, so the drags do not add up and a failed one does not spoil the
        // next.
        placeAt(QRect(300, 200, 600, 720));
        QWidget *strip = grip(c.edges);
        ASSERT_NE(strip, nullptr);
        ASSERT_TRUE(strip->isVisible());
        const QPoint start = strip->rect().center();
        QTest::mousePress(strip, Qt::LeftButton, {}, start);
        sendMove(strip, start + c.by, Qt::LeftButton);
        QTest::mouseRelease(strip, Qt::LeftButton, {}, start + c.by);
        EXPECT_TRUE(QTest::qWaitFor([&] { return panel->geometry() == c.expected; }, 1000)) << panel->geometry().x() << ","
                                                                                            << panel->geometry().y() << " "
                                                                                            << panel->width() << "x"
                                                                                            << panel->height();
    }

    // A size chosen by hand comes back after a collapse; the bar itself has no height to drag.
    placeAt(QRect(300, 200, 760, 540));
    windows->updatePanelSize(false);
    settle();
    EXPECT_FALSE(grip(Qt::BottomEdge)->isVisible());
    // The bar can still be made wider by hand, so its side grip remains while the bottom one goes.
    EXPECT_TRUE(grip(Qt::RightEdge)->isVisible());
    windows->updatePanelSize(true);
    EXPECT_EQ(settle(), QRect(300, 200, 760, 540));
}

TEST_F(Panel, DragMovesOnlyWhileTheButtonIsHeld)
{
    KeyablePanel *panel = show();
    placeAt(QRect(200, 200, 600, 720));
    const QPoint at(300, 10);

    // A quick click: nothing follows the pointer afterwards.
    QTest::mouseClick(panel, Qt::LeftButton, {}, at);
    EXPECT_FALSE(panel->isDragging());
    sendMove(panel, at + QPoint(80, 60), Qt::NoButton);
    // Leaves time for a wrongly started move to reach the window before its position is read.
    QTest::qWait(100);
    EXPECT_EQ(panel->pos(), QPoint(200, 200));

    // A press and a move drag the panel along.
    QTest::mousePress(panel, Qt::LeftButton, {}, at);
    sendMove(panel, at + QPoint(40, 30), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->pos() == QPoint(240, 230); }, 1000));

    // The release got lost: moves without the button leave the panel where it was, and the next
    // press drags from where it happens, without a jump.
    sendMove(panel, panel->mapFromGlobal(QPoint(600, 500)), Qt::NoButton);
    sendMove(panel, panel->mapFromGlobal(QPoint(700, 600)), Qt::NoButton);
    QTest::qWait(100);
    EXPECT_EQ(panel->pos(), QPoint(240, 230));
    // The press at (50, 50) and the move to (60, 50) differ by 10, which takes x from 240 to 250.
    // With the earlier grab point (300, 10) still in use, the pointer at global (300, 280) would
    // put the panel at (0, 270).
    QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(50, 50));
    sendMove(panel, QPoint(60, 50), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->pos() == QPoint(250, 230); }, 1000)) << panel->pos().x();
    QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_FALSE(panel->isDragging());
}

namespace {
// One screen to try: its size in physical pixels, the factor that divides it into logical ones,
// and the expanded size stored beforehand, empty for none.
struct Placement
{
    QSize screen;
    int scale;
    std::optional<QSize> remembered;
};
} // namespace

TEST_F(Panel, TheFrameStaysWithinTheAvailableAreaOnShowExpandResizeAndScreenChanges)
{
    // Logical areas of common screens at scale 1 and 2, less a 27 px top bar, against sizes
    // remembered from a larger screen.
    std::vector<Placement> cases;
    // Four screens, two scales and three remembered sizes make 24 cases. For 3840 by 2160 at scale
    // 2 the area below becomes 1920 by 1053, starting at y 27.
    for (QSize screen : {QSize(1920, 1080), QSize(1366, 768), QSize(3840, 2160), QSize(1280, 800)})
        for (int scale : {1, 2})
            for (std::optional<QSize> remembered : {std::optional<QSize>(), std::optional<QSize>(QSize(900, 640)),
                                                   std::optional<QSize>(QSize(1200, 1200))})
                cases.push_back({screen, scale, remembered});
    for (const Placement &c : cases) {
        const QRect area(0, 27, c.screen.width() / c.scale, c.screen.height() / c.scale - 27);
        const std::string name = std::to_string(c.screen.width()) + "x" + std::to_string(c.screen.height()) + "@"
            + std::to_string(c.scale) + " remembered "
            + (c.remembered ? std::to_string(c.remembered->width()) + "x" + std::to_string(c.remembered->height()) : "none");
        SCOPED_TRACE(name);
        // A new manager for each case, so no frame or remembered size carries over. The area is
        // set before the first show, because that show already has to place the panel within it.
        windows = std::make_unique<WindowManager>(&auth);
        windows->setAvailableAreaForTesting(area);
        state.setIsExpanded(false);
        // Waits for the panel to rest before checking, and labels a failure with the step it
        // followed. It reaches the manager through the fixture, so it works on the one just
        // created.
        auto inside = [&](const char *when) {
            const QRect frame = settle();
            EXPECT_TRUE(area.contains(frame)) << when << ": " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                              << frame.height();
        };
        KeyablePanel *panel = show();
        inside("shown");
        // Set after the show and before the first expand, which is the step that makes use of it.
        // An empty value stands for a panel that was never expanded.
        windows->setLastExpandedSizeForTesting(c.remembered);
        windows->updatePanelSize(true);
        inside("expanded");
        windows->updatePanelSize(false);
        inside("collapsed");
        // With a remembered size, the collapse must leave it as it was even if the screen forced a
        // smaller frame: 1200 by 1200 stays stored on a 1280 by 800 screen. With none, the right
        // side is built from the stored value itself, so the check only requires that the collapse
        // stored some size.
        EXPECT_EQ(windows->lastExpandedSize(), c.remembered.value_or(windows->lastExpandedSize().value_or(QSize())))
            << "a cut size is not remembered over the one before it";
        windows->updatePanelSize(true);
        inside("expanded again");

        // Dragged past the bottom-right corner: the edges stop at the area's.
        QWidget *corner = nullptr;
        for (QWidget *grip : panel->findChildren<QWidget *>(QStringLiteral("panelEdgeGrip")))
            if (grip->property("edges").toInt() == int(Qt::BottomEdge | Qt::RightEdge))
                corner = grip;
        ASSERT_NE(corner, nullptr);
        const QPoint start = corner->rect().center();
        QTest::mousePress(corner, Qt::LeftButton, {}, start);
        sendMove(corner, start + QPoint(3000, 3000), Qt::LeftButton);
        QTest::mouseRelease(corner, Qt::LeftButton, {}, start + QPoint(3000, 3000));
        inside("resized");

        // Dragged by its background far past the top-left corner: it stops at the area's.
        const QPoint grab(panel->width() / 2, 20);
        QTest::mousePress(panel, Qt::LeftButton, {}, grab);
        sendMove(panel, grab - QPoint(5000, 5000), Qt::LeftButton);
        QTest::mouseRelease(panel, Qt::LeftButton, {}, grab - QPoint(5000, 5000));
        inside("dragged");

        // The screen shrinks to half (a scale change), then the panel is hidden and shown.
        const QRect smaller(area.x(), area.y(), area.width() / 2, area.height() / 2);
        windows->setAvailableAreaForTesting(smaller);
        const QRect frame = settle();
        // The halved area can be smaller than the usual 350 by 300 minimum. For 1366 by 768 at
        // scale 2 the area is 683 by 357 and its half 341 by 178, so the frame has to go below
        // that minimum to fit.
        EXPECT_TRUE(smaller.contains(frame)) << frame.width() << "x" << frame.height();
        windows->setAvailableAreaForTesting(area);
        windows->hideWindow();
        windows->showChatWindow(&state, &auth, &chat);
        inside("shown again");
    }
}

namespace {
// Real pointer input through the X server (which knows the window's shape), by xdotool.
bool xdotool(const QStringList &arguments)
{
    // True only if the tool ran to its end within five seconds and reported success. A tool that
    // cannot be started counts as a failure as well.
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    return tool.waitForFinished(5000) && tool.exitCode() == 0;
}
} // namespace

TEST_F(Panel, CornersResizeFromTheCornerItselfWithAndWithoutACompositor)
{
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        GTEST_SKIP() << "xdotool comes from the test packages";
    // Without a compositor the window is shaped to its rounded outline: a press anywhere on the
    // drawn curve, also near its ends (2 px from one edge, 10 from the other), resizes both
    // ways. With one, the corner's square is the window's to its last pixel.
    const struct
    {
        const char *name;
        bool translucent;
        Qt::Edges corner;
        QPoint inset;
        QPoint by;
        QRect expected;
    } cases[] = {
        {"shaped_bottom_right_curve_end", false, Qt::BottomEdge | Qt::RightEdge, {10, 2}, {40, 30}, {300, 200, 640, 750}},
        {"shaped_top_left_curve_end", false, Qt::TopEdge | Qt::LeftEdge, {2, 10}, {-40, -30}, {260, 170, 640, 750}},
        {"shaped_top_left_diagonal", false, Qt::TopEdge | Qt::LeftEdge, {4, 4}, {-40, -30}, {260, 170, 640, 750}},
        {"translucent_bottom_right", true, Qt::BottomEdge | Qt::RightEdge, {0, 0}, {40, 30}, {300, 200, 640, 750}},
        {"translucent_top_left", true, Qt::TopEdge | Qt::LeftEdge, {0, 0}, {-40, -30}, {260, 170, 640, 750}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the manager and its panel are created, so the panel is built in the wanted
        // mode. The setting is static and would outlast the test, which is why it is cleared at
        // the end.
        ChatWindow::setTranslucentPanelForTesting(c.translucent);
        windows = std::make_unique<WindowManager>(&auth);
        state.setIsExpanded(true);
        KeyablePanel *panel = show();
        windows->updatePanelSize(true);
        settle();
        placeAt(QRect(300, 200, 600, 720));
        // Real pointer input is matched against the window as the server knows it, so the server
        // gets time to catch up with the new frame and outline first.
        QTest::qWait(200);
        const QRect frame = panel->geometry();

        // The inset counts inwards from the corner. QRect::bottomRight() is the last pixel inside
        // the frame, here (899, 919), so an inset of (10, 2) presses at (889, 917). Only these two
        // corners occur in the table, hence the single test for the left edge.
        const QPoint at = c.corner & Qt::LeftEdge ? frame.topLeft() + c.inset : frame.bottomRight() - c.inset;
        ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y())}));
        ASSERT_TRUE(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
        const QPoint to = at + c.by;
        ASSERT_TRUE(xdotool({QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())}));
        ASSERT_TRUE(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
        // Dragging the bottom-right corner by (40, 30) grows 600 by 720 to 640 by 750 in place.
        // From the top left, (-40, -30) gives the same size and moves the origin to (260, 170).
        EXPECT_TRUE(QTest::qWaitFor([&] { return panel->geometry() == c.expected; }, 2000))
            << panel->geometry().x() << "," << panel->geometry().y() << " " << panel->width() << "x" << panel->height();
    }
    // An empty value removes the override, so tests that run later in this process are not tied to
    // the last case's mode.
    ChatWindow::setTranslucentPanelForTesting(std::nullopt);
}
