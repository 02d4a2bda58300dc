#pragma once

#include <QWidget>

#include <functional>

class AppState;
class AuthService;
class ChatService;
class ConnectorService;
class WindowManager;

// The chat panel's screens, one factory each, so that the root view names each screen's view in
// one place.
namespace chatscreens {
// The first-run wizard over the connector store and the account service; onComplete finishes it.
QWidget *makeOnboardingScreen(ConnectorService *connectorService, AuthService *authService,
                              std::function<void()> onComplete, QWidget *parent);
// The sign-in prompt shown while nobody is signed in.
QWidget *makeLoginPromptScreen(QWidget *parent);
// The gateway start-up screen.
QWidget *makeBackendLoadingScreen(ChatService *chatService, QWidget *parent);
QWidget *makeExpandedChatScreen(AppState *appState, ChatService *chatService, WindowManager *windowManager, QWidget *parent);
QWidget *makeCollapsedScreen(AppState *appState, ChatService *chatService, WindowManager *windowManager, QWidget *parent);
} // namespace chatscreens
