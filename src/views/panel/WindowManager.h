#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <functional>
#include <optional>

class AppState;
class AuthService;
class ChatService;
class ConnectorService;
class QPropertyAnimation;

// The floating chat panel: a frameless, always-on-top tool window that takes keyboard focus
// without a title bar, can be dragged by its background and resized from its edges. Qt's text widgets handle the
// copy, cut, paste and select-all keys themselves.
class KeyablePanel : public QWidget
{
    Q_OBJECT
public:
    explicit KeyablePanel(QWidget *parent = nullptr);

    // The strips along the edges and corners that resize the panel within its limits.
    static constexpr int kGripThickness = 5;
    // A corner's square: it takes in the whole rounded corner (radius 12), so that the corner
    // resizes where it is drawn, also where the window is shaped to its outline (no compositor)
    // and the square's outer pixels are not the window's.
    static constexpr int kCornerGrip = 16;
    bool isDragging() const { return m_dragging; }
    // Lays the grips out again; call after changing the size limits.
    void placeGrips();
    // The area a resize by the grips stays within (the screen's available area when unset).
    void setAvailableArea(std::function<QRect()> area) { m_availableArea = std::move(area); }
    QRect availableArea() const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void childEvent(QChildEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    bool m_dragging = false;
    QPoint m_dragOffset;
    QList<QWidget *> m_grips;
    std::function<QRect()> m_availableArea;
};

// Owns the two windows: the chat panel (built on first show, never rebuilt) and the settings
// window "My ZOQ" (one at a time). GUI thread only.
class WindowManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isWindowVisible READ isWindowVisible NOTIFY isWindowVisibleChanged)

public:
    static constexpr int kCollapsedHeight = 56;
    static constexpr int kResizeAnimationMs = 200;

    // Observes the session notification of sessionNotifier (the shared sign-in service when none).
    explicit WindowManager(AuthService *sessionNotifier = nullptr, QObject *parent = nullptr);
    ~WindowManager() override;

    bool isWindowVisible() const { return m_isWindowVisible; }
    KeyablePanel *chatPanel() const { return m_chatPanel; }
    QWidget *unifiedSettingsWindow() const { return m_unifiedSettingsWindow; }
    std::optional<QSize> lastExpandedSize() const { return m_lastExpandedSize; }
    std::optional<bool> wasExpandedWhenHidden() const { return m_wasExpandedWhenHidden; }
    // The frame the panel has or is animating to.
    QRect targetFrame() const;
    bool isAnimating() const;

    void toggleWindow(AppState *appState, AuthService *authService, ChatService *chatService);
    void showChatWindow(AppState *appState, AuthService *authService, ChatService *chatService);
    void hideWindow();
    void updatePanelSize(bool expanded);
    void showUnifiedSettings(AppState *appState, AuthService *authService, ChatService *chatService,
                             ConnectorService *connectorService);

    // The panel's own way out, for desktops without a tray.
    void requestQuit() { Q_EMIT quitRequested(); }

    // The frame cut to the area's size and moved into it.
    static QRect fitFrame(QRect frame, const QRect &area);
    // The available area of the panel's screen (what the panel is kept within).
    QRect availableArea() const;
    // Brings the panel back within that area: its frame, and its size limits.
    void keepOnScreen();
    // Tests: an area instead of the screen's (std::nullopt restores it); applied at once, as a
    // change of the screen would be.
    void setAvailableAreaForTesting(std::optional<QRect> area);
    // Tests: a size remembered from an earlier, larger screen.
    void setLastExpandedSizeForTesting(std::optional<QSize> size) { m_lastExpandedSize = size; }

Q_SIGNALS:
    void isWindowVisibleChanged();
    void quitRequested();

private:
    void createChatPanel(AppState *appState, AuthService *authService, ChatService *chatService);
    void setIsWindowVisible(bool visible);
    void animateFrame(const QRect &frame, QSize finalMinimum, QSize finalMaximum);
    void onSessionEstablished();
    // The panel's size limits for its form, within the available area.
    void applyLimits(QSize minimum, QSize maximum);
    void watchScreens();

    QPointer<KeyablePanel> m_chatPanel;
    bool m_isWindowVisible = false;
    std::optional<QSize> m_lastExpandedSize;
    std::optional<bool> m_wasExpandedWhenHidden;
    QPointer<AppState> m_lastAppState;
    QPointer<AuthService> m_lastAuthService;
    QPointer<ChatService> m_lastChatService;
    QMetaObject::Connection m_sessionObserver;
    QPointer<QWidget> m_unifiedSettingsWindow;
    QPointer<QPropertyAnimation> m_animation;
    QSize m_minimum{400, 56};
    QSize m_maximum{1200, 900};
    // A size the area cut the panel down from, and the size it was cut to: collapsing a panel
    // still at the cut size remembers the size from before the cut.
    std::optional<QSize> m_uncutSize;
    QSize m_cutSize;
    std::optional<QRect> m_areaForTesting;
    bool m_watchingScreens = false;
};
