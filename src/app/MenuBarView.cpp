/*
 * Builds the tray menu once in the constructor and afterwards only changes the state of its
 * entries. Signals from the services lead to refresh(), which reads the current state anew instead
 * of relying on what a signal carried, so it can be called at any time and in any order. Clicks go
 * the other way, from an action's lambda to a service, whose change signal then brings the menu up
 * to date. The two attachTo() overloads connect the same QMenu to a tray; where the app has to
 * open it itself, both go through popupBeside() and menuPosition().
 */
#include "app/MenuBarView.h"

#include "models/AppState.h"
#include "platform/ui/DBusMenuExporter.h"
#include "platform/ui/StatusNotifierItem.h"
#include "platform/ui/TrayIconPlace.h"
#include "services/AuthService.h"
#include "services/ChatService.h"
#include "services/ConnectorService.h"
#include "services/OpenClawService.h"
#include "services/UpdaterService.h"
#include "views/panel/WindowManager.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>

#include <algorithm>

namespace {
QIcon statusDot(const QColor &colour)
{
    // A 6 px dot centred in a small icon; menus scale icons, not the dot's share of them. The
    // row is a disabled action: its disabled mode gets the same dot, not Qt's greyed one.
    QIcon icon;
    // One pixmap per scale: 16, 32 and 48 device pixels. With the device pixel ratio set, the
    // painter works in the same 16-unit square each time, so the ellipse at 5 with size 6 leaves 5
    // units on every side.
    for (qreal scale : {1.0, 2.0, 3.0}) {
        QPixmap pixmap(qRound(16 * scale), qRound(16 * scale));
        pixmap.setDevicePixelRatio(scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(QRectF(5, 5, 6, 6));
        // Painting has to end before the icon takes its copies of the pixmap.
        painter.end();
        icon.addPixmap(pixmap, QIcon::Normal);
        icon.addPixmap(pixmap, QIcon::Disabled);
    }
    return icon;
}
} // namespace

QColor MenuBarView::runningColor()
{
    return QColor(52, 199, 89);
}

QColor MenuBarView::stoppedColor()
{
    return QColor(255, 59, 48);
}

MenuBarView::MenuBarView(AppState *appState, AuthService *authService, ChatService *chatService,
                         WindowManager *windowManager, UpdaterService *updater, QObject *parent)
    : QObject(parent), m_appState(appState), m_authService(authService), m_chatService(chatService),
      m_windowManager(windowManager), m_updater(updater)
{
    onQuit = [] {
        OpenClawService::shared().stop();
        QCoreApplication::quit();
    };

    // A QMenu takes only a QWidget as parent and this is a plain QObject, so the destructor
    // deletes the menu. The actions and the theme submenu are its children and go with it.
    m_menu = new QMenu;
    m_menu->setTitle(QStringLiteral("ZOQ"));

    m_showHide = m_menu->addAction(QStringLiteral("Show Chat"));
    connect(m_showHide, &QAction::triggered, this, [this] {
        if (m_windowManager && m_appState && m_chatService)
            m_windowManager->toggleWindow(m_appState, m_authService, m_chatService);
    });
    m_menu->addSeparator();

    m_clearChat = m_menu->addAction(QStringLiteral("Clear Chat"));
    connect(m_clearChat, &QAction::triggered, this, [this] {
        // The shown chat and the conversation history go; the typed text and a reply under way stay.
        if (m_appState) {
            m_appState->setMessages({});
            m_appState->setCurrentChatId(std::nullopt);
        }
        if (m_chatService)
            m_chatService->clearHistory();
    });

    m_myZoq = m_menu->addAction(QStringLiteral("My ZOQ"));
    connect(m_myZoq, &QAction::triggered, this, [this] {
        if (m_windowManager)
            m_windowManager->showUnifiedSettings(m_appState, m_authService, m_chatService, &ConnectorService::shared());
    });

    m_themeMenu = new QMenu(QStringLiteral("Theme"), m_menu);
    m_themeGroup = new QActionGroup(this);
    // Exclusive, so a click on one theme takes the check mark off the one before.
    m_themeGroup->setExclusive(true);
    for (AppTheme theme : appThemeAllCases()) {
        QAction *action = m_themeMenu->addAction(appThemeRaw(theme));
        action->setCheckable(true);
        // refresh() compares this number with the current theme to find the entry to tick.
        action->setData(static_cast<int>(theme));
        m_themeGroup->addAction(action);
        // Only a user's choice emits triggered. The setChecked() calls in refresh() emit toggled
        // at most, so ticking an entry there does not lead back to setTheme().
        connect(action, &QAction::triggered, this, [this, theme] {
            if (m_appState)
                m_appState->setTheme(theme);
            // Called directly too, so the check marks match the stored theme even if no
            // themeChanged arrives, for instance when the click toggled an entry but the app state
            // is gone.
            refresh();
        });
    }
    m_themeMenuAction = m_menu->addMenu(m_themeMenu);

    m_checkForUpdates = m_menu->addAction(QStringLiteral("Check for Updates…"));
    connect(m_checkForUpdates, &QAction::triggered, this, [this] {
        if (m_updater)
            m_updater->checkForUpdates();
    });

    m_signedInSeparator = m_menu->addSeparator();
    m_status = m_menu->addAction(QString());
    m_status->setEnabled(false);

    m_signOut = m_menu->addAction(QStringLiteral("Sign Out"));
    connect(m_signOut, &QAction::triggered, this, &MenuBarView::signOut);

    m_signIn = m_menu->addAction(QStringLiteral("Sign In"));
    connect(m_signIn, &QAction::triggered, this, [] { AuthService::openLoginInBrowser(); });

    m_menu->addSeparator();
    m_quit = m_menu->addAction(QStringLiteral("Quit ZOQ"));
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(m_quit, &QAction::triggered, this, [this] {
        if (onQuit)
            onQuit();
    });

    // Connected only now, because refresh() touches every action and the theme group. The call at
    // the end sets the first state, since the signals report only later changes.
    connect(authService, &AuthService::sessionChanged, this, &MenuBarView::refresh);
    connect(windowManager, &WindowManager::isWindowVisibleChanged, this, &MenuBarView::refresh);
    connect(appState, &AppState::themeChanged, this, &MenuBarView::refresh);
    connect(updater, &UpdaterService::canCheckForUpdatesChanged, this, &MenuBarView::refresh);
    connect(chatService, &ChatService::isBackendRunningChanged, this, &MenuBarView::refresh);
    connect(&OpenClawService::shared(), &OpenClawService::isRunningChanged, this, &MenuBarView::refresh);
    refresh();
}

MenuBarView::~MenuBarView()
{
    // Whatever shows or exports this menu has to be gone or detached by now.
    delete m_menu;
}

void MenuBarView::refresh()
{
    // The auth service is a plain pointer used without a check, so it must be non-null and outlive
    // this object. The other services are held in QPointers, which turn null when their object is
    // deleted.
    const bool signedIn = m_authService->session().has_value();
    // Without an account backend nobody can sign in: the menu is then the signed-in one, less
    // its account entry.
    const bool noAccount = !m_authService->isBackendConfigured();
    const bool visible = m_windowManager && m_windowManager->isWindowVisible();
    m_showHide->setText(visible ? QStringLiteral("Hide Chat") : QStringLiteral("Show Chat"));

    // Signed in, everything but Sign In shows. Signed out with a backend, only Show/Hide Chat,
    // Sign In and Quit remain. Signed out without a backend, these entries show but neither Sign
    // In nor Sign Out does.
    for (QAction *action : {m_clearChat, m_myZoq, m_themeMenuAction, m_checkForUpdates, m_signedInSeparator, m_status})
        action->setVisible(signedIn || noAccount);
    m_signOut->setVisible(signedIn);
    m_signIn->setVisible(!signedIn && !noAccount);

    m_checkForUpdates->setEnabled(m_updater && m_updater->canCheckForUpdates());

    const AppTheme current = m_appState ? m_appState->theme() : AppTheme::cyber;
    for (QAction *action : m_themeGroup->actions())
        action->setChecked(action->data().toInt() == static_cast<int>(current));

    const bool running = OpenClawService::shared().isRunning();
    // A new icon counts as a change of the entry, to an exported menu too: only when it differs.
    if (m_statusDotRunning != running) {
        // The optional starts empty, which differs from both true and false, so the first
        // refresh() always draws a dot.
        m_statusDotRunning = running;
        m_status->setIcon(statusDot(running ? runningColor() : stoppedColor()));
    }
    // Stays empty when signed out or when the session has no email; the row then shows the dot
    // alone.
    QString email;
    if (signedIn && m_authService->session()->email)
        email = *m_authService->session()->email;
    m_status->setText(email);
}

void MenuBarView::signOut()
{
    // The sign-out completes later; the chat is cleared and the panel hidden at once.
    AuthService *auth = m_authService;
    // The service is passed as a parameter, not captured: a coroutine copies its parameters into
    // its frame, while captures stay in the lambda object, a temporary that is gone after this
    // statement. Code after the co_await could not use them.
    [](AuthService *service) -> QCoro::Task<> { co_await service->signOut(); }(auth);
    if (m_chatService)
        m_chatService->clearChat();
    if (m_windowManager)
        m_windowManager->hideWindow();
}

void MenuBarView::attachTo(QSystemTrayIcon *icon)
{
    // QSystemTrayIcon does not take ownership of the menu. It handles the context-menu click
    // itself, so the handler below acts on a plain click only.
    icon->setContextMenu(m_menu);
    connect(icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger)
            return;
        // None under a StatusNotifierItem host, which opens the exported menu itself.
        if (const std::optional<QRect> place = trayplace::xembedIconGeometry())
            popupBeside(*place);
    });
}

void MenuBarView::attachTo(StatusNotifierItem *item)
{
    // Unlike a signal connection, a stored callback is not removed when this object is destroyed;
    // the QPointer turns it into a no-op then.
    item->menuExporter()->onAboutToShow = [self = QPointer<MenuBarView>(this)] {
        if (self)
            self->refresh();
    };
    // Only from a host that draws no menus itself, at the place it names. A menu of our own on
    // native Wayland would be a free window.
    connect(item, &StatusNotifierItem::contextMenuRequested, this, [this](const QPoint &at) {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return;
        // The position is divided by the primary screen's ratio to get Qt's logical coordinates:
        // (3000, 40) at ratio 2 becomes (1500, 20). The 1x1 rectangle stands in for an icon of
        // unknown size.
        QScreen *screen = QGuiApplication::primaryScreen();
        const qreal ratio = screen ? screen->devicePixelRatio() : 1.0;
        popupBeside(QRect((QPointF(at) / ratio).toPoint(), QSize(1, 1)));
    });
}

void MenuBarView::popupBeside(const QRect &iconGeometry)
{
    // screenAt() gives null for a point outside every screen; the primary screen is used then, and
    // with no screen at all nothing opens.
    QScreen *screen = QGuiApplication::screenAt(iconGeometry.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Applies the style before sizeHint() is read, so the first opening is already placed by the
    // menu's real size.
    m_menu->ensurePolished();
    m_menu->popup(menuPosition(iconGeometry, m_menu->sizeHint(), screen->geometry(), screen->availableGeometry()));
}

QPoint MenuBarView::menuPosition(const QRect &icon, const QSize &menu, const QRect &screen, const QRect &available)
{
    // Example: screen 1920x1080, available height 1040, a 24x24 icon at (1800, 1050), menu
    // 200x300. 1800 + 200 passes 1920, so the right edges are aligned instead: x = 1824 - 200 =
    // 1624. The icon is in the lower half, so y = 1050 - 300 = 750, which the clamp lowers to 740,
    // where the menu ends exactly at the available edge.
    int x = icon.left();
    // QRect's right() and bottom() name the last pixel inside, hence the + 1 wherever an edge is
    // computed.
    if (x + menu.width() > available.right() + 1)
        x = icon.right() + 1 - menu.width();
    const bool upperHalf = icon.center().y() < screen.center().y();
    int y = upperHalf ? icon.bottom() + 1 : icon.top() - menu.height();
    // A tray panel's own strip lies outside the available area; the menu never covers it.
    x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - menu.width()));
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow. A menu 1200 high in 1040 would give -160; it starts at the top instead and runs
    // over the bottom.
    y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - menu.height()));
    return {x, y};
}
