#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class AppState;
class AuthService;
class ChatService;
class WindowManager;

// Stand-ins for the chat panel's screens until their own views land. Each screen is made by one
// factory, so a real view replaces a stand-in in one place.
class ScreenPlaceholder : public QWidget
{
    Q_OBJECT
public:
    ScreenPlaceholder(const QString &title, const QString &text, QWidget *parent = nullptr);
    QString title() const { return m_title; }

private:
    QString m_title;
};

namespace chatscreens {
// The first-run wizard; onComplete finishes onboarding.
QWidget *makeOnboardingScreen(std::function<void()> onComplete, QWidget *parent);
// The sign-in prompt shown while nobody is signed in.
QWidget *makeLoginPromptScreen(QWidget *parent);
// The gateway start-up screen.
QWidget *makeBackendLoadingScreen(ChatService *chatService, QWidget *parent);
QWidget *makeExpandedChatScreen(AppState *appState, ChatService *chatService, WindowManager *windowManager, QWidget *parent);
QWidget *makeCollapsedScreen(AppState *appState, ChatService *chatService, WindowManager *windowManager, QWidget *parent);
} // namespace chatscreens
