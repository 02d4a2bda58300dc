#pragma once

#include <QCoroTask>

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AppState;
class AuthService;
class ChatService;
class MenuBarView;
class QSystemTrayIcon;
class StatusNotifierItem;
class UpdaterService;
class VoiceService;
class WindowManager;

// The app itself: the run's long-lived objects, the tray menu and the start-up wiring.
class ZOQApp : public QObject
{
    Q_OBJECT
public:
    // The four steps of the launch task, run strictly one after the other.
    struct LaunchSteps
    {
        std::function<QCoro::Task<>()> loadConnectors;
        std::function<void()> startMatonPolling;
        std::function<QCoro::Task<>()> startBackend;
        std::function<void()> startDispatcher;
    };
    static constexpr int kExpandAndShowDelayMs = 500;

    explicit ZOQApp(AuthService *authService = nullptr, UpdaterService *updater = nullptr, QObject *parent = nullptr);
    ~ZOQApp() override;

    AppState &appState() const { return *m_appState; }
    AuthService &authService() const { return *m_authService; }
    ChatService &chatService() const { return *m_chatService; }
    VoiceService &voiceService() const { return *m_voiceService; }
    WindowManager &windowManager() const { return *m_windowManager; }
    UpdaterService &updater() const { return *m_updater; }
    MenuBarView &menuBarView() const { return *m_menuBarView; }
    QSystemTrayIcon *trayIcon() const { return m_trayIcon; }
    StatusNotifierItem *statusNotifierItem() const { return m_statusNotifierItem; }

    // Tests drive the launch with fakes.
    void setLaunchSteps(LaunchSteps steps) { m_launchSteps = std::move(steps); }

    // Puts the menu into the tray (where the desktop has one, once the bus has said which kind)
    // and runs the appear handler once.
    void setUpTray();
    // The menu content's appear handler.
    void onMenuAppear();
    // A later `zoq` without a link: show the panel.
    void showChat();

Q_SIGNALS:
    // The launch task has run its last step.
    void launchFinished();

private:
    void showStatusNotifierItem();
    void showSystemTrayIcon();
    void setupVoiceService();
    void startOpenClaw();
    QCoro::Task<> runLaunch();
    void onAccessTokenMaybeChanged();

    std::unique_ptr<AppState> m_appState;
    AuthService *m_authService;
    std::unique_ptr<ChatService> m_chatService;
    std::unique_ptr<VoiceService> m_voiceService;
    std::unique_ptr<WindowManager> m_windowManager;
    UpdaterService *m_updater;
    std::unique_ptr<MenuBarView> m_menuBarView;
    QSystemTrayIcon *m_trayIcon = nullptr;
    StatusNotifierItem *m_statusNotifierItem = nullptr;
    LaunchSteps m_launchSteps;
    std::optional<QString> m_lastAccessToken;
};
