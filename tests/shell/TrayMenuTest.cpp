// The tray menu's place: beside the icon on an XEmbed tray (Debian's trayer on the test's X
// server), left to the host under a StatusNotifierItem host (a stand-in watcher on the bus).
#include "app/MenuBarView.h"
#include "models/AppState.h"
#include "platform/ui/TrayIconPlace.h"
#include "services/UpdaterService.h"
#include "views/panel/WindowManager.h"

#include "Fakes.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>

using shelltest::FakeAuth;
using shelltest::FakeChat;

namespace {

struct PlaceCase
{
    const char *name;
    QRect icon;
    QSize menu;
    QPoint expected;
};
void PrintTo(const PlaceCase &c, std::ostream *os)
{
    *os << c.name;
}

class MenuPlace : public ::testing::TestWithParam<PlaceCase>
{
};

// A 1920x1080 screen whose top 32 pixels are the tray's panel.
TEST_P(MenuPlace, BesideTheIconAndOnScreen)
{
    const PlaceCase &c = GetParam();
    const QRect screen(0, 0, 1920, 1080);
    const QRect available(0, 32, 1920, 1048);
    const QPoint at = MenuBarView::menuPosition(c.icon, c.menu, screen, available);
    EXPECT_EQ(at, c.expected);
    EXPECT_TRUE(available.contains(QRect(at, c.menu))) << "off the available area";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MenuPlace,
    ::testing::Values(PlaceCase{"top_left_below", QRect(100, 4, 24, 24), QSize(200, 300), QPoint(100, 32)},
                      PlaceCase{"top_right_edge_right_aligned", QRect(1890, 4, 24, 24), QSize(200, 300), QPoint(1714, 32)},
                      PlaceCase{"bottom_panel_above", QRect(600, 1050, 24, 24), QSize(200, 300), QPoint(600, 750)},
                      PlaceCase{"too_tall_for_the_space_below_moves_up", QRect(600, 500, 24, 24), QSize(200, 800),
                                QPoint(600, 280)}),
    [](const auto &info) { return std::string(info.param.name); });

class Tray : public testsupport::HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        windows = std::make_unique<WindowManager>(&auth);
        view = std::make_unique<MenuBarView>(&state, &auth, &chat, windows.get(), &updater);
    }
    void TearDown() override
    {
        if (view)
            view->menu()->hide();
        icon.reset();
        view.reset();
        windows.reset();
        for (QProcess *p : {&host}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                p->waitForFinished(5000);
            }
        }
        HomeTest::TearDown();
    }
    void showIcon()
    {
        QPixmap pixmap(32, 32);
        pixmap.fill(Qt::darkGreen);
        icon = std::make_unique<QSystemTrayIcon>(QIcon(pixmap));
        view->attachTo(icon.get());
        icon->show();
    }

    AppState state;
    FakeAuth auth;
    FakeChat chat;
    UpdaterService updater{std::nullopt};
    std::unique_ptr<WindowManager> windows;
    std::unique_ptr<MenuBarView> view;
    std::unique_ptr<QSystemTrayIcon> icon;
    QProcess host;
};

TEST_F(Tray, XEmbedMenuOpensBesideTheIconWhereverThePointerIs)
{
    const QString trayer = QStandardPaths::findExecutable("trayer");
    if (trayer.isEmpty() || QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs trayer on an X server";
    // The tray host must be up before the first tray icon: Qt looks for one once per process.
    host.start(trayer, {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                        "--SetDockType", "true", "--SetPartialStrut", "true"});
    ASSERT_TRUE(host.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
    showIcon();
    std::optional<QRect> place;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        place = trayplace::xembedIconGeometry();
        return place && place->left() > 0;
    }, 10000)) << "the icon never docked";
    const QRect at = *place;
    // trayer sits at the top right.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_GT(at.center().x(), screen.center().x());
    EXPECT_LT(at.center().y(), 32);

    // The pointer far from the icon, as after a click on another program's window.
    QCursor::setPos(at.left() - 700, at.top() + 600);
    Q_EMIT icon->activated(QSystemTrayIcon::Trigger);
    QMenu *menu = view->menu();
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
    QTest::qWait(100);
    const QRect frame = menu->geometry();
    EXPECT_EQ(frame.top(), at.bottom() + 1) << "not just below the icon";
    EXPECT_TRUE(frame.left() <= at.right() && frame.right() >= at.left()) << "not beside the icon horizontally";
    EXPECT_TRUE(menu->screen()->availableGeometry().contains(frame));
}

TEST_F(Tray, StatusNotifierHostGetsTheExportedMenuAndAClickOpensNoneOfOurs)
{
    if (QGuiApplication::platformName() != "xcb" || !QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "needs an X server and a session bus";
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start("/usr/bin/python3", {ZOQ_SOURCE_DIR "/tests/shell/sni_watcher.py"});
    ASSERT_TRUE(host.waitForReadyRead(10000));
    ASSERT_EQ(host.readLine().trimmed(), "ready");
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());
    showIcon();

    QJsonObject seen;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        if (!host.canReadLine())
            return false;
        seen = QJsonDocument::fromJson(host.readLine()).object();
        return true;
    }, 15000)) << "the item never registered";
    ASSERT_FALSE(seen.contains("error")) << seen["error"].toString().toStdString();
    EXPECT_NE(seen["menu"].toString(), "/NO_DBUSMENU");
    QStringList labels;
    for (const QJsonValue &v : seen["labels"].toArray())
        labels << v.toString();
    EXPECT_TRUE(labels.contains("Show Chat")) << labels.join(", ").toStdString();
    EXPECT_TRUE(labels.contains("Quit ZOQ")) << labels.join(", ").toStdString();
    EXPECT_TRUE(icon->geometry().isEmpty()) << "a StatusNotifierItem has no known place";

    // The host's left click: the menu is the host's to show, ours stays closed.
    QCursor::setPos(300, 400);
    QDBusMessage activate = QDBusMessage::createMethodCall(seen["service"].toString(), "/StatusNotifierItem",
                                                           "org.kde.StatusNotifierItem", "Activate");
    activate << 10 << 10;
    QDBusPendingCallWatcher done(QDBusConnection::sessionBus().asyncCall(activate));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.isFinished(); }, 5000));
    EXPECT_FALSE(done.isError()) << done.error().message().toStdString();
    QTest::qWait(300);
    EXPECT_FALSE(view->menu()->isVisible()) << "the menu opened at the pointer";
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible() && qobject_cast<QMenu *>(w)) << "a menu window opened";
}

} // namespace
