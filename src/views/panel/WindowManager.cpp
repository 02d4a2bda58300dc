/*
 * Keeps a floating chat panel inside the usable screen area while it is shown, dragged, resized,
 * collapsed and expanded, and opens a separate settings window. Showing the panel builds it on
 * first use, then starts listening for screen changes. A change between collapsed and expanded
 * goes through updatePanelSize() to animateFrame(), whose end frame keepOnScreen() can still
 * correct midway. fitFrame() is the shared rule for size and position. The limits a form wants are
 * stored uncut, so a larger screen gives them back. Hiding records whether the panel was expanded,
 * and the next toggle restores that.
 */
#include "views/panel/WindowManager.h"

#include "models/AppState.h"
#include "services/AuthService.h"
#include "services/ChatService.h"
#include "services/ConnectorService.h"
#include "views/panel/ChatWindow.h"
#include "views/look/Palette.h"
#include "views/settings/UnifiedSettingsView.h"

#include <QApplication>
#include <QGuiApplication>
#include <QChildEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace {
bool onboardingCompleted()
{
    return QSettings(QStringLiteral("ZOQ"), QStringLiteral("ZOQ")).value(QStringLiteral("zoq_onboarding_completed"), false).toBool();
}

QRect availableScreenArea(const QWidget *widget)
{
    QScreen *screen = widget && widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
}

// The explicit activateWindow() asks for the focus, which WA_ShowWithoutActivating keeps show()
// alone from taking. It comes last because a hidden window cannot be activated.
void bringForward(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

// One strip along an edge or a corner of the panel: pressing and moving it resizes the panel,
// the opposite edges staying where they are, within the panel's limits.
class EdgeGrip : public QWidget
{
public:
    EdgeGrip(Qt::Edges edges, QWidget *panel) : QWidget(panel), m_edges(edges)
    {
        setObjectName(QStringLiteral("panelEdgeGrip"));
        setProperty("edges", static_cast<int>(edges));
        const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
        const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
        if (horizontal && vertical)
            setCursor((edges == (Qt::TopEdge | Qt::LeftEdge) || edges == (Qt::BottomEdge | Qt::RightEdge)) ? Qt::SizeFDiagCursor
                                                                                                           : Qt::SizeBDiagCursor);
        else
            setCursor(horizontal ? Qt::SizeHorCursor : Qt::SizeVerCursor);
    }

    Qt::Edges edges() const { return m_edges; }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton)
            return;
        m_active = true;
        // Taken in global coordinates, because the grip moves along with the panel it resizes and
        // local positions would shift under the pointer.
        m_start = event->globalPosition().toPoint();
        m_startFrame = window()->geometry();
        event->accept();
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        // A release that never arrived ends the resize at the next move without the button.
        if (!(event->buttons() & Qt::LeftButton))
            m_active = false;
        if (!m_active)
            return;
        QWidget *panel = window();
        const QPoint delta = event->globalPosition().toPoint() - m_start;
        const QSize low = panel->minimumSize(), high = panel->maximumSize();
        // Each move starts again from the frame at the press, so clamped steps do not add up: once
        // the pointer comes back within the limits, the edge is under it again.
        QRect frame = m_startFrame;
        // The width is bounded first and the left edge derived from it, so the right edge stays
        // put at a limit. QRect::right() is left + width - 1, hence the + 1. With x 100, width 600
        // and a minimum of 400, dragging 50 to the left gives width 650 and left 50; dragging 300
        // to the right stops at width 400 and left 300.
        if (m_edges & Qt::LeftEdge)
            frame.setLeft(m_startFrame.right() + 1 - qBound(low.width(), m_startFrame.width() - delta.x(), high.width()));
        if (m_edges & Qt::RightEdge)
            frame.setWidth(qBound(low.width(), m_startFrame.width() + delta.x(), high.width()));
        if (m_edges & Qt::TopEdge)
            frame.setTop(m_startFrame.bottom() + 1 - qBound(low.height(), m_startFrame.height() - delta.y(), high.height()));
        if (m_edges & Qt::BottomEdge)
            frame.setHeight(qBound(low.height(), m_startFrame.height() + delta.y(), high.height()));
        // The moving edges stop at the available area's.
        if (const QRect area = static_cast<KeyablePanel *>(panel)->availableArea(); area.isValid()) {
            if (m_edges & Qt::LeftEdge)
                frame.setLeft(std::max(frame.left(), area.left()));
            if (m_edges & Qt::RightEdge)
                frame.setRight(std::min(frame.right(), area.right()));
            if (m_edges & Qt::TopEdge)
                frame.setTop(std::max(frame.top(), area.top()));
            if (m_edges & Qt::BottomEdge)
                frame.setBottom(std::min(frame.bottom(), area.bottom()));
        }
        panel->setGeometry(frame);
        event->accept();
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        m_active = false;
        event->accept();
    }

    void hideEvent(QHideEvent *) override { m_active = false; }

private:
    Qt::Edges m_edges;
    bool m_active = false;
    QPoint m_start;
    QRect m_startFrame;
};
} // namespace

KeyablePanel::KeyablePanel(QWidget *parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("ZOQ"));
    setObjectName(QStringLiteral("chatPanel"));
    // Showing the panel must not pull the rest of the app forward.
    setAttribute(Qt::WA_ShowWithoutActivating);
    for (Qt::Edges edges : {Qt::Edges(Qt::LeftEdge), Qt::Edges(Qt::RightEdge), Qt::Edges(Qt::TopEdge), Qt::Edges(Qt::BottomEdge),
                            Qt::TopEdge | Qt::LeftEdge, Qt::TopEdge | Qt::RightEdge, Qt::BottomEdge | Qt::LeftEdge,
                            Qt::BottomEdge | Qt::RightEdge})
        m_grips.append(new EdgeGrip(edges, this));
    placeGrips();
}

QRect KeyablePanel::availableArea() const
{
    return m_availableArea ? m_availableArea() : availableScreenArea(this);
}

// Edge strips run between the corner squares. At 600 x 720 the right strip is 5 x 688 at (595, 16)
// and the bottom one 568 x 5 at (16, 715). The qMax() guards keep a strip from getting a negative
// length in a panel smaller than two corners.
void KeyablePanel::placeGrips()
{
    const int t = kGripThickness, corner = kCornerGrip, w = width(), h = height();
    // An edge whose limits leave no room (the collapsed bar's height) has no grip.
    const bool widthFree = minimumWidth() < maximumWidth();
    const bool heightFree = minimumHeight() < maximumHeight();
    for (QWidget *grip : std::as_const(m_grips)) {
        const Qt::Edges edges = static_cast<EdgeGrip *>(grip)->edges();
        const bool horizontal = edges & (Qt::LeftEdge | Qt::RightEdge);
        const bool vertical = edges & (Qt::TopEdge | Qt::BottomEdge);
        QRect area;
        if (horizontal && vertical)
            area = QRect(edges & Qt::LeftEdge ? 0 : w - corner, edges & Qt::TopEdge ? 0 : h - corner, corner, corner);
        else if (horizontal)
            area = QRect(edges & Qt::LeftEdge ? 0 : w - t, corner, t, qMax(0, h - 2 * corner));
        else
            area = QRect(corner, edges & Qt::TopEdge ? 0 : h - t, qMax(0, w - 2 * corner), t);
        grip->setGeometry(area);
        // A corner needs both directions free, a side just its own. Collapsed, the height is fixed
        // at 56, so the left and right strips remain, each 24 high (56 - 2 * 16).
        grip->setVisible((!horizontal || widthFree) && (!vertical || heightFree));
        grip->raise();
    }
}

void KeyablePanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeGrips();
}

// ChildAdded can arrive while the child is still being constructed, so the child is compared by
// address and nothing of it is called beyond isWidgetType().
void KeyablePanel::childEvent(QChildEvent *event)
{
    QWidget::childEvent(event);
    // Content added later stays under the grips.
    if (event->type() == QEvent::ChildAdded && event->child()->isWidgetType()
        && !m_grips.contains(static_cast<QWidget *>(event->child())))
        for (QWidget *grip : std::as_const(m_grips))
            grip->raise();
}

void KeyablePanel::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_dragging = false;
}

void KeyablePanel::mousePressEvent(QMouseEvent *event)
{
    // Movable by its background: a press that no child took starts a move, which lasts only while
    // the button is held. The panel moves itself: a window manager's move can miss a quick
    // release and leave the panel following the pointer.
    if (event->button() == Qt::LeftButton) {
        m_dragging = true;
        m_dragOffset = event->globalPosition().toPoint() - pos();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void KeyablePanel::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        m_dragging = false;
    if (!m_dragging) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // Dragged no further than the available area's edges.
    const QRect to(event->globalPosition().toPoint() - m_dragOffset, size());
    move(WindowManager::fitFrame(to, availableArea()).topLeft());
    event->accept();
}

void KeyablePanel::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}

WindowManager::WindowManager(AuthService *sessionNotifier, QObject *parent) : QObject(parent)
{
    AuthService *notifier = sessionNotifier ? sessionNotifier : &AuthService::shared();
    // Queued, so the panel is shown from the event loop, after the code that emitted the signal
    // has returned.
    m_sessionObserver = connect(notifier, &AuthService::sessionEstablished, this, &WindowManager::onSessionEstablished,
                                Qt::QueuedConnection);
}

// Both windows have no parent and are deleted here unless already gone, which the guarded pointers
// tell. The panel's area callback and root view point back to this manager, so the panel has to go
// while the members still exist.
WindowManager::~WindowManager()
{
    disconnect(m_sessionObserver);
    if (m_unifiedSettingsWindow)
        delete m_unifiedSettingsWindow.data();
    if (m_chatPanel)
        delete m_chatPanel.data();
}

// Does nothing before the first showChatWindow(), or once one of the remembered objects has been
// destroyed and its guarded pointer reads null.
void WindowManager::onSessionEstablished()
{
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
        const QRect area = availableArea();
        applyLimits(m_minimum, m_maximum);
        QRect frame(QPoint(0, 0), m_chatPanel->size().boundedTo(area.size()));
        frame.moveCenter(area.center());
        m_chatPanel->setGeometry(fitFrame(frame, area));
    } else {
        // The screens may have changed while the panel was hidden.
        keepOnScreen();
    }
    bringForward(m_chatPanel);
    // Comes after the show, because the native window whose screenChanged signal is needed exists
    // from then on.
    watchScreens();
    setIsWindowVisible(true);
}

// The size is cut before the position is clamped: std::clamp() requires its lower bound not to
// exceed the upper, which holds once the frame is no larger than the area. With an area of 1280 x
// 800 at (0, 0), a 600 x 720 frame at (900, 200) moves to (680, 80), as 1280 - 600 = 680 and 800 -
// 720 = 80. An invalid area leaves the frame as it is.
QRect WindowManager::fitFrame(QRect frame, const QRect &area)
{
    if (!area.isValid())
        return frame;
    frame.setSize(frame.size().boundedTo(area.size()));
    frame.moveLeft(std::clamp(frame.left(), area.left(), area.right() + 1 - frame.width()));
    frame.moveTop(std::clamp(frame.top(), area.top(), area.bottom() + 1 - frame.height()));
    return frame;
}

QRect WindowManager::availableArea() const
{
    if (m_areaForTesting)
        return *m_areaForTesting;
    return availableScreenArea(m_chatPanel);
}

void WindowManager::setAvailableAreaForTesting(std::optional<QRect> area)
{
    m_areaForTesting = area;
    keepOnScreen();
}

// Stores the limits as asked and gives the panel a version cut to the area, with the maximum kept
// at or above the minimum. In an area of 380 x 700, limits of 400 x 56 to 1200 x 900 become 380 x
// 56 to 380 x 700: the width is then fixed and placeGrips() hides the side grips.
void WindowManager::applyLimits(QSize minimum, QSize maximum)
{
    m_minimum = minimum;
    m_maximum = maximum;
    if (!m_chatPanel)
        return;
    const QSize room = availableArea().size();
    const QSize low = room.isValid() ? minimum.boundedTo(room) : minimum;
    const QSize high = (room.isValid() ? maximum.boundedTo(room) : maximum).expandedTo(low);
    m_chatPanel->setMinimumSize(low);
    m_chatPanel->setMaximumSize(high);
    m_chatPanel->placeGrips();
}

void WindowManager::keepOnScreen()
{
    if (!m_chatPanel)
        return;
    // The target rather than the current geometry, or a half-finished animation would be taken for
    // the wanted size.
    const QRect target = targetFrame();
    const QRect fitted = fitFrame(target, availableArea());
    // Keeps the first size across several cuts. From 600 x 720 an area 600 high gives 600 x 600,
    // with 600 x 720 remembered; an area 500 high then finds the panel still at the cut size, so
    // 600 x 720 stays and the cut size becomes 600 x 500. A collapsed panel is left out, its
    // expanded size being in m_lastExpandedSize.
    if (fitted.size() != target.size() && m_lastAppState && m_lastAppState->isExpanded()) {
        if (!(m_uncutSize && target.size() == m_cutSize))
            m_uncutSize = target.size();
        m_cutSize = fitted.size();
    }
    if (isAnimating()) {
        // The running resize ends inside the area, with the limits of its form.
        m_animation->setEndValue(fitted);
        // The limits wait for the animation's finished handler, since applying them now would
        // clamp the frames in between.
        return;
    }
    // Limits go first: a minimum left from a larger screen would keep setGeometry() from shrinking
    // the panel far enough.
    applyLimits(m_minimum, m_maximum);
    if (fitted != m_chatPanel->geometry())
        m_chatPanel->setGeometry(fitted);
}

void WindowManager::watchScreens()
{
    // Connects once, as repeated shows would otherwise stack up duplicate connections. Without a
    // native window it returns with the flag unset, so a later show tries again.
    if (m_watchingScreens || !m_chatPanel || !m_chatPanel->windowHandle())
        return;
    m_watchingScreens = true;
    auto watch = [this](QScreen *screen) {
        connect(screen, &QScreen::availableGeometryChanged, this, &WindowManager::keepOnScreen);
        connect(screen, &QScreen::geometryChanged, this, &WindowManager::keepOnScreen);
        connect(screen, &QScreen::logicalDotsPerInchChanged, this, &WindowManager::keepOnScreen);
    };
    for (QScreen *screen : QGuiApplication::screens())
        watch(screen);
    connect(qApp, &QGuiApplication::screenAdded, this, [this, watch](QScreen *screen) {
        watch(screen);
        keepOnScreen();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, [this] {
        // Qt moves the panel to another screen first; its frame follows once it has.
        QTimer::singleShot(0, this, &WindowManager::keepOnScreen);
    });
    connect(m_chatPanel->windowHandle(), &QWindow::screenChanged, this, &WindowManager::keepOnScreen);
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

// A finished animation lives on until its deferred deletion, so a non-null pointer is not enough.
bool WindowManager::isAnimating() const
{
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

QRect WindowManager::targetFrame() const
{
    if (isAnimating())
        return m_animation->endValue().toRect();
    return m_chatPanel ? m_chatPanel->geometry() : QRect();
}

// The caller must have checked that the panel exists. A running animation is dropped without its
// finished signal, because stop() before the end does not emit it; the new one starts from
// wherever the panel is at that moment.
void WindowManager::animateFrame(const QRect &frame, QSize finalMinimum, QSize finalMaximum)
{
    if (m_animation) {
        m_animation->stop();
        delete m_animation.data();
    }
    KeyablePanel *panel = m_chatPanel;
    // Qt clamps every frame to the limits, so the move runs within the union of the old and
    // new limits and the final ones apply when it ends.
    m_minimum = finalMinimum;
    m_maximum = finalMaximum;
    // Collapsing from limits of 350 x 300 to 1200 x 1200 runs under 350 x 56 to 1200 x 1200. With
    // the final fixed height set now, the panel would jump to 56 at once.
    panel->setMinimumSize(qMin(finalMinimum.width(), panel->minimumWidth()), kCollapsedHeight);
    panel->setMaximumSize(qMax(finalMaximum.width(), panel->maximumWidth()), qMax(1200, panel->maximumHeight()));
    auto *animation = new QPropertyAnimation(panel, "geometry", this);
    animation->setDuration(panel->isVisible() ? kResizeAnimationMs : 0);
    animation->setStartValue(panel->geometry());
    animation->setEndValue(frame);
    connect(animation, &QPropertyAnimation::finished, this, [this, animation] {
        if (m_animation != animation || !m_chatPanel)
            return;
        // The end may have moved since the start (a screen that changed meanwhile).
        const QRect end = animation->endValue().toRect();
        applyLimits(m_minimum, m_maximum);
        m_chatPanel->setGeometry(end);
        animation->deleteLater();
    });
    // Set before start(), since a run of zero length finishes inside that call and the handler
    // compares against this pointer.
    m_animation = animation;
    animation->start();
}

// Expanding goes back to the size remembered at the last collapse; with none it keeps the current
// width and takes a height of 720. Collapsing keeps the width and goes to 56. In an area 800 high
// starting at 0, a collapsed panel with its top at 700 expands to 720 with the top moved up to 80.
void WindowManager::updatePanelSize(bool expanded)
{
    if (!m_chatPanel)
        return;
    // A running resize counts as done: its target is the current frame.
    const QRect frame = targetFrame();
    const int top = frame.y();
    // The top edge stays where it is unless the frame would leave the available area; a size
    // larger than the area is cut to it (and remembered as it was).
    const QRect area = availableArea();
    if (expanded) {
        // A width changed while collapsed does not carry over: the remembered expanded width wins.
        const int width = m_lastExpandedSize ? m_lastExpandedSize->width() : frame.width();
        const int height = m_lastExpandedSize ? m_lastExpandedSize->height() : 720;
        const QRect wanted(frame.x(), top, width, height);
        const QRect fitted = fitFrame(wanted, area);
        m_uncutSize.reset();
        if (fitted.size() != wanted.size()) {
            m_uncutSize = wanted.size();
            m_cutSize = fitted.size();
        }
        animateFrame(fitted, QSize(350, 300), QSize(1200, 1200));
    } else {
        // A panel still at the cut size remembers the size it had before: cut from 600 x 720 to
        // 600 x 600, it stores 720 as the height. Resized by hand to 600 x 500 since, it stores
        // 500.
        m_lastExpandedSize = m_uncutSize && frame.size() == m_cutSize ? *m_uncutSize : frame.size();
        m_uncutSize.reset();
        animateFrame(fitFrame(QRect(frame.x(), top, frame.width(), kCollapsedHeight), area),
                     QSize(350, kCollapsedHeight), QSize(1200, kCollapsedHeight));
    }
}

void WindowManager::createChatPanel(AppState *appState, AuthService *authService, ChatService *chatService)
{
    auto *panel = new KeyablePanel;
    panel->resize(600, 720);
    panel->setMinimumSize(400, 56);
    panel->setMaximumSize(1200, 900);
    panel->setAvailableArea([this] { return availableArea(); });
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *root = new ChatWindow(appState, authService, chatService, this, onboardingCompleted(), panel);
    layout->addWidget(root);
    // Escape puts the panel away, wherever the focus is inside it.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), panel);
    connect(escape, &QShortcut::activated, this, &WindowManager::hideWindow);
    // Assigned last: a call to updatePanelSize() or keepOnScreen() while ChatWindow is being built
    // finds no panel and returns.
    m_chatPanel = panel;
}

void WindowManager::showUnifiedSettings(AppState *appState, AuthService *authService, ChatService *chatService,
                                        ConnectorService *connectorService)
{
    if (m_unifiedSettingsWindow) {
        bringForward(m_unifiedSettingsWindow);
        return;
    }
    auto *view = new UnifiedSettingsView(appState, authService, chatService, connectorService);
    // Above other windows like the panel, or the panel would cover it; the later raised of the
    // two is in front.
    auto *window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                                            | Qt::CustomizeWindowHint | Qt::WindowStaysOnTopHint);
    window->setObjectName(QStringLiteral("unifiedSettingsWindow"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setAutoFillBackground(true);
    QPalette colours = window->palette();
    colours.setColor(QPalette::Window, palette::pureBlack);
    window->setPalette(colours);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    view->setParent(window);
    layout->addWidget(view);
    window->setWindowTitle(QStringLiteral("My ZOQ"));
    for (const QKeySequence &keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
        auto *close = new QShortcut(keys, window);
        connect(close, &QShortcut::activated, window, &QWidget::close);
    }
    window->setFixedSize(800, 560);
    QRect frame(QPoint(0, 0), window->size());
    // Centred on the window's own screen, not through availableArea(), so an area set for tests
    // has no effect here.
    frame.moveCenter(availableScreenArea(window).center());
    window->move(frame.topLeft());
    // Closing deletes the window; the guarded pointer then reads as no window.
    m_unifiedSettingsWindow = window;
    bringForward(window);
}
