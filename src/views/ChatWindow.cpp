/*
 * Shows one of five screens in a stacked layout and switches between them as onboarding, sign-in,
 * the backend and the expanded state change. The signals lead to refresh(), which asks
 * chooseScreen() for the screen and widgetFor() for its widget, then announces a real change
 * through screenChanged(). Apart from the onboarding flag, the state that decides lives in the
 * services and is read afresh each time.
 */
#include "views/ChatWindow.h"

#include "models/AppState.h"
#include "services/AuthService.h"
#include "services/ChatService.h"
#include "views/WindowManager.h"
#include "views/ChatScreenPlaceholders.h"
#include "views/Palette.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QStackedLayout>

ChatWindow::ChatWindow(AppState *appState, AuthService *authService, ChatService *chatService, WindowManager *windowManager,
                       bool onboardingDone, QWidget *parent)
    : QWidget(parent), m_appState(appState), m_authService(authService), m_chatService(chatService),
      m_windowManager(windowManager), m_onboardingDone(onboardingDone)
{
    // The tray menu's quit key, also where there is no tray.
    auto *quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    connect(quit, &QShortcut::activated, this, [this] {
        if (m_windowManager)
            m_windowManager->requestQuit();
    });

    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);

    // The size request goes out before refresh() and does not depend on a screen change: while the
    // login prompt is up, expanding still reaches updatePanelSize() although refresh() then finds
    // nothing to switch.
    connect(appState, &AppState::isExpandedChanged, this, [this] {
        if (m_windowManager && m_appState)
            m_windowManager->updatePanelSize(m_appState->isExpanded());
        refresh();
    });
    connect(authService, &AuthService::sessionChanged, this, &ChatWindow::refresh);
    connect(chatService, &ChatService::isBackendRunningChanged, this, &ChatWindow::refresh);
    m_screen = chooseScreen();
    m_stack->setCurrentWidget(widgetFor(m_screen));
}

QWidget *ChatWindow::widgetFor(Screen screen)
{
    // The enum value is the slot in m_screens, so a new screen needs a longer array as well as a
    // case below. A factory runs when its screen is first needed; later visits reuse the widget.
    const int index = static_cast<int>(screen);
    if (!m_screens[index]) {
        QWidget *widget = nullptr;
        switch (screen) {
        case Screen::onboarding:
            widget = chatscreens::makeOnboardingScreen([this] { completeOnboarding(); }, this);
            break;
        case Screen::loginPrompt:
            widget = chatscreens::makeLoginPromptScreen(this);
            break;
        case Screen::backendLoading:
            widget = chatscreens::makeBackendLoadingScreen(m_chatService, this);
            break;
        case Screen::expanded:
            widget = chatscreens::makeExpandedChatScreen(m_appState, m_chatService, m_windowManager, this);
            break;
        case Screen::collapsed:
            widget = chatscreens::makeCollapsedScreen(m_appState, m_chatService, m_windowManager, this);
            break;
        }
        m_screens[index] = widget;
        m_stack->addWidget(widget);
    }
    return m_screens[index];
}

QWidget *ChatWindow::currentScreenWidget() const
{
    return m_stack->currentWidget();
}

ChatWindow::Screen ChatWindow::chooseScreen() const
{
    // The order of the checks is the precedence: the wizard wins even when a session exists and
    // the backend runs. A chat service that is gone counts as a stopped backend, and a missing app
    // state as collapsed.
    if (!m_onboardingDone)
        return Screen::onboarding;
    if (!m_authService->session())
        return Screen::loginPrompt;
    if (!m_chatService || !m_chatService->isBackendRunning())
        return Screen::backendLoading;
    return m_appState && m_appState->isExpanded() ? Screen::expanded : Screen::collapsed;
}

void ChatWindow::refresh()
{
    const Screen next = chooseScreen();
    if (next == m_screen && m_stack->currentWidget())
        return;
    m_screen = next;
    m_stack->setCurrentWidget(widgetFor(next));
    Q_EMIT screenChanged();
}

void ChatWindow::completeOnboarding()
{
    m_onboardingDone = true;
    refresh();
}

void ChatWindow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), palette::pureBlack);
    // A one-pixel pen reaches past the rectangle it outlines: at a width of 400 the right edge is
    // drawn at 399, which keeps it inside the widget.
    painter.setPen(QPen(palette::cyberDim, 1));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void ChatWindow::contextMenuEvent(QContextMenuEvent *event)
{
    // Desktops without a tray still need a way out.
    QMenu menu(this);
    QAction *hide = menu.addAction(QStringLiteral("Hide Chat"));
    QAction *quit = menu.addAction(QStringLiteral("Quit ZOQ"));
    QAction *chosen = menu.exec(event->globalPos());
    // exec() runs its own event loop, so the window manager is checked only after it returns. A
    // dismissed menu returns null, which matches neither action.
    if (!m_windowManager)
        return;
    if (chosen == hide)
        m_windowManager->hideWindow();
    else if (chosen == quit)
        m_windowManager->requestQuit();
}
