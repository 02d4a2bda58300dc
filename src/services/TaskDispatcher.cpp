/*
 * Sends due scheduled tasks to the chat as messages. Four triggers lead to checkPendingTasks(): a
 * delayed start-up check, a half-hour tick, the application becoming active and the system waking
 * from sleep. Each check reloads the task file, picks what is due today and hands it to fire(),
 * which marks each task before sending it and pauses between messages. Checks can overlap a
 * running fire(), so m_firing holds tasks waiting their turn and m_firedUnsaved holds those whose
 * mark could not be saved.
 */
#include "services/TaskDispatcher.h"

#include "services/ChatService.h"
#include "utilities/Clock.h"
#include "utilities/Log.h"

#include <QCoroTimer>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <functional>

// Wake from sleep: logind's PrepareForSleep(false) on the system bus. Without a system bus
// there is simply no wake check.
class TaskDispatcher::WakeWatcher
{
public:
    // Any failure leaves the object without a bus and without a notifier, and the other triggers
    // carry on. The callback can run before the constructor returns, since process() is called at
    // its end.
    explicit WakeWatcher(std::function<void()> onWake) : m_onWake(std::move(onWake))
    {
        if (sd_bus_open_system(&m_bus) < 0) {
            m_bus = nullptr;
            return;
        }
        if (sd_bus_match_signal_async(m_bus, &m_slot, "org.freedesktop.login1", "/org/freedesktop/login1",
                                      "org.freedesktop.login1.Manager", "PrepareForSleep", &WakeWatcher::onSignal,
                                      nullptr, this)
            < 0) {
            close();
            return;
        }
        const int fd = sd_bus_get_fd(m_bus);
        if (fd < 0) {
            close();
            return;
        }
        m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { process(); });
        // Work can already be queued inside the bus connection, and the notifier reacts only to
        // new data on the socket, so the queue is run once by hand.
        process();
    }
    ~WakeWatcher() { close(); }

private:
    static int onSignal(sd_bus_message *message, void *userdata, sd_bus_error *)
    {
        // The signal carries true before sleep and false after it. Starting from 1 means a message
        // that cannot be read is not taken for a wake.
        int starting = 1;
        if (sd_bus_message_read(message, "b", &starting) >= 0 && !starting)
            static_cast<WakeWatcher *>(userdata)->m_onWake();
        return 0;
    }
    void process()
    {
        if (!m_bus)
            return;
        int r = 0;
        // Messages already read into the bus queue no longer make the socket readable, so the
        // queue is drained until nothing is left.
        while ((r = sd_bus_process(m_bus, nullptr)) > 0) {
        }
        if (r < 0) {
            // The bus went away: its socket would stay readable for ever. Stop listening.
            elog(QStringLiteral("Task dispatcher: lost the system bus; wake checks are off"));
            // The notifier is disabled and not deleted, because this code may be running inside
            // its own activated signal.
            m_notifier->setEnabled(false);
            if (m_slot)
                m_slot = sd_bus_slot_unref(m_slot);
            m_bus = sd_bus_flush_close_unref(m_bus);
        }
    }
    void close()
    {
        // The notifier goes first because it watches a descriptor that belongs to the bus and is
        // closed with it.
        m_notifier.reset();
        if (m_slot)
            m_slot = sd_bus_slot_unref(m_slot);
        if (m_bus)
            m_bus = sd_bus_flush_close_unref(m_bus);
    }

    std::function<void()> m_onWake;
    sd_bus *m_bus = nullptr;
    sd_bus_slot *m_slot = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

TaskDispatcher::TaskDispatcher(QObject *parent) : QObject(parent)
{
    m_tickTimer.setSingleShot(true);
    m_tickTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_tickTimer, &QTimer::timeout, this, &TaskDispatcher::onTick);
    m_startupCheck.setSingleShot(true);
    m_startupCheck.setTimerType(Qt::PreciseTimer);
    connect(&m_startupCheck, &QTimer::timeout, this, [this] { checkPendingTasks(QStringLiteral("startup")); });
}

TaskDispatcher::~TaskDispatcher() = default;

TaskDispatcher &TaskDispatcher::shared()
{
    // Held by pointer and not deleted here, so no destructor runs during static cleanup, when the
    // Qt application may already be gone.
    static TaskDispatcher *instance = new TaskDispatcher;
    return *instance;
}

QString TaskDispatcher::catchUpPrefix()
{
    return QString::fromUtf8("(Scheduled task \u2014 catching up, you were away earlier) ");
}

bool TaskDispatcher::isObservingForTesting() const
{
    return bool(m_activeObserver) || m_wakeObserver != nullptr;
}

void TaskDispatcher::start(ChatService *chatService)
{
    m_chatService = chatService;
    // Clearing the old watchers first makes a second start() harmless: without it each activation
    // would be handled twice.
    stop();
    m_wakeObserver = std::make_unique<WakeWatcher>([this] { handleSystemWake(); });
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        m_activeObserver = connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState s) {
            if (s == Qt::ApplicationActive)
                checkPendingTasks(QStringLiteral("activate"));
        });
    }
    scheduleNextTick();
    m_startupCheck.start(startupDelayMs);
}

void TaskDispatcher::stop()
{
    m_wakeObserver.reset();
    QObject::disconnect(m_activeObserver);
    m_activeObserver = {};
    m_tickTimer.stop();
    if (m_startupCheck.isActive()) {
        // A start-up check whose wait is cut short runs at once.
        m_startupCheck.stop();
        QTimer::singleShot(0, this, [this] { checkPendingTasks(QStringLiteral("startup")); });
    }
}

void TaskDispatcher::handleSystemWake()
{
    checkPendingTasks(QStringLiteral("wake"));
    // The tick timer runs on the monotonic clock, which stands still during sleep: put it back on the grid.
    if (m_tickTimer.isActive())
        scheduleNextTick();
}

void TaskDispatcher::scheduleNextTick()
{
    m_tickTimer.stop();
    m_tickTimer.start(int(secondsUntilNextHalfHour() * 1000.0));
}

void TaskDispatcher::onTick()
{
    checkPendingTasks(QStringLiteral("tick"));
    scheduleNextTick();
}

double TaskDispatcher::secondsUntilNextHalfHour()
{
    const QTime t = Clock::now().toLocalTime().time();
    const int m = t.minute();
    const int s = t.second();
    // At 10:29:50 this gives 60 - 50 = 10, and at 10:45:20 it gives 900 - 20 = 880. The second
    // added below puts the tick just past the mark, when the minute count has reached a task's
    // fireAt.
    const int seconds = m < 30 ? (30 - m) * 60 - s : (60 - m) * 60 - s;
    return std::max(seconds + 1, 1);
}

QString TaskDispatcher::isoDate(const QDateTime &date)
{
    return date.toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
}

int TaskDispatcher::minutesSinceMidnight(const QDateTime &date)
{
    const QTime t = date.toLocalTime().time();
    return t.hour() * 60 + t.minute();
}

// "06:30" gives 390 and "25:70" is clamped to 23:59, or 1439. Text without exactly two numeric
// pieces gives 0, which is midnight.
int TaskDispatcher::parseMinutes(const QString &text)
{
    const QStringList pieces = text.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return 0;
    static const auto whole = [](const QString &s, int &out) {
        bool ok = false;
        // toInt accepts surrounding spaces; the pieces must be digits with an optional sign.
        for (qsizetype i = 0; i < s.size(); ++i)
            if (!(s[i].isDigit() && s[i].unicode() < 128) && !(i == 0 && (s[i] == u'+' || s[i] == u'-')))
                return false;
        const qlonglong v = s.toLongLong(&ok);
        if (!ok)
            return false;
        out = int(std::clamp<qlonglong>(v, INT_MIN, INT_MAX));
        return true;
    };
    int hour = 0;
    int minute = 0;
    if (!whole(pieces[0], hour) || !whole(pieces[1], minute))
        return 0;
    return std::clamp(hour, 0, 23) * 60 + std::clamp(minute, 0, 59);
}

void TaskDispatcher::checkPendingTasks(const QString &trigger)
{
    ChatService *chat = m_chatService;
    if (!chat || !chat->isBackendRunning())
        return;
    const QDateTime now = Clock::now().toLocalTime();
    const QString today = isoDate(now);
    const int nowMinutes = minutesSinceMidnight(now);
    // 1 = Sunday … 7 = Saturday.
    const int weekday = now.date().dayOfWeek() % 7 + 1;

    QString problem;
    const QList<ScheduledTask> tasks = ScheduledTaskStore::load(&problem);
    // Every task stops firing while the file does not decode: say so once, not at every tick.
    if (!problem.isEmpty() && problem != m_loggedProblem)
        elog(QStringLiteral("Scheduled tasks: %1 does not decode, so no task fires until it is mended: %2")
                 .arg(ScheduledTaskStore::fileURL(), problem));
    m_loggedProblem = problem;

    QList<Due> due;
    for (const ScheduledTask &task : tasks) {
        if (!task.enabled)
            continue;
        bool allowed = true;
        switch (task.recurrence) {
        case ScheduledTask::Recurrence::once:
        case ScheduledTask::Recurrence::daily:
            break;
        case ScheduledTask::Recurrence::weekdays:
            allowed = weekday >= 2 && weekday <= 6;
            break;
        case ScheduledTask::Recurrence::weekends:
            allowed = weekday == 1 || weekday == 7;
            break;
        }
        if (!allowed || task.lastFiredDate == today)
            continue;
        // Both values count from today's midnight: at 09:15 a 06:00 task is 555 - 360 = 195
        // minutes late. A negative value means its time is still to come today.
        const int late = nowMinutes - parseMinutes(task.fireAt);
        if (late < 0 || (late > onTimeWindowMinutes && !task.catchUpIfMissed))
            continue;
        // Checks that overlap a firing job must not send a task twice.
        if (m_firing.contains(task.id) || m_firedUnsaved.value(task.id) == today)
            continue;
        due.append({task, late > onTimeWindowMinutes});
    }
    Q_EMIT checked(trigger, int(due.size()));
    if (due.isEmpty())
        return;
    // All due tasks are claimed before the first is sent, because fire() suspends between them and
    // another check could otherwise pick up the later ones.
    for (const Due &d : due)
        m_firing.insert(d.task.id);
    fire(std::move(due), today, QPointer<ChatService>(chat));
}

// Parameters are taken by value because the coroutine outlives the caller's local variables.
QCoro::Task<> TaskDispatcher::fire(QList<Due> due, QString today, QPointer<ChatService> chatService)
{
    for (const Due &d : due) {
        ScheduledTask fired = d.task;
        fired.lastFiredDate = today;
        if (fired.recurrence == ScheduledTask::Recurrence::once)
            fired.enabled = false;
        // The mark is saved before sending, so a crash in between loses a message but does not
        // repeat it. If saving fails, m_firedUnsaved blocks the task for the rest of the day.
        const bool saved = ScheduledTaskStore::upsert(fired);
        m_firing.remove(fired.id);
        if (!saved)
            m_firedUnsaved.insert(fired.id, today);
        const QString message = (d.isCatchUp ? catchUpPrefix() : onTimePrefix()) + d.task.prompt;
        // The service may be destroyed during a pause; the guarded pointer is then null and the
        // remaining tasks are marked but not sent.
        if (chatService)
            chatService->sendMessage(message, std::nullopt, std::nullopt);
        co_await QCoro::sleepFor(std::chrono::milliseconds(sendGapMs));
    }
}
