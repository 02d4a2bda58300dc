#pragma once

#include <QPointer>
#include <QWidget>

class AppState;
class AuthService;
class ChatService;
class QStackedLayout;
class WindowManager;

// The chat panel's root view: picks the panel's screen and keeps the panel's size in step with
// the expanded state.
class ChatWindow : public QWidget
{
    Q_OBJECT
public:
    enum class Screen { onboarding, loginPrompt, backendLoading, expanded, collapsed };
    Q_ENUM(Screen)

    ChatWindow(AppState *appState, AuthService *authService, ChatService *chatService, WindowManager *windowManager,
               bool onboardingDone, QWidget *parent = nullptr);

    Screen currentScreen() const { return m_screen; }
    QWidget *currentScreenWidget() const;
    bool onboardingDone() const { return m_onboardingDone; }
    // Finishing the wizard; the seeded value is not read again.
    void completeOnboarding();

Q_SIGNALS:
    void screenChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    Screen chooseScreen() const;
    void refresh();
    QWidget *widgetFor(Screen screen);

    QPointer<AppState> m_appState;
    AuthService *m_authService;
    QPointer<ChatService> m_chatService;
    QPointer<WindowManager> m_windowManager;
    bool m_onboardingDone;
    Screen m_screen = Screen::onboarding;
    QStackedLayout *m_stack = nullptr;
    QWidget *m_screens[5] = {};
};
