/*
 * Each factory builds one panel screen and returns it as a plain QWidget, so the caller needs no
 * concrete view header; ChatWindow calls one when its screen is first needed and keeps the widget
 * for later switches.
 */
#include "views/panel/ChatScreenPlaceholders.h"

#include "services/ChatService.h"
#include "services/OpenClawService.h"
#include "views/panel/BackendLoadingView.h"
#include "views/panel/CollapsedView.h"
#include "views/panel/ExpandedChatView.h"
#include "views/panel/LoginPromptView.h"
#include "views/onboarding/OnboardingView.h"

namespace chatscreens {

QWidget *makeOnboardingScreen(ConnectorService *connectorService, AuthService *authService,
                              std::function<void()> onComplete, QWidget *parent)
{
    // The callback arrives by value and is moved on, which spares a copy of what it captured.
    return new OnboardingView(connectorService, authService, std::move(onComplete), parent);
}

QWidget *makeLoginPromptScreen(QWidget *parent)
{
    return new LoginPromptView(parent);
}

QWidget *makeBackendLoadingScreen(ChatService *chatService, QWidget *parent)
{
    // The gateway service is the shared instance, fetched here rather than passed in.
    return new BackendLoadingView(chatService, &OpenClawService::shared(), parent);
}

QWidget *makeExpandedChatScreen(AppState *appState, ChatService *chatService, WindowManager *windowManager, QWidget *parent)
{
    return new ExpandedChatView(appState, chatService, windowManager, parent);
}

QWidget *makeCollapsedScreen(AppState *appState, ChatService *chatService, WindowManager *windowManager, QWidget *parent)
{
    return new CollapsedView(appState, chatService, windowManager, parent);
}

} // namespace chatscreens
