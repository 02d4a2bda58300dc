/*
 * Checks the tray menu against real state, window and chat objects: which entries are visible or
 * enabled, what the theme marks and status dot show, and what triggering an entry does. The
 * fixture wires one MenuBarView to a fake sign-in service, a chat service and a window manager,
 * and its helpers turn the menu into strings and pixel colours that tests can compare. Tests
 * change the shared objects directly and expect the menu to follow, or trigger actions and look at
 * the objects. The gateway state is shared by the whole process, so teardown puts it back to
 * stopped.
 */
#include "app/MenuBarView.h"
#include "models/AppState.h"
#include "services/OpenClawService.h"
#include "services/UpdaterService.h"
#include "views/panel/WindowManager.h"

#include "Fakes.h"
#include "support/LocalHttpServer.h"
#include "support/TempHome.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using shelltest::FakeAuth;
using shelltest::FakeChat;
using testsupport::LocalHttpServer;

namespace {
class Menu : public testsupport::HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        windows = std::make_unique<WindowManager>(&auth);
        // The menu gets raw pointers to the other members, so the window manager must exist before
        // it and, in TearDown(), go after it.
        menu = std::make_unique<MenuBarView>(&state, &auth, &chat, windows.get(), &updater);
    }
    void TearDown() override
    {
        menu.reset();
        windows.reset();
        OpenClawService::shared().setStateForTesting(false, 18790, QString());
        HomeTest::TearDown();
    }

    // The entries a user sees, in order; separators as "---", the status row as "status:<text>".
    QStringList visibleEntries() const
    {
        QStringList entries;
        for (QAction *action : menu->menu()->actions()) {
            if (!action->isVisible())
                continue;
            // The status row is recognised by its pointer, not its text, so a row without an
            // e-mail address still shows up as "status:".
            if (action->isSeparator())
                entries << QStringLiteral("---");
            else if (action == menu->statusAction())
                entries << QStringLiteral("status:") + action->text();
            else
                entries << action->text();
        }
        return entries;
    }

    QColor dotColour(QIcon::Mode mode = QIcon::Normal) const
    {
        const QImage image = menu->statusAction()->icon().pixmap(QSize(16, 16), mode).toImage();
        // The centre is taken from the image's real size, since a pixmap for a high-density screen
        // can be larger than the 16 by 16 asked for; at 16 it is pixel (8, 8).
        return image.pixelColor(image.width() / 2, image.height() / 2);
    }

    // Whether the status row, as the open menu draws it, holds a dot of the colour.
    bool rowShows(const QColor &colour) const
    {
        QMenu *shown = menu->menu();
        // popup() lays the menu out and returns at once, where exec() would block; the row's
        // geometry is read while the menu is open.
        shown->popup(QPoint(0, 0));
        const QRect row = shown->actionGeometry(menu->statusAction());
        const QImage image = shown->grab(row).toImage();
        shown->hide();
        int matching = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // A pixel matches when its three channel differences add up to less than 30: 10,
                // 10 and 9 make 29 and count, 10 each make 30 and do not. The comparison yields 0
                // or 1, which is added to the tally.
                matching += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green())
                        + std::abs(c.blue() - colour.blue()) < 30;
            }
        // Eight pixels are required so that a few stray ones, such as smoothed text edges, do not
        // pass for a dot.
        return matching >= 8;
    }

    AppState state;
    FakeAuth auth;
    FakeChat chat;
    UpdaterService updater{std::nullopt};
    std::unique_ptr<WindowManager> windows;
    std::unique_ptr<MenuBarView> menu;
};
} // namespace

TEST_F(Menu, EntriesFollowTheSignInState)
{
    // The whole list is compared, so a separator left visible beside hidden entries would fail as
    // an extra "---".
    EXPECT_EQ(visibleEntries(), (QStringList{"Show Chat", "---", "Sign In", "---", "Quit ZOQ"}));

    auth.signIn(QStringLiteral("t"), QStringLiteral("ada@example.com"));
    EXPECT_EQ(visibleEntries(), (QStringList{"Show Chat", "---", "Clear Chat", "My ZOQ", "Theme", "Check for Updates…", "---",
                                             "status:ada@example.com", "Sign Out", "---", "Quit ZOQ"}));
    // The last character must be the single ellipsis character; three full stops would give "."
    // here.
    EXPECT_EQ(menu->checkForUpdatesAction()->text().right(1), QStringLiteral("…"));

    // No e-mail address: the dot with empty text.
    auth.signIn(QStringLiteral("t2"), std::nullopt);
    EXPECT_TRUE(visibleEntries().contains(QStringLiteral("status:")));

    auth.signOutNow();
    EXPECT_EQ(visibleEntries(), (QStringList{"Show Chat", "---", "Sign In", "---", "Quit ZOQ"}));
}

TEST_F(Menu, WithoutAnAccountBackendTheMenuIsTheSignedInOneWithoutAccountEntries)
{
    auth.backendConfigured = false;
    // backendConfigured is a plain field that signals nothing when changed, so the menu has to be
    // told to look again.
    menu->refresh();
    EXPECT_EQ(visibleEntries(), (QStringList{"Show Chat", "---", "Clear Chat", "My ZOQ", "Theme", "Check for Updates…", "---",
                                             "status:", "---", "Quit ZOQ"}));
}

TEST_F(Menu, FirstEntryFollowsThePanel)
{
    // Opened through the window manager, not the menu, so the entry's text must follow the panel's
    // visibility and not its own clicks.
    windows->showChatWindow(&state, &auth, &chat);
    EXPECT_EQ(menu->showHideAction()->text(), QStringLiteral("Hide Chat"));
    menu->showHideAction()->trigger();
    EXPECT_FALSE(windows->isWindowVisible());
    EXPECT_EQ(menu->showHideAction()->text(), QStringLiteral("Show Chat"));
    menu->showHideAction()->trigger();
    EXPECT_TRUE(windows->isWindowVisible());
}

TEST_F(Menu, EveryEntryButUpdatesIsEnabledAndUpdatesNeedAFeed)
{
    auth.signIn(QStringLiteral("t"));
    for (QAction *action : {menu->showHideAction(), menu->clearChatAction(), menu->myZoqAction(), menu->themeAction(),
                            menu->signOutAction(), menu->quitAction()})
        EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
    EXPECT_FALSE(menu->statusAction()->isEnabled()) << "the status row carries no action";
    // The fixture's updater was built with std::nullopt for its feed; the second menu below
    // differs in having a feed URL, which alone must enable the entry.
    EXPECT_FALSE(menu->checkForUpdatesAction()->isEnabled());

    UpdaterService withFeed(QUrl(QStringLiteral("https://updates.example.com/appcast.xml")));
    MenuBarView other(&state, &auth, &chat, windows.get(), &withFeed);
    EXPECT_TRUE(other.checkForUpdatesAction()->isEnabled());
}

TEST_F(Menu, ThemeCheckFollowsTheState)
{
    auth.signIn(QStringLiteral("t"));
    const QList<QAction *> themes = menu->themeMenu()->actions();
    QStringList names;
    for (QAction *action : themes)
        names << action->text();
    EXPECT_EQ(names, (QStringList{"System", "Light", "Dark", "Midnight", "Cyber"}));

    // Collects all checked names, so two themes marked at once would fail as surely as the wrong
    // one.
    auto checked = [&] {
        QStringList on;
        for (QAction *action : themes)
            if (action->isChecked())
                on << action->text();
        return on;
    };
    EXPECT_EQ(checked(), QStringList{"Cyber"});
    // Index 3 is "Midnight" in the order checked above. This covers the way from menu to state;
    // setTheme() below covers the way back.
    themes.at(3)->trigger();
    EXPECT_EQ(state.theme(), AppTheme::midnight);
    EXPECT_EQ(checked(), QStringList{"Midnight"});
    state.setTheme(AppTheme::light);
    EXPECT_EQ(checked(), QStringList{"Light"});
}

TEST_F(Menu, StatusDotIsGreenOnlyWhileTheGatewayRuns)
{
    auth.signIn(QStringLiteral("t"));
    // The row is a disabled action: its disabled mode must keep the colour, not grey it.
    for (bool running : {false, true, false}) {
        SCOPED_TRACE(running ? "running" : "stopped");
        // No refresh() follows, so the menu must pick up the change by itself; going false, true,
        // false covers both the start and the stop.
        OpenClawService::shared().setStateForTesting(running, 18790, QStringLiteral("tok"));
        const QColor expected = running ? MenuBarView::runningColor() : MenuBarView::stoppedColor();
        const QColor other = running ? MenuBarView::stoppedColor() : MenuBarView::runningColor();
        EXPECT_FALSE(menu->statusAction()->isEnabled());
        EXPECT_EQ(dotColour(), expected);
        EXPECT_EQ(dotColour(QIcon::Disabled), expected);
        // The icon can be right while the drawn row is not, as the style decides how a disabled
        // row is painted, so the row's own pixels are checked too, for the expected colour and
        // against the other.
        EXPECT_TRUE(rowShows(expected));
        EXPECT_FALSE(rowShows(other));
    }
}

TEST_F(Menu, ClearChatKeepsTheTypedTextAndSignOutClearsEverything)
{
    LocalHttpServer gateway;
    ASSERT_TRUE(gateway.listen());
    // Whatever is asked, the answer is a stream with one content piece, "ok", and then the end
    // mark, which lets a send finish.
    gateway.setHandler([](const LocalHttpServer::Request &) {
        return LocalHttpServer::Response::eventStream(
            {{0, "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"ok\"}}]}\n\ndata: [DONE]\n\n"}});
    });
    // The server's own port goes into the shared state, so that the chat service sends its request
    // there.
    OpenClawService::shared().setStateForTesting(true, gateway.port(), QStringLiteral("tok"));
    chat.setAppState(&state);
    auth.signIn(QStringLiteral("t"));
    windows->showChatWindow(&state, &auth, &chat);
    // A failed ASSERT in here returns from the lambda alone; the test body carries on with its
    // next line.
    auto fill = [&] {
        QSignalSpy finished(&chat, &ChatService::sendFinished);
        chat.sendMessage(QStringLiteral("hi"));
        ASSERT_TRUE(finished.wait(5000));
        // An even, non-empty history means the sent message was paired with a reply; a message
        // left unanswered would make the count odd.
        ASSERT_EQ(chat.conversationHistory().size() % 2, 0);
        ASSERT_FALSE(chat.conversationHistory().isEmpty());
        // Set once the send is over, so that nothing it does can alter them before the action
        // under test.
        state.setCurrentChatId(QStringLiteral("c1"));
        state.setInputText(QStringLiteral("draft"));
    };

    // Clear Chat empties the shown chat and the history the agent sees, not what is being typed.
    fill();
    menu->clearChatAction()->trigger();
    EXPECT_TRUE(state.messages().isEmpty());
    EXPECT_FALSE(state.currentChatId());
    EXPECT_TRUE(chat.conversationHistory().isEmpty());
    EXPECT_EQ(state.inputText(), "draft");
    EXPECT_TRUE(windows->isWindowVisible());

    // Clear Chat has emptied the messages and the history, so they are filled again to give the
    // sign-out something to remove.
    fill();
    menu->signOutAction()->trigger();
    EXPECT_TRUE(state.messages().isEmpty());
    EXPECT_TRUE(chat.conversationHistory().isEmpty());
    EXPECT_TRUE(state.inputText().isEmpty());
    EXPECT_FALSE(windows->isWindowVisible()) << "hidden at once, before the sign-out completes";
    // The session may end later than the trigger, so it is waited for, while the cleared state and
    // the hidden panel above are checked without running the event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !auth.session(); }, 2000));
}

TEST_F(Menu, QuitUsesTheQuitWorkAndControlQ)
{
    int quits = 0;
    // The callback stands in for the quit work, so triggering the entry raises a count and the
    // test process keeps running.
    menu->onQuit = [&] { ++quits; };
    EXPECT_EQ(menu->quitAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    menu->quitAction()->trigger();
    EXPECT_EQ(quits, 1);
}

TEST_F(Menu, MyZoqOpensOneSettingsWindow)
{
    auth.signIn(QStringLiteral("t"));
    menu->myZoqAction()->trigger();
    QWidget *first = windows->unifiedSettingsWindow();
    ASSERT_NE(first, nullptr);
    menu->myZoqAction()->trigger();
    // The same pointer after a second trigger shows that the existing window is reused, not joined
    // or replaced by another.
    EXPECT_EQ(windows->unifiedSettingsWindow(), first);
}
