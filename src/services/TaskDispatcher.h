#pragma once

#include "models/ScheduledTask.h"

#include <QCoroTask>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <memory>

class ChatService;

// Sends due scheduled prompts on the half-hour ticks, on wake and on activation.
class TaskDispatcher : public QObject
{
    Q_OBJECT
public:
    static TaskDispatcher &shared();
    ~TaskDispatcher() override;

    void start(ChatService *chatService);
    void stop();
    void checkPendingTasks(const QString &trigger);

    // What the system's wake from sleep does; public so that tests can stand in for it.
    void handleSystemWake();

    static QString onTimePrefix() { return QStringLiteral("(Scheduled task) "); }
    static QString catchUpPrefix();
    // Seconds from the clock's now to one second after the next :00 or :30.
    static double secondsUntilNextHalfHour();
    static QString isoDate(const QDateTime &date);
    static int minutesSinceMidnight(const QDateTime &date);
    static int parseMinutes(const QString &text);

    static constexpr int startupDelayMs = 4000;
    static constexpr int sendGapMs = 700;
    static constexpr int onTimeWindowMinutes = 35;

    // Tests: the armed tick, and firing it without waiting.
    bool isTickArmed() const { return m_tickTimer.isActive(); }
    int tickIntervalMs() const { return m_tickTimer.interval(); }
    void fireTickForTesting() { onTick(); }
    bool isObservingForTesting() const;

Q_SIGNALS:
    // A check ran past the gateway gate and found these many tasks due.
    void checked(const QString &trigger, int dueCount);

protected:
    explicit TaskDispatcher(QObject *parent = nullptr);
    QPointer<ChatService> m_chatService;

private:
    struct Due
    {
        ScheduledTask task;
        bool isCatchUp = false;
    };

    void scheduleNextTick();
    void onTick();
    QCoro::Task<> fire(QList<Due> due, QString today, QPointer<ChatService> chatService);

    class WakeWatcher;
    std::unique_ptr<WakeWatcher> m_wakeObserver;
    QMetaObject::Connection m_activeObserver;
    QTimer m_tickTimer;
    QTimer m_startupCheck;
    // Due tasks whose firing has not yet been written to the file.
    QSet<QString> m_firing;
    // Tasks fired on a date whose write failed: not fired again that date.
    QHash<QString, QString> m_firedUnsaved;
    // Why the task file last failed to decode, once logged; empty while it reads.
    QString m_loggedProblem;
};
