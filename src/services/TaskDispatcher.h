#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class ChatService;

// Sends due scheduled prompts on the half-hour ticks, on wake and on activation.
class TaskDispatcher : public QObject
{
    Q_OBJECT
public:
    static TaskDispatcher &shared();

    void start(ChatService *chatService);
    void stop();
    void checkPendingTasks(const QString &trigger);

protected:
    explicit TaskDispatcher(QObject *parent = nullptr);
    QPointer<ChatService> m_chatService;
};
