/*
 * Creates the screens of the chat window, one factory function per screen, and defines the plain
 * title-and-text widget that the onboarding factory uses. Each factory builds a new widget on
 * every call, passes the given parent on and returns it as a QWidget, so callers need not know the
 * concrete class. Nothing is cached here.
 */
#include "views/ChatScreenPlaceholders.h"

#include "services/AuthService.h"
#include "services/ChatService.h"
#include "services/OpenClawService.h"
#include "views/BackendLoadingView.h"
#include "views/CollapsedView.h"
#include "views/ExpandedChatView.h"
#include "views/LoginPromptView.h"
#include "views/Palette.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

ScreenPlaceholder::ScreenPlaceholder(const QString &title, const QString &text, QWidget *parent)
    : QWidget(parent), m_title(title)
{
    // The title doubles as the object name, so the screen can be found by it with findChild();
    // changing the title changes that name too.
    setObjectName(title);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    auto *heading = new QLabel(title, this);
    // Plain text keeps Qt from guessing rich text, so characters such as < show as they are.
    heading->setTextFormat(Qt::PlainText);
    QFont font = heading->font();
    font.setPixelSize(15);
    font.setBold(true);
    heading->setFont(font);
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(palette::cyberGreen.name()));
    auto *body = new QLabel(text, this);
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setStyleSheet(QStringLiteral("color: %1;").arg(palette::cyberDim.name()));
    layout->addWidget(heading);
    layout->addWidget(body);
    // The stretch takes up the spare height and keeps both labels at the top.
    layout->addStretch(1);
}

namespace chatscreens {

QWidget *makeOnboardingScreen(std::function<void()> onComplete, QWidget *parent)
{
    auto *screen = new ScreenPlaceholder(QStringLiteral("Welcome to ZOQ"),
                                         QStringLiteral("The first-run setup is not available in this build yet."), parent);
    Q_UNUSED(onComplete);
    return screen;
}

QWidget *makeLoginPromptScreen(QWidget *parent)
{
    return new LoginPromptView(parent);
}

QWidget *makeBackendLoadingScreen(ChatService *chatService, QWidget *parent)
{
    // The second service is the shared instance rather than an argument, so callers supply only
    // the chat service.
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
