#pragma once

#include <QCoroTask>

#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AppState;
class AuthService;
class ChatService;
class QStackedLayout;
class WindowManager;

// The chat panel's root view: picks the panel's screen, dresses the panel for the theme (background,
// rounded corners, light or dark palette), keeps the panel's size in step with the expanded state,
// and starts the services when the first-run wizard finishes.
class ChatWindow : public QWidget
{
    Q_OBJECT
public:
    enum class Screen { onboarding, loginPrompt, backendLoading, expanded, collapsed };
    Q_ENUM(Screen)
    // The colour scheme a theme asks for; system follows the desktop.
    enum class Appearance { system, light, dark };
    Q_ENUM(Appearance)

    // What finishing the wizard starts, strictly one after the other.
    struct CompletionSteps
    {
        std::function<QCoro::Task<>()> loadConnectors;
        std::function<void()> startMatonPolling;
        std::function<QCoro::Task<>()> startBackend;
        std::function<void()> startDispatcher;
    };

    static constexpr int kCornerRadius = 12;
    static constexpr int kFinishExpandDelayMs = 200;
    static constexpr int kGatewayUpExpandDelayMs = 1000;

    ChatWindow(AppState *appState, AuthService *authService, ChatService *chatService, WindowManager *windowManager,
               bool onboardingDone, QWidget *parent = nullptr);

    Screen currentScreen() const { return m_screen; }
    QWidget *currentScreenWidget() const;
    bool onboardingDone() const { return m_onboardingDone; }
    // The wizard's completion handler. It runs once: a second call finds onboarding done.
    void completeOnboarding();
    // Tests replace the services' steps.
    void setCompletionSteps(CompletionSteps steps) { m_completionSteps = std::move(steps); }

    Appearance appearance() const;
    // Whether the panel shows its light scheme (Light, or System on a light desktop).
    bool lightScheme() const;
    // The light scheme of the panel a widget lies in; false outside a panel.
    static bool isLightScheme(const QWidget *widget);
    // True when the panel is a translucent window with painted rounded corners; otherwise the
    // window is shaped by a mask.
    bool isTranslucentPanel() const { return m_translucent; }

    // The "CyberBackground" picture: the bundled resource, else Sources/Resources/CyberBackground.png
    // in the executable's folder or one of its seven nearest ancestors.
    static std::optional<QImage> findCyberBackground(const QString &bundledResource, const QString &executablePath);
    // The picture of the lookup above for this process: where it lies is found once and kept,
    // also when nothing was found; the picture is decoded anew on each call and not kept.
    static std::optional<QImage> cyberBackgroundImage();
    // Tests: a picture (or none) instead of the process's own; std::nullopt restores the lookup.
    static void setCyberBackgroundForTesting(std::optional<std::optional<QImage>> image);
    // Tests: the translucent form regardless of the desktop.
    static void setTranslucentPanelForTesting(std::optional<bool> translucent);

    // The panel a widget lies in, or null.
    static ChatWindow *panelOf(const QWidget *widget);
    // Paints the panel's background under the widget, in the widget's coordinates: for a widget
    // that paints itself whole, so that its repaints need nothing drawn beneath.
    static void paintBackgroundUnder(const QWidget *widget, QPainter &painter, const QRegion &region);

Q_SIGNALS:
    void screenChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    Screen chooseScreen() const;
    void refresh();
    QWidget *widgetFor(Screen screen);
    void applyTheme();
    void applyFrame();
    void updateShape();
    void onBackendRunningChanged();
    // The theme's background, within exposed (the whole panel when null).
    void paintThemeBackground(QPainter &painter, const QRect &exposed = QRect());
    const QPixmap &cyberPixmapFor(QSize size, qreal devicePixelRatio);

    QPointer<AppState> m_appState;
    QPointer<AuthService> m_authService;
    QPointer<ChatService> m_chatService;
    QPointer<WindowManager> m_windowManager;
    bool m_onboardingDone;
    Screen m_screen = Screen::onboarding;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_screens[5] = {};
    QWidget *m_corners = nullptr;
    bool m_translucent = false;
    CompletionSteps m_completionSteps;
    QPixmap m_cyberPixmap;
    qint64 m_cyberPixmapKey = 0;
    bool m_cyberPixmapValid = false;
};
