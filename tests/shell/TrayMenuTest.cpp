// The tray menu's place: beside the icon on an XEmbed tray (Debian's trayer on the test's X
// server), left to the host under a StatusNotifierItem host (a stand-in watcher on the bus), to
// which the app exports its own item and menu.
#include "app/MenuBarView.h"
#include "models/AppState.h"
#include "platform/ui/DBusMenuExporter.h"
#include "platform/ui/StatusNotifierItem.h"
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
#include <QSignalSpy>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>

using shelltest::FakeAuth;
using shelltest::FakeChat;

namespace {

// One row of the placement table: the icon's rectangle and the menu's size go in, the menu's top
// left corner comes out. The name becomes the suffix of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct PlaceCase
{
    const char *name;
    QRect icon;
    QSize menu;
    QPoint expected;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PlaceCase. Without it a failure would print the raw bytes of the struct.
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
    // Checks the whole menu and not just its corner: in the right aligned case it covers x from
    // 1714 to 1913, inside the width of 1920.
    EXPECT_TRUE(available.contains(QRect(at, c.menu))) << "off the available area";
}

// How the numbers come about: the first icon ends at 28, inside the panel, so the menu is pushed
// down to 32. At 1890 a menu 200 wide would reach 2090, so its right edge goes to the icon's, 1890
// + 24 - 200 = 1714. Above the bottom icon it starts at 1050 - 300 = 750. The 800 high menu fits
// neither below 524 nor above 500, so it ends at the screen's bottom, 1080 - 800 = 280.
INSTANTIATE_TEST_SUITE_P(
    Cases, MenuPlace,
    ::testing::Values(PlaceCase{"top_left_below", QRect(100, 4, 24, 24), QSize(200, 300), QPoint(100, 32)},
                      PlaceCase{"top_right_edge_right_aligned", QRect(1890, 4, 24, 24), QSize(200, 300), QPoint(1714, 32)},
                      PlaceCase{"bottom_panel_above", QRect(600, 1050, 24, 24), QSize(200, 300), QPoint(600, 750)},
                      PlaceCase{"too_tall_for_the_space_below_moves_up", QRect(600, 500, 24, 24), QSize(200, 800),
                                QPoint(600, 280)}),
    [](const auto &info) { return std::string(info.param.name); });

// Holds the menu view with the state, fakes and window manager it is built on, plus a process for
// whichever tray host a test starts. No host runs until a test asks for one, because each test
// needs a different kind or none.
class Tray : public testsupport::HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        windows = std::make_unique<WindowManager>(&auth);
        view = std::make_unique<MenuBarView>(&state, &auth, &chat, windows.get(), &updater);
    }
    // Takes things down against the order of their creation: the menu is hidden, then the icon
    // goes before the view it was attached to, and the view before the window manager it points
    // to. The tray host is stopped after them.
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
                // Waits for the process to be really gone, so that the next test does not meet the
                // old host while it starts its own.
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
    // Built without a value, this updater cannot check for updates; the live menu test relies on
    // that when it expects the entry to be disabled.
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
    // A geometry alone is not enough: the tray is aligned to the right, so a left edge at 0 means
    // that the icon is not in its place yet.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        place = trayplace::xembedIconGeometry();
        return place && place->left() > 0;
    }, 10000)) << "the icon never docked";
    // trayer sizes itself to its icons after they dock, moving them: wait until the place holds.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // Settled means two equal readings 200 ms apart. The outer variable keeps the newest
        // reading, which becomes the icon's place for the rest of the test.
        const std::optional<QRect> before = place;
        QTest::qWait(200);
        place = trayplace::xembedIconGeometry();
        return place && place == before;
    }, 10000)) << "the icon never settled";
    const QRect at = *place;
    // trayer sits at the top right.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_GT(at.center().x(), screen.center().x());
    // The strip is started with a height of 32 at the top edge, so the icon's centre has to lie
    // above that row.
    EXPECT_LT(at.center().y(), 32);

    // The pointer far from the icon, as after a click on another program's window.
    QCursor::setPos(at.left() - 700, at.top() + 600);
    // The signal is emitted by hand because a real click would need the pointer on the icon, and
    // the test wants it elsewhere.
    Q_EMIT icon->activated(QSystemTrayIcon::Trigger);
    QMenu *menu = view->menu();
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
    QTest::qWait(100);
    const QRect frame = menu->geometry();
    // bottom() is the icon's last row, so the menu starts on the very next one.
    EXPECT_EQ(frame.top(), at.bottom() + 1) << "not just below the icon";
    // Only an overlap of the two horizontal spans is asked for, since near the right edge the menu
    // may be shifted to stay on the screen.
    EXPECT_TRUE(frame.left() <= at.right() && frame.right() >= at.left()) << "not beside the icon horizontally";
    EXPECT_TRUE(menu->screen()->availableGeometry().contains(frame));
}

// The app's own StatusNotifierItem on a private connection, so that the test's calls to it go
// through the bus as a host's would.
class SniTray : public Tray
{
protected:
    // The item is destroyed while its named connection is still open, and before the base class
    // destroys the view whose menu the item was given.
    void TearDown() override
    {
        item.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("tray-item"));
        Tray::TearDown();
    }
    // Returns only after the script has printed "ready", so a test that goes on can count on the
    // watcher. The script's errors are forwarded to the test's own output, which leaves standard
    // output to the lines read here.
    bool startWatcher()
    {
        host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        host.start("/usr/bin/python3", {ZOQ_SOURCE_DIR "/tests/shell/sni_watcher.py"});
        return host.waitForReadyRead(10000) && host.readLine().trimmed() == "ready";
    }
    // The watcher's report of the next registration; empty when none came.
    QJsonObject nextRegistration(int timeoutMs = 15000)
    {
        // Waits by running the event loop and not by blocking on the process: the item lives in
        // this process and must be able to answer the watcher's calls while the report is being
        // made. A line that is no JSON object also gives an empty result.
        QJsonObject seen;
        (void)QTest::qWaitFor([&] {
            if (!host.canReadLine())
                return false;
            seen = QJsonDocument::fromJson(host.readLine()).object();
            return true;
        }, timeoutMs);
        return seen;
    }
    void showItem()
    {
        QPixmap pixmap(64, 64);
        pixmap.fill(Qt::darkGreen);
        item = std::make_unique<StatusNotifierItem>(
            view->menu(), QIcon(pixmap), QStringLiteral("ZOQ"),
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tray-item")));
        view->attachTo(item.get());
        item->show();
    }
    // Calls the exported menu as a host does. The called object lives in this same thread, so a
    // blocking call would keep it from answering; the call is asynchronous and the event loop runs
    // until it is finished. The wait of 6000 ms outlasts the call's own limit of 5000, so a call
    // without an answer ends as an error reply.
    QDBusMessage callMenu(const QString &method, const QVariantList &args)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(item->serviceName(), StatusNotifierItem::menuPath,
                                                           "com.canonical.dbusmenu", method);
        call.setArguments(args);
        QDBusPendingCallWatcher done(QDBusConnection::sessionBus().asyncCall(call, 5000));
        (void)QTest::qWaitFor([&] { return done.isFinished(); }, 6000);
        return done.reply();
    }
    // Reads the whole menu: 0 is the root entry, -1 asks for all levels and the empty list for all
    // properties. On a failed call it records the failure and returns an empty entry, in which
    // later lookups find nothing.
    DBusMenuLayoutItem layout(uint *revision = nullptr)
    {
        const QDBusMessage reply = callMenu("GetLayout", {0, -1, QStringList()});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        if (reply.arguments().size() != 2)
            return {};
        if (revision)
            *revision = reply.arguments().at(0).toUInt();
        return qdbus_cast<DBusMenuLayoutItem>(reply.arguments().at(1));
    }
    // Searches depth first and returns the first entry with this label, or null. The result points
    // into the given tree, so it is valid only as long as that tree is neither destroyed nor
    // assigned anew.
    static const DBusMenuLayoutItem *find(const DBusMenuLayoutItem &in, const QString &label)
    {
        if (in.properties.value("label").toString() == label)
            return &in;
        for (const DBusMenuLayoutItem &child : in.children)
            if (const DBusMenuLayoutItem *hit = find(child, label))
                return hit;
        return nullptr;
    }
    // Labels of the top level as a user would see them, with "-" for a separator. A missing
    // "visible" property counts as visible, because the menu protocol lets default values be left
    // out.
    static QStringList shownLabels(const DBusMenuLayoutItem &menu)
    {
        QStringList out;
        for (const DBusMenuLayoutItem &child : menu.children) {
            if (!child.properties.value("visible", true).toBool())
                continue;
            out << (child.properties.value("type") == "separator" ? QStringLiteral("-")
                                                                   : child.properties.value("label").toString());
        }
        return out;
    }

    std::unique_ptr<StatusNotifierItem> item;
};

// Collects the revisions announced over the bus. QDBusConnection::connect takes a slot by its
// signature, so this has to be a QObject with a declared slot, which is also why the moc output is
// included at the end.
class LayoutSignals : public QObject
{
    Q_OBJECT
public:
    QList<uint> revisions;
public Q_SLOTS:
    void updated(uint revision, int) { revisions << revision; }
};

// Turns the asynchronous host probe into a plain result. No answer within five seconds counts as
// no host.
bool probe()
{
    std::optional<bool> answer;
    QObject context;
    StatusNotifierItem::probeHost(&context, [&](bool host) { answer = host; });
    (void)QTest::qWaitFor([&] { return answer.has_value(); }, 5000);
    return answer.value_or(false);
}

TEST_F(SniTray, ItemRegistersOnceAsAMenuAndAgainWhenTheWatcherComesBack)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "needs a session bus";
    EXPECT_FALSE(probe()) << "no watcher on the bus yet";
    ASSERT_TRUE(startWatcher());
    EXPECT_TRUE(probe());

    showItem();
    const QJsonObject seen = nextRegistration();
    ASSERT_FALSE(seen.isEmpty()) << "the item never registered";
    ASSERT_FALSE(seen.contains("error")) << seen["error"].toString().toStdString();
    EXPECT_EQ(seen["service"].toString(), item->serviceName());
    EXPECT_EQ(seen["menu"].toString(), StatusNotifierItem::menuPath);
    EXPECT_TRUE(seen["itemIsMenu"].toBool());
    EXPECT_EQ(seen["id"].toString(), "zoq");
    EXPECT_EQ(seen["title"].toString(), "ZOQ");
    EXPECT_EQ(seen["status"].toString(), "Active");
    EXPECT_EQ(seen["category"].toString(), "ApplicationStatus");
    const QJsonArray icons = seen["icons"].toArray();
    ASSERT_FALSE(icons.isEmpty());
    for (const QJsonValue &icon : icons) {
        const QJsonArray wh = icon.toArray();
        // Each icon is reported as width, height, number of bytes and first pixel. At four bytes
        // per pixel, a 64 by 64 icon has 16384 bytes.
        EXPECT_EQ(wh[2].toInt(), wh[0].toInt() * wh[1].toInt() * 4) << "not ARGB32 pixels";
        // Qt::darkGreen is red 0, green 128, blue 0 and opaque, so its bytes in network order are
        // ff 00 80 00. Pixels copied in the order of a little-endian machine would read 008000ff.
        EXPECT_EQ(wh[3].toString(), "ff008000") << "dark green is not A, R, G, B in that order";
    }
    QStringList labels;
    for (const QJsonValue &v : seen["labels"].toArray())
        labels << v.toString();
    EXPECT_EQ(labels.first(), "Show Chat") << labels.join(", ").toStdString();
    EXPECT_EQ(labels.last(), "Quit ZOQ") << labels.join(", ").toStdString();
    // A second report within one quiet second would mean that showing the item registers it more
    // than once.
    EXPECT_TRUE(nextRegistration(1000).isEmpty()) << "registered twice";

    // The tray host restarts: the new watcher gets the item again.
    host.terminate();
    // The same QProcess is started again below, and it can start only after the old process has
    // ended.
    ASSERT_TRUE(host.waitForFinished(5000));
    // showItem() is not called again: the existing item has to notice the new watcher by itself.
    ASSERT_TRUE(startWatcher());
    const QJsonObject again = nextRegistration();
    ASSERT_FALSE(again.isEmpty()) << "not registered with the new watcher";
    EXPECT_EQ(again["service"].toString(), item->serviceName());
    EXPECT_TRUE(again["itemIsMenu"].toBool());
}

TEST_F(SniTray, HostSeesTheLiveMenuAndItsClicksRunTheActions)
{
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "needs a session bus";
    // The stored session is restored (to none) first; the test's sign-in comes after it.
    QSignalSpy restored(&auth, &AuthService::restored);
    ASSERT_TRUE(startWatcher());
    // The restore may already have ended while the watcher was starting. The count covers that
    // case, where waiting for another signal would run into the timeout.
    ASSERT_TRUE(restored.count() > 0 || restored.wait(10000));
    auth.signIn("token");
    showItem();
    ASSERT_FALSE(nextRegistration().isEmpty());

    uint revision = 0;
    DBusMenuLayoutItem menu = layout(&revision);
    // Compares the full list, so a missing, added or moved entry fails as well as a changed label.
    EXPECT_EQ(shownLabels(menu), (QStringList{"Show Chat", "-", "Clear Chat", "My ZOQ", "Theme", "Check for Updates…",
                                              "-", "ada@example.com", "Sign Out", "-", "Quit ZOQ"}));
    const DBusMenuLayoutItem *updates = find(menu, "Check for Updates…");
    ASSERT_TRUE(updates);
    EXPECT_FALSE(updates->properties.value("enabled", true).toBool()) << "the updater cannot check";
    const DBusMenuLayoutItem *status = find(menu, "ada@example.com");
    ASSERT_TRUE(status);
    EXPECT_FALSE(status->properties.value("enabled", true).toBool());
    // The image travels as an encoded PNG file, recognised by the first four bytes of its
    // signature.
    EXPECT_TRUE(status->properties.value("icon-data").toByteArray().startsWith("\x89PNG")) << "no status dot";
    const DBusMenuLayoutItem *theme = find(menu, "Theme");
    ASSERT_TRUE(theme);
    EXPECT_EQ(theme->properties.value("children-display").toString(), "submenu");
    ASSERT_EQ(theme->children.size(), 5);
    for (const DBusMenuLayoutItem &choice : theme->children)
        EXPECT_EQ(choice.properties.value("toggle-type").toString(), "radio");
    const DBusMenuLayoutItem *midnight = find(menu, "Midnight");
    ASSERT_TRUE(midnight);
    EXPECT_EQ(midnight->properties.value("toggle-state").toInt(), 0);
    // The id is copied because the tree is replaced further down, which would leave the pointer
    // dangling.
    const int midnightId = midnight->id;

    LayoutSignals updated;
    // Connected before the click, so that the signal the click causes cannot be missed.
    ASSERT_TRUE(QDBusConnection::sessionBus().connect(item->serviceName(), StatusNotifierItem::menuPath,
                                                      "com.canonical.dbusmenu", "LayoutUpdated", &updated,
                                                      SLOT(updated(uint, int))));

    // The host's click runs the entry's action; the host hears of the new state.
    const QDBusMessage clicked = callMenu("Event", {midnightId, QStringLiteral("clicked"),
                                                    QVariant::fromValue(QDBusVariant(QString())), 0u});
    EXPECT_EQ(clicked.type(), QDBusMessage::ReplyMessage) << clicked.errorMessage().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return state.theme() == AppTheme::midnight; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !updated.revisions.isEmpty(); }, 5000)) << "no LayoutUpdated";
    uint later = 0;
    menu = layout(&later);
    // Revisions must grow, as a host uses them to tell a new layout from the one it has.
    EXPECT_GT(later, revision);
    // The choices are exclusive, so both sides are checked: the clicked theme is on and another
    // one is off.
    EXPECT_EQ(find(menu, "Midnight")->properties.value("toggle-state").toInt(), 1);
    EXPECT_EQ(find(menu, "Cyber")->properties.value("toggle-state").toInt(), 0);

    // A change of state elsewhere: signed out, the host's menu is the signed-out one.
    auth.signOutNow();
    // The list still holds what the theme change announced, so the sign-out has to bring the count
    // to at least two.
    ASSERT_TRUE(QTest::qWaitFor([&] { return updated.revisions.size() >= 2; }, 5000));
    EXPECT_EQ(shownLabels(layout()), (QStringList{"Show Chat", "-", "Sign In", "-", "Quit ZOQ"}));

    // About to show, the menu is built again from the live state first.
    view->showHideAction()->setText("stale");
    QCoreApplication::processEvents();
    updated.revisions.clear();
    const QDBusMessage shown = callMenu("AboutToShow", {0});
    ASSERT_EQ(shown.type(), QDBusMessage::ReplyMessage) << shown.errorMessage().toStdString();
    // True tells the host that the layout has changed and must be read again, here because the
    // stale text was replaced.
    EXPECT_TRUE(shown.arguments().value(0).toBool());
    EXPECT_EQ(shownLabels(layout()).first(), "Show Chat");
    // Nothing changed since: the host need not read the menu again.
    EXPECT_FALSE(callMenu("AboutToShow", {0}).arguments().value(0).toBool());

    // An id the menu never had is refused, and a click on it runs nothing.
    EXPECT_EQ(callMenu("GetLayout", {9999, -1, QStringList()}).type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(callMenu("Event", {9999, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)), 0u}).type(),
              QDBusMessage::ErrorMessage);
}

// Calls the item's three methods as a host would. The two activation calls must be answered
// without an error but open nothing; only the context menu request shows the app's own menu.
TEST_F(SniTray, OnlyAHostsContextMenuRequestOpensOurMenuAndAtItsPlace)
{
    if (QGuiApplication::platformName() != "xcb" || !QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "needs an X server and a session bus";
    ASSERT_TRUE(startWatcher());
    showItem();
    ASSERT_FALSE(nextRegistration().isEmpty());

    // A host that ignores ItemIsMenu: the pointer's last spot is no place for the menu.
    QCursor::setPos(300, 400);
    for (const char *method : {"Activate", "SecondaryActivate"}) {
        QDBusMessage call = QDBusMessage::createMethodCall(item->serviceName(), StatusNotifierItem::itemPath,
                                                           "org.kde.StatusNotifierItem", method);
        call << 10 << 10;
        QDBusPendingCallWatcher done(QDBusConnection::sessionBus().asyncCall(call));
        ASSERT_TRUE(QTest::qWaitFor([&] { return done.isFinished(); }, 5000));
        EXPECT_FALSE(done.isError()) << done.error().message().toStdString();
    }
    // Gives a menu that opens late the time to appear, so that the check below does not pass
    // merely by being early.
    QTest::qWait(300);
    for (QWidget *w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible() && qobject_cast<QMenu *>(w)) << "a menu window opened";

    // A host that draws no menus asks for ours at the place it names, not at the pointer.
    QDBusMessage context = QDBusMessage::createMethodCall(item->serviceName(), StatusNotifierItem::itemPath,
                                                          "org.kde.StatusNotifierItem", "ContextMenu");
    context << 700 << 20;
    QDBusPendingCallWatcher done(QDBusConnection::sessionBus().asyncCall(context));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->menu()->isVisible(); }, 5000));
    const qreal ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    // The menu opens one pixel under the named point, hence 21 for 20. The host speaks in device
    // pixels and Qt in logical ones: at a ratio of 2 the point (700, 21) becomes (350, 10.5),
    // rounded to (350, 11).
    EXPECT_EQ(view->menu()->geometry().topLeft(), (QPointF(700, 21) / ratio).toPoint());
}

} // namespace

#include "TrayMenuTest.moc"
