/*
 * Owns the two top-level windows, the floating chat panel and the settings window, and creates
 * each on first use. Showing, hiding and toggling the panel go through setIsWindowVisible(), which
 * announces changes, while the last services and the expanded state are remembered for the next
 * show. updatePanelSize() works out a target frame and animateFrame() moves the panel there,
 * relaxing the size limits for the duration. A new session brings the panel forward again with the
 * remembered services.
 */
#include "views/WindowManager.h"

#include "models/AppState.h"
#include "services/AuthService.h"
#include "services/ChatService.h"
#include "services/ConnectorService.h"
#include "views/ChatWindow.h"
#include "views/Palette.h"
#include "views/UnifiedSettingsView.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace {
// Reads the key that the onboarding view sets when it finishes; a missing key counts as not
// completed.
bool onboardingCompleted()
{
    return QSettings(QStringLiteral("ZOQ"), QStringLiteral("ZOQ")).value(QStringLiteral("zoq_onboarding_completed"), false).toBool();
}

QRect availableScreenArea(const QWidget *widget)
{
    // Prefers the widget's own screen, then the primary one. With no screen at all a fixed 1280 x
    // 800 area keeps the centring sums meaningful.
    QScreen *screen = widget && widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
}

void bringForward(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}
} // namespace

KeyablePanel::KeyablePanel(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("ZOQ"));
    setObjectName(QStringLiteral("chatPanel"));
    // Showing the panel must not pull the rest of the app forward.
    setAttribute(Qt::WA_ShowWithoutActivating);
}

void KeyablePanel::mousePressEvent(QMouseEvent *event)
{
    // Movable by its background: a press that no child took starts a move of the window.
    if (event->button() == Qt::LeftButton && windowHandle()) {
        // The window system carries out the move from here on. windowHandle() is null until the
        // native window exists, hence the test above.
        windowHandle()->startSystemMove();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

WindowManager::WindowManager(AuthService *sessionNotifier, QObject *parent) : QObject(parent)
{
    AuthService *notifier = sessionNotifier ? sessionNotifier : &AuthService::shared();
    // Queued, so the panel is shown from the event loop and not in the middle of the code that
    // emits the signal.
    m_sessionObserver = connect(notifier, &AuthService::sessionEstablished, this, &WindowManager::onSessionEstablished,
                                Qt::QueuedConnection);
}

WindowManager::~WindowManager()
{
    // Cut first, so that no new session can reach this object while its windows are being torn
    // down.
    disconnect(m_sessionObserver);
    // Neither window has a parent that would delete it, so both are deleted here. The settings
    // window may already be gone, in which case its pointer is null.
    if (m_unifiedSettingsWindow)
        delete m_unifiedSettingsWindow.data();
    if (m_chatPanel)
        delete m_chatPanel.data();
}

void WindowManager::onSessionEstablished()
{
    // Nothing can be shown before showChatWindow() has been called once and recorded all three
    // objects.
    if (!m_lastAppState || !m_lastAuthService || !m_lastChatService)
        return;
    showChatWindow(m_lastAppState, m_lastAuthService, m_lastChatService);
    // Activating the app: the panel takes the focus even when another app has it.
    if (m_chatPanel)
        m_chatPanel->activateWindow();
}

void WindowManager::setIsWindowVisible(bool visible)
{
    if (m_isWindowVisible == visible)
        return;
    // Stored before the signal, so that a slot asking for the state gets the new value.
    m_isWindowVisible = visible;
    Q_EMIT isWindowVisibleChanged();
}

void WindowManager::showChatWindow(AppState *appState, AuthService *authService, ChatService *chatService)
{
    m_lastAppState = appState;
    m_lastAuthService = authService;
    m_lastChatService = chatService;
    if (!m_chatPanel) {
        createChatPanel(appState, authService, chatService);
        // Only a newly created panel is centred; later shows keep the place the user gave it. A
        // 600 x 720 panel in a 1280 x 800 area at the origin lands at 340, 40.
        const QRect area = availableScreenArea(m_chatPanel);
        QRect frame(QPoint(0, 0), m_chatPanel->size());
        frame.moveCenter(area.center());
        m_chatPanel->move(frame.topLeft());
    }
    bringForward(m_chatPanel);
    setIsWindowVisible(true);
}

void WindowManager::hideWindow()
{
    if (m_lastAppState)
        m_wasExpandedWhenHidden = m_lastAppState->isExpanded();
    if (m_chatPanel)
        m_chatPanel->hide();
    setIsWindowVisible(false);
}

void WindowManager::toggleWindow(AppState *appState, AuthService *authService, ChatService *chatService)
{
    // Asks the panel itself, not m_isWindowVisible, so a panel hidden in some other way is shown
    // again by the next toggle.
    if (m_chatPanel && m_chatPanel->isVisible()) {
        m_wasExpandedWhenHidden = appState->isExpanded();
        m_chatPanel->hide();
        setIsWindowVisible(false);
        return;
    }
    // Restored before the show, so the root view resizes the panel when the value changes.
    if (m_wasExpandedWhenHidden)
        appState->setIsExpanded(*m_wasExpandedWhenHidden);
    showChatWindow(appState, authService, chatService);
}

bool WindowManager::isAnimating() const
{
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

QRect WindowManager::targetFrame() const
{
    // During a resize the geometry is only an intermediate step, so the end value is returned.
    if (isAnimating())
        return m_animation->endValue().toRect();
    return m_chatPanel ? m_chatPanel->geometry() : QRect();
}

void WindowManager::animateFrame(const QRect &frame, QSize finalMinimum, QSize finalMaximum)
{
    // One animation at a time: two running at once would both write the panel's geometry.
    if (m_animation) {
        m_animation->stop();
        delete m_animation.data();
    }
    KeyablePanel *panel = m_chatPanel;
    // Qt clamps every frame to the limits, so the move runs within the union of the old and
    // new limits and the final ones apply when it ends.
    panel->setMinimumSize(qMin(finalMinimum.width(), panel->minimumWidth()), kCollapsedHeight);
    // For a new panel limited to 400 x 56 and 1200 x 900 that collapses with a final minimum width
    // of 350, the limits during the move are 350 to 1200 in width and kCollapsedHeight to 1200 in
    // height.
    panel->setMaximumSize(qMax(finalMaximum.width(), panel->maximumWidth()), qMax(1200, panel->maximumHeight()));
    auto *animation = new QPropertyAnimation(panel, "geometry", this);
    // A hidden panel has nothing to animate, so with a duration of 0 it jumps straight to the
    // target.
    animation->setDuration(panel->isVisible() ? kResizeAnimationMs : 0);
    animation->setStartValue(panel->geometry());
    animation->setEndValue(frame);
    connect(animation, &QPropertyAnimation::finished, this, [this, animation, finalMinimum, finalMaximum, frame] {
        // Ignores an animation that has since been replaced, whose limits and frame would
        // overwrite those of the newer one.
        if (m_animation != animation || !m_chatPanel)
            return;
        // The limits come before the frame, because setting them can itself resize the panel; the
        // last call then fixes the exact position and size.
        m_chatPanel->setMinimumSize(finalMinimum);
        m_chatPanel->setMaximumSize(finalMaximum);
        m_chatPanel->setGeometry(frame);
        animation->deleteLater();
    });
    // Must be set before start(): with a duration of 0 the animation finishes inside that call,
    // and the handler above compares against m_animation.
    m_animation = animation;
    animation->start();
}

void WindowManager::updatePanelSize(bool expanded)
{
    if (!m_chatPanel)
        return;
    // A running resize counts as done: its target is the current frame.
    const QRect frame = targetFrame();
    const int top = frame.y();
    if (expanded) {
        // Goes back to the size saved at the last collapse; before any collapse it keeps the
        // current width and uses a height of 720.
        const int width = m_lastExpandedSize ? m_lastExpandedSize->width() : frame.width();
        const int height = m_lastExpandedSize ? m_lastExpandedSize->height() : 720;
        animateFrame(QRect(frame.x(), top, width, height), QSize(350, 300), QSize(1200, 1200));
    } else {
        // Saved from the target frame, so collapsing halfway through an expansion to 600 x 720
        // still remembers 600 x 720. The top left corner stays put in both directions.
        m_lastExpandedSize = frame.size();
        animateFrame(QRect(frame.x(), top, frame.width(), kCollapsedHeight), QSize(350, kCollapsedHeight),
                     QSize(1200, kCollapsedHeight));
    }
}

void WindowManager::createChatPanel(AppState *appState, AuthService *authService, ChatService *chatService)
{
    auto *panel = new KeyablePanel;
    panel->resize(600, 720);
    panel->setMinimumSize(400, 56);
    panel->setMaximumSize(1200, 900);
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    // The onboarding flag is read once, when the panel is created, and passed on to the root view.
    auto *root = new ChatWindow(appState, authService, chatService, this, onboardingCompleted(), panel);
    layout->addWidget(root);
    m_chatPanel = panel;
}

void WindowManager::showUnifiedSettings(AppState *appState, AuthService *authService, ChatService *chatService,
                                        ConnectorService *connectorService)
{
    // At most one settings window exists; a further call only raises it, and the arguments are not
    // used then.
    if (m_unifiedSettingsWindow) {
        bringForward(m_unifiedSettingsWindow);
        return;
    }
    auto *view = new UnifiedSettingsView(appState, authService, chatService, connectorService);
    // Customised hints leave the title bar with a close button but no minimise or maximise, which
    // suits the fixed size set below.
    auto *window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                                            | Qt::CustomizeWindowHint);
    window->setObjectName(QStringLiteral("unifiedSettingsWindow"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setAutoFillBackground(true);
    QPalette colours = window->palette();
    colours.setColor(QPalette::Window, palette::pureBlack);
    window->setPalette(colours);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The window becomes the view's parent, so closing the window deletes the view along with it.
    view->setParent(window);
    layout->addWidget(view);
    window->setWindowTitle(QStringLiteral("My ZOQ"));
    window->setFixedSize(800, 560);
    QRect frame(QPoint(0, 0), window->size());
    frame.moveCenter(availableScreenArea(window).center());
    window->move(frame.topLeft());
    // Closing deletes the window; the guarded pointer then reads as no window.
    m_unifiedSettingsWindow = window;
    bringForward(window);
}
