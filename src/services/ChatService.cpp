// Placeholder until the conversation engine lands.
#include "services/ChatService.h"

#include "models/AppState.h"

ChatService::ChatService(QObject *parent) : QObject(parent) {}
ChatService::~ChatService() = default;

void ChatService::setAppState(AppState *appState)
{
    m_appState = appState;
}

AppState *ChatService::appState() const
{
    return m_appState;
}

void ChatService::setIsBackendRunning(bool running)
{
    if (m_isBackendRunning == running)
        return;
    m_isBackendRunning = running;
    Q_EMIT isBackendRunningChanged();
}

QCoro::Task<> ChatService::startBackend()
{
    co_return;
}

void ChatService::sendMessage(const QString &, const std::optional<QString> &, const std::optional<QByteArray> &) {}

void ChatService::clearChat()
{
    if (m_appState)
        m_appState->clearChat();
}
