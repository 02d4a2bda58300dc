#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <functional>
#include <optional>

class AppState;
class AuthService;
class ChatService;
class QAction;
class QActionGroup;
class QMenu;
class QSystemTrayIcon;
class StatusNotifierItem;
class UpdaterService;
class WindowManager;

// The tray menu. Its actions are built once and updated from the services' signals, because
// menus exported over D-Bus drop widget actions and do not report reliably when they open.
class MenuBarView : public QObject
{
    Q_OBJECT
public:
    MenuBarView(AppState *appState, AuthService *authService, ChatService *chatService, WindowManager *windowManager,
                UpdaterService *updater, QObject *parent = nullptr);
    ~MenuBarView() override;

    QMenu *menu() const { return m_menu; }
    // The quit item's work; by default it stops the gateway and ends the event loop.
    std::function<void()> onQuit;

    // The entries in menu order, for the tray and for tests.
    QAction *showHideAction() const { return m_showHide; }
    QAction *clearChatAction() const { return m_clearChat; }
    QAction *myZoqAction() const { return m_myZoq; }
    QAction *themeAction() const { return m_themeMenuAction; }
    QMenu *themeMenu() const { return m_themeMenu; }
    QAction *checkForUpdatesAction() const { return m_checkForUpdates; }
    QAction *statusAction() const { return m_status; }
    QAction *signOutAction() const { return m_signOut; }
    QAction *signInAction() const { return m_signIn; }
    QAction *quitAction() const { return m_quit; }

    // The status dot's colour as drawn now.
    static QColor runningColor();
    static QColor stoppedColor();

    // Brings every label, flag and check mark up to date with the services.
    void refresh();

    // The tray icon's menu. A click opens it beside the icon where the icon's place on screen is
    // known (XEmbed trays). A StatusNotifierItem host draws the exported menu itself and tells no
    // place: the menu is then the host's to open, never ours at the pointer's last known spot
    // (stale under XWayland) or as a free window (native Wayland).
    void attachTo(QSystemTrayIcon *icon);
    // The same menu exported to a StatusNotifierItem host, brought up to date each time the host
    // is about to show it.
    void attachTo(StatusNotifierItem *item);
    // Opens the menu beside an icon at `iconGeometry` (global coordinates).
    void popupBeside(const QRect &iconGeometry);
    // Where a menu of `menu` size opens beside `icon`: below an icon in the upper half of the
    // screen, above one in the lower half, left edges aligned, inside `available`.
    static QPoint menuPosition(const QRect &icon, const QSize &menu, const QRect &screen, const QRect &available);

private:
    void signOut();

    QPointer<AppState> m_appState;
    AuthService *m_authService;
    QPointer<ChatService> m_chatService;
    QPointer<WindowManager> m_windowManager;
    QPointer<UpdaterService> m_updater;

    QMenu *m_menu = nullptr;
    QAction *m_showHide = nullptr;
    QAction *m_clearChat = nullptr;
    QAction *m_myZoq = nullptr;
    QMenu *m_themeMenu = nullptr;
    QAction *m_themeMenuAction = nullptr;
    QActionGroup *m_themeGroup = nullptr;
    QAction *m_checkForUpdates = nullptr;
    QAction *m_signedInSeparator = nullptr;
    QAction *m_status = nullptr;
    std::optional<bool> m_statusDotRunning;
    QAction *m_signOut = nullptr;
    QAction *m_signIn = nullptr;
    QAction *m_quit = nullptr;
};
