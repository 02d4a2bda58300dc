// Placeholder until the task dispatcher lands.
#include "services/TaskDispatcher.h"

#include "services/ChatService.h"

TaskDispatcher::TaskDispatcher(QObject *parent) : QObject(parent) {}

TaskDispatcher &TaskDispatcher::shared()
{
    static TaskDispatcher *instance = new TaskDispatcher;
    return *instance;
}

void TaskDispatcher::start(ChatService *chatService)
{
    m_chatService = chatService;
}

void TaskDispatcher::stop() {}

void TaskDispatcher::checkPendingTasks(const QString &) {}
