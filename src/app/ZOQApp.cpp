#include "app/ZOQApp.h"

#include "app/MenuBarView.h"
#include "config/Environment.h"
#include "models/AppState.h"
#include "platform/ui/StatusNotifierItem.h"
#include "services/AuthService.h"
#include "services/ChatService.h"
#include "services/ConnectorService.h"
#include "services/TaskDispatcher.h"
#include "services/UpdaterService.h"
#include "services/VoiceService.h"
#include "views/panel/WindowManager.h"
#include "views/look/Palette.h"

#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {
std::optional<QString> accessTokenOf(const AuthService &auth)
{
    if (!auth.session())
        return std::nullopt;
    return auth.session()->accessToken;
}

QIcon trayImage()
{
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette::pureBlack);
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 14, 14);
    QFont font;
    font.setPixelSize(40);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(palette::cyberGreen);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("Z"));
    painter.end();
    return QIcon(pixmap);
}
} // namespace

// A null authService or updater selects the shared instance; neither is owned here.
ZOQApp::ZOQApp(AuthService *authService, UpdaterService *updater, QObject *parent)
    : QObject(parent), m_appState(std::make_unique<AppState>()),
      m_authService(authService ? authService : &AuthService::shared()),
      m_chatService(std::make_unique<ChatService>()), m_voiceService(std::make_unique<VoiceService>()),
      m_windowManager(std::make_unique<WindowManager>(m_authService)),
      m_updater(updater ? updater : &UpdaterService::shared())
{
    // The keychain part of the configuration, read on its own thread while the app comes up.
    Environment::load();

    m_menuBarView = std::make_unique<MenuBarView>(m_appState.get(), m_authService, m_chatService.get(),
                                                  m_windowManager.get(), m_updater);

    // A raw pointer is enough: the chat service lives as long as this object, and runLaunch()
    // checks for this object before it calls the steps that use it.
    ChatService *chat = m_chatService.get();
    m_launchSteps.loadConnectors = [] { return ConnectorService::shared().loadConnectors(); };
    m_launchSteps.startMatonPolling = [] { ConnectorService::shared().startMatonPolling(); };
    m_launchSteps.startBackend = [chat] { return chat->startBackend(); };
    m_launchSteps.startDispatcher = [chat] { TaskDispatcher::shared().start(chat); };

    // Only later changes count, not the value present now.
    m_lastAccessToken = accessTokenOf(*m_authService);
    connect(m_authService, &AuthService::sessionChanged, this, &ZOQApp::onAccessTokenMaybeChanged);
    // A finished browser sign-in brings the panel to the front over the browser.
    connect(m_authService, &AuthService::activationRequested, this, [this] {
        // Only a panel already on screen is raised; a hidden one stays hidden.
        if (KeyablePanel *panel = m_windowManager->chatPanel(); panel && panel->isVisible()) {
            panel->raise();
            panel->activateWindow();
        }
    });
}

ZOQApp::~ZOQApp()
{
    delete m_trayIcon;
    // Before the menu it exports.
    delete m_statusNotifierItem;
    m_menuBarView.reset();
    if (m_chatService)
        m_chatService->setAppState(nullptr);
}

void ZOQApp::setUpTray()
{
    // Qt's own tray icon would register a StatusNotifierItem that tells the host it is no menu
    // and then loses the click's place; where such a host is up, the app exports its own item.
    QPointer<ZOQApp> self(this);
    StatusNotifierItem::probeHost(this, [self](bool statusNotifierHost) {
        if (!self)
            return;
        if (statusNotifierHost)
            self->showStatusNotifierItem();
        else
            self->showSystemTrayIcon();
    });
    onMenuAppear();
}

void ZOQApp::showStatusNotifierItem()
{
    m_statusNotifierItem = new StatusNotifierItem(m_menuBarView->menu(), trayImage(), QStringLiteral("ZOQ"),
                                                  QDBusConnection::sessionBus(), this);
    m_menuBarView->attachTo(m_statusNotifierItem);
    m_statusNotifierItem->show();
}

void ZOQApp::showSystemTrayIcon()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_trayIcon = new QSystemTrayIcon(trayImage());
    m_trayIcon->setToolTip(QStringLiteral("ZOQ"));
    // A click opens the menu at the icon, as the menu-bar item does.
    m_menuBarView->attachTo(m_trayIcon);
    m_trayIcon->show();
}

void ZOQApp::onMenuAppear()
{
    m_chatService->setAppState(m_appState.get());

    // The callback is stored in the app state, so it checks a guarded pointer in case the window
    // manager is destroyed first.
    QPointer<WindowManager> windowManager(m_windowManager.get());
    m_appState->onExpand = [windowManager] {
        if (windowManager)
            windowManager->updatePanelSize(true);
    };

    setupVoiceService();

    // A missing key reads as false, so before onboarding is completed the gateway is not started
    // from here, though the chat window still opens.
    const bool onboarded = QSettings(QStringLiteral("ZOQ"), QStringLiteral("ZOQ"))
                               .value(QStringLiteral("zoq_onboarding_completed"), false)
                               .toBool();
    if (onboarded)
        startOpenClaw();

    // With this as context, the pending call is dropped if the app object is destroyed during the
    // delay.
    QTimer::singleShot(kExpandAndShowDelayMs, this, [this] {
        m_appState->setIsExpanded(true);
        m_windowManager->showChatWindow(m_appState.get(), m_authService, m_chatService.get());
    });
}

void ZOQApp::showChat()
{
    m_windowManager->showChatWindow(m_appState.get(), m_authService, m_chatService.get());
}

void ZOQApp::setupVoiceService()
{
    QPointer<ChatService> chat(m_chatService.get());
    m_voiceService->onCommand = [chat](const QString &text) {
        if (chat)
            chat->sendMessage(text, std::nullopt, std::nullopt);
    };
    m_voiceService->bind(m_appState.get());
}

void ZOQApp::startOpenClaw()
{
    // Starts after the appear handler has returned.
    QTimer::singleShot(0, this, [this] { runLaunch(); });
}

QCoro::Task<> ZOQApp::runLaunch()
{
    QPointer<ZOQApp> self(this);
    // Copied into the coroutine's frame so the steps stay valid across the waits; later changes to
    // m_launchSteps do not affect a launch under way.
    const LaunchSteps steps = m_launchSteps;
    // The gateway's configuration needs the keychain's keys (or the keychain's silence).
    co_await Environment::load();
    // Any co_await may return after this object is gone, so self is checked before going on.
    // Polling needs no check of its own, as nothing is awaited between it and the backend start.
    if (!self)
        co_return;
    co_await steps.loadConnectors();
    if (!self)
        co_return;
    steps.startMatonPolling();
    co_await steps.startBackend();
    if (!self)
        co_return;
    // Also when the gateway did not come up: its state shows in its published status.
    steps.startDispatcher();
    Q_EMIT launchFinished();
}

void ZOQApp::onAccessTokenMaybeChanged()
{
    // The session can change while the token stays the same, which is ignored. None to A shows the
    // chat, A to A does nothing, A to B shows it again, and B to none clears and hides it.
    const std::optional<QString> token = accessTokenOf(*m_authService);
    if (token == m_lastAccessToken)
        return;
    // Stored before acting, so a nested session change raised by the calls below is compared with
    // the new token.
    m_lastAccessToken = token;
    if (token) {
        m_windowManager->showChatWindow(m_appState.get(), m_authService, m_chatService.get());
    } else {
        m_appState->clearChat();
        m_windowManager->hideWindow();
    }
}
