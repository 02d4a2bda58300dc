/*
 * Drives the task dispatcher from a fixed clock through a real chat service to a local HTTP server
 * that streams canned replies. A test writes the task file, sets the time and asks for a check;
 * the dispatcher then reads the file, stamps what is due and sends the prompts, which show up as
 * user messages in the app state. The dispatcher, the backend service and the clock are shared by
 * the whole process, so the fixture sets them up for each test and puts them back in a fixed
 * order. Later tests cover the half-hour timer and the events that trigger a check.
 */
#include "models/AppState.h"
#include "models/ScheduledTask.h"
#include "services/ChatService.h"
#include "services/OpenClawService.h"
#include "services/TaskDispatcher.h"
#include "support/LocalHttpServer.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "utilities/Clock.h"
#include "utilities/Files.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

using testsupport::LocalHttpServer;

namespace {

// Builds a time in the system's local zone, the one in which slots and weekdays are judged. The
// rows about clock changes need that zone to be Berlin.
QDateTime local(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

// 2026-12-21 is a Monday; the 19th a Saturday, the 20th a Sunday.
const QDate monday(2026, 12, 21);

// One task as it goes into the file. The defaults describe a daily task at 07:00 that has not
// fired yet, so a test names only what differs; designated initialisers must keep the order of the
// fields.
struct Entry
{
    QString id = {};
    QString fireAt = "07:00";
    QString recurrence = "daily";
    bool catchUp = true;
    std::optional<QString> lastFired = std::nullopt;
    bool enabled = true;
};

// Joins the shared dispatcher to a chat service and an app state that are new for each test.
class Dispatcher : public testsupport::HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        ASSERT_TRUE(server.listen());
        // The default reply: one piece of text followed by the end marker, sent without delay.
        // Tests that care about timing install their own handler.
        server.setHandler([](const LocalHttpServer::Request &) {
            return LocalHttpServer::Response::eventStream(
                {{0, "data: {\"choices\":[{\"delta\":{\"content\":\"done it\"}}]}\n\ndata: [DONE]\n\n"}});
        });
        // The server must already be listening here, because its port is known only from then on.
        OpenClawService::shared().setStateForTesting(true, server.port(), "tok");
        chat = std::make_unique<ChatService>();
        chat->setAppState(&state);
        chat->observeBackend();
        state.setIsExpanded(true);
    }
    void TearDown() override
    {
        // Stopped first, so that no timer starts another check while the rest is taken down.
        TaskDispatcher::shared().stop();
        QTest::qWait(20);
        // Let any firing job finish before the next test.
        QTest::qWait(TaskDispatcher::sendGapMs + 100);
        // Released only after the waits above, since a job still sending would need the chat
        // service.
        chat.reset();
        OpenClawService::shared().setStateForTesting(false, 18790, QString());
        Clock::resetForTesting();
        HomeTest::TearDown();
    }

    // Writes the JSON by hand and not through the store, so the dispatcher meets a file as the
    // agent could have left it. Each call replaces the whole file and with it every earlier stamp.
    void writeTasks(const QList<Entry> &entries)
    {
        QJsonArray a;
        for (const Entry &e : entries) {
            QJsonObject o{{"id", e.id},         {"prompt", "prompt " + e.id}, {"fireAt", e.fireAt},
                          {"recurrence", e.recurrence}, {"catchUpIfMissed", e.catchUp}, {"enabled", e.enabled}};
            // A task that has not fired gets an explicit null, not a missing key.
            o.insert("lastFiredDate", e.lastFired ? QJsonValue(*e.lastFired) : QJsonValue(QJsonValue::Null));
            a.append(o);
        }
        home->write(".zoq/scheduled_tasks.json", QJsonDocument(a).toJson());
    }

    // The user messages the dispatcher sent, in order.
    QStringList sent() const
    {
        QStringList out;
        for (const ChatMessage &m : state.messages())
            if (m.role == ChatMessage::Role::user)
                out.append(m.content);
        return out;
    }

    // Hands the dispatcher the chat service without leaving timers armed.
    void bind()
    {
        TaskDispatcher::shared().start(chat.get());
        TaskDispatcher::shared().stop();
        QTest::qWait(10);
    }

    // Runs one check at the given time and returns how many tasks it found due, which can be more
    // than have been sent so far. The result is -1 when the checked signal was not emitted,
    // meaning the check gave up before looking at the tasks. The clock stays at that time
    // afterwards.
    int check(const QDateTime &at)
    {
        Clock::setFixedForTesting(at);
        QSignalSpy checked(&TaskDispatcher::shared(), &TaskDispatcher::checked);
        TaskDispatcher::shared().checkPendingTasks("test");
        return checked.isEmpty() ? -1 : checked.first().at(1).toInt();
    }

    // Members are destroyed in reverse order, so the chat service goes before the state it points
    // to, and both go before the server.
    LocalHttpServer server;
    AppState state;
    std::unique_ptr<ChatService> chat;
};

// One task, the moment of the check, and the message that must be sent.
struct DueCase
{
    const char *name;
    Entry entry;
    QDateTime now;
    QString expected; // the message sent, or empty for none
};
void PrintTo(const DueCase &c, std::ostream *os)
{
    *os << c.name;
}

class DueRules : public Dispatcher, public ::testing::WithParamInterface<DueCase>
{
protected:
    void SetUp() override
    {
        Dispatcher::SetUp();
        bind();
    }
};

const QString onTime = "(Scheduled task) prompt t";
// Both texts end in the id t. Other tests cut off that last letter and put their own id in its
// place.
const QString catchUp = QString::fromUtf8("(Scheduled task \u2014 catching up, you were away earlier) prompt t");

TEST_P(DueRules, FiresOrNot)
{
    const DueCase &c = GetParam();
    Entry e = c.entry;
    // Set for each row, so that the prompt in the file matches the expected texts.
    e.id = "t";
    writeTasks({e});
    check(c.now);
    if (c.expected.isEmpty()) {
        // Leaves a wrongly sent message some time to appear before its absence is checked.
        QTest::qWait(50);
        EXPECT_TRUE(sent().isEmpty());
        return;
    }
    // There is no wait before this: the first due prompt is sent within the check itself.
    ASSERT_EQ(sent(), QStringList{c.expected});
    const QList<ScheduledTask> after = ScheduledTaskStore::load();
    ASSERT_EQ(after.size(), 1);
    // The stamp is the local date of the check, and it is what keeps the task from firing twice in
    // a day.
    EXPECT_EQ(after[0].lastFiredDate, TaskDispatcher::isoDate(c.now));
    // Only a task that runs once is switched off by firing; repeating tasks stay enabled.
    EXPECT_EQ(after[0].enabled, c.entry.recurrence != "once");
    // The reply lands in the chat.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.isLoading(); }, 3000));
    EXPECT_EQ(state.messages().last().content, QString("done it"));
}

// Lateness is counted in whole minutes: 07:35:59 is 455 - 420 = 35 and still on time, while 07:36
// is 36 and a catch-up, or nothing when catching up is off. Only today's slot counts, so at 00:10
// a 23:30 task is still to come and yesterday's miss is let go. On the spring day 02:30 does not
// exist; at 03:00 the difference is 180 - 150 = 30 minutes, within the limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, DueRules,
    ::testing::Values(
        DueCase{"at_the_slot", {}, QDateTime(monday, QTime(7, 0, 1)), onTime},
        DueCase{"twenty_late", {}, QDateTime(monday, QTime(7, 20)), onTime},
        DueCase{"thirty_five_late_is_on_time", {}, QDateTime(monday, QTime(7, 35, 59)), onTime},
        DueCase{"thirty_six_late_is_catch_up", {}, QDateTime(monday, QTime(7, 36)), catchUp},
        DueCase{"missed_without_catch_up", {.catchUp = false}, QDateTime(monday, QTime(8, 0)), ""},
        DueCase{"slot_later_today", {}, QDateTime(monday, QTime(6, 59)), ""},
        DueCase{"fired_today", {.lastFired = "2026-12-21"}, QDateTime(monday, QTime(7, 0)), ""},
        DueCase{"fired_yesterday", {.lastFired = "2026-12-20"}, QDateTime(monday, QTime(7, 0)), onTime},
        DueCase{"disabled", {.enabled = false}, QDateTime(monday, QTime(7, 0)), ""},
        DueCase{"once_fires_and_is_disabled", {.recurrence = "once"}, QDateTime(monday, QTime(7, 10)), onTime},
        DueCase{"weekdays_on_monday", {.recurrence = "weekdays"}, QDateTime(monday, QTime(7, 0)), onTime},
        DueCase{"weekdays_on_saturday", {.recurrence = "weekdays"}, local(2026, 12, 19, 7, 0), ""},
        DueCase{"weekdays_on_sunday", {.recurrence = "weekdays"}, local(2026, 12, 20, 7, 0), ""},
        DueCase{"weekends_on_saturday", {.recurrence = "weekends"}, local(2026, 12, 19, 7, 0), onTime},
        DueCase{"weekends_on_sunday", {.recurrence = "weekends"}, local(2026, 12, 20, 7, 0), onTime},
        DueCase{"weekends_on_monday", {.recurrence = "weekends"}, QDateTime(monday, QTime(7, 0)), ""},
        DueCase{"not_caught_up_across_midnight", {.fireAt = "23:30"}, QDateTime(monday, QTime(0, 10)), ""},
        // Berlin skips 02:00 to 03:00 on 2026-03-29: the 02:30 task is on time at 03:00.
        DueCase{"spring_forward", {.fireAt = "02:30"}, local(2026, 3, 29, 3, 0, 1), onTime}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Dispatcher, FallBackDayFiresOnlyAtTheFirstSlot)
{
    bind();
    writeTasks({{.id = "t", .fireAt = "02:30"}});
    // Berlin falls back from 03:00 CEST to 02:00 CET on 2026-10-25.
    const QDateTime first = QDateTime(QDate(2026, 10, 25), QTime(0, 30), Qt::UTC).toLocalTime(); // 02:30 CEST
    // Also guards the zone: 00:30 UTC is 02:30 only where the summer offset is two hours.
    ASSERT_EQ(first.time(), QTime(2, 30));
    EXPECT_EQ(check(first), 1);
    // An hour later the wall clock shows 02:30 again, but the date stamped by the first firing
    // still matches.
    EXPECT_EQ(check(first.addSecs(3600)), 0); // 02:30 CET, the same local date
    EXPECT_EQ(sent().size(), 1);
}

TEST_F(Dispatcher, GatewayDownReadsAndWritesNothing)
{
    bind();
    writeTasks({{.id = "t"}});
    const QByteArray before = *files::readAll(ScheduledTaskStore::fileURL());
    OpenClawService::shared().setStateForTesting(false, server.port(), "tok");
    // -1 and not 0: with the backend down the check ends before it reports anything.
    EXPECT_EQ(check(QDateTime(monday, QTime(7, 0))), -1);
    QTest::qWait(50);
    EXPECT_TRUE(sent().isEmpty());
    // An unchanged file means no stamp was written, which is why the task can still fire below.
    EXPECT_EQ(*files::readAll(ScheduledTaskStore::fileURL()), before);
    // Up again ten minutes later: still on time.
    OpenClawService::shared().setStateForTesting(true, server.port(), "tok");
    EXPECT_EQ(check(QDateTime(monday, QTime(7, 10))), 1);
    EXPECT_EQ(sent(), QStringList{"(Scheduled task) prompt t"});
}

TEST_F(Dispatcher, AnUndecodableFileIsLoggedOnceWithItsReason)
{
    bind();
    testsupport::LogCapture log;
    const QDateTime at(monday, QTime(7, 0));
    // The agent's write was cut off: every task stops firing, and the log says why, once.
    home->write(".zoq/scheduled_tasks.json", R"([{"id":"t","prompt":"p","fireAt":"07:00"},{"id":"u","pro)");
    // 0 and not -1: the check did run and simply found no task it could use.
    EXPECT_EQ(check(at), 0);
    // Same file and same reason, so this check must not add a second line.
    EXPECT_EQ(check(at.addSecs(1800)), 0);
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].contains(ScheduledTaskStore::fileURL()));
    EXPECT_TRUE(log.lines[0].contains("not JSON")) << log.lines[0].toStdString();

    // One bad entry: a new reason, logged once more.
    home->write(".zoq/scheduled_tasks.json", R"([{"id":"t","prompt":"p"},{"id":"u","prompt":"q","enabled":"yes"}])");
    EXPECT_EQ(check(at.addSecs(60)), 0);
    EXPECT_EQ(check(at.addSecs(120)), 0);
    ASSERT_EQ(log.lines.size(), 2);
    // Entries are counted from 1 in the log, so the second one is called entry 2.
    EXPECT_TRUE(log.lines[1].contains("entry 2")) << log.lines[1].toStdString();
    EXPECT_TRUE(log.lines[1].contains("\"enabled\"")) << log.lines[1].toStdString();

    // Mended, then broken the same way again: that is news again.
    writeTasks({{.id = "t", .fireAt = "09:00"}});
    // A successful read clears the remembered reason. The slot at 09:00 is still ahead at 07:00,
    // so nothing fires here.
    EXPECT_EQ(check(at), 0);
    home->write(".zoq/scheduled_tasks.json", R"([{"id":"t","prompt":"p"},{"id":"u","prompt":"q","enabled":"yes"}])");
    EXPECT_EQ(check(at), 0);
    EXPECT_EQ(log.lines.size(), 3);
}

TEST_F(Dispatcher, TwoDueTasksInFileOrderApartAndOverlappingChecksFireOnce)
{
    bind();
    // At 07:00 the first task is on time, the second is 60 minutes late and the third is not due.
    // They are sent in file order, so b goes before a although its slot is later.
    writeTasks({{.id = "b"}, {.id = "a", .fireAt = "06:00"}, {.id = "later", .fireAt = "09:00"}});
    QElapsedTimer timer;
    timer.start();
    // Both due tasks are counted at once, but only the first has been sent; the second waits for
    // the gap to pass.
    EXPECT_EQ(check(QDateTime(monday, QTime(7, 0))), 2);
    EXPECT_EQ(sent(), QStringList{"(Scheduled task) prompt b"});
    // A wake and an activation arriving during the gap.
    EXPECT_EQ(check(QDateTime(monday, QTime(7, 0))), 0);
    TaskDispatcher::shared().handleSystemWake();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sent().size() == 2; }, 3000));
    // The 50 ms are slack for timers that run slightly early.
    EXPECT_GE(timer.elapsed(), TaskDispatcher::sendGapMs - 50);
    EXPECT_EQ(sent().at(1), catchUp.left(catchUp.size() - 1) + "a");
    QTest::qWait(TaskDispatcher::sendGapMs + 100);
    EXPECT_EQ(check(QDateTime(monday, QTime(7, 30))), 0);
    EXPECT_EQ(sent().size(), 2);

    // Resumed by the settings list (lastFiredDate cleared): it may fire again.
    ScheduledTask b = ScheduledTaskStore::load().at(0);
    // Without its stamp the task is due once more: 07:30 is 30 minutes after its slot, still on
    // time.
    b.lastFiredDate.reset();
    ASSERT_TRUE(ScheduledTaskStore::upsert(b));
    EXPECT_EQ(check(QDateTime(monday, QTime(7, 30))), 1);
    EXPECT_EQ(sent().size(), 3);
}

// Two scheduled prompts that fire while the user's reply streams, 700 ms apart: each reply
// streams into its own message and ends with its own text and history turn, whether they end in
// the order they started or the reverse; the loading state lasts until the last has ended.
TEST_F(Dispatcher, DuePromptsWhileAReplyStreamsEachGetTheirOwnMessage)
{
    // The gaps decide when each reply ends, counted from when its own request was made.
    struct Case
    {
        const char *name;
        int userGapMs; // between the pieces of each reply
        int taskAGapMs;
        int taskBGapMs;
    };
    // In the first row the user's reply takes about 1800 ms, a ends near 1400 and b, sent at 700,
    // near 800: the reverse of the order they began. In the second the ends fall near 200, 900 and
    // 1600, in the order they began.
    const QList<Case> cases = {
        {"last_sent_ends_first", 900, 1400, 100},
        {"first_sent_ends_first", 100, 900, 900},
    };
    auto delta = [](const char *text) {
        return "data: {\"choices\":[{\"delta\":{\"content\":\"" + QByteArray(text) + "\"}}]}\n\n";
    };
    const QByteArray done = "data: [DONE]\n\n";
    const QString a = onTime.chopped(1) + "a";
    const QString b = onTime.chopped(1) + "b";
    bind();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both rounds share one chat, so messages and history from the first must be gone before
        // the second.
        chat->clearChat();
        // Picks the reply by the last message of the request, which is the prompt just sent. The
        // handler holds c, a and b by reference, so each round has to wait for all three replies
        // before it ends.
        server.setHandler([&](const LocalHttpServer::Request &r) {
            const QString prompt =
                QJsonDocument::fromJson(r.body).object().value("messages").toArray().last()["content"].toString();
            if (prompt == "mine")
                return LocalHttpServer::Response::eventStream(
                    {{0, delta("m1")}, {c.userGapMs, delta("m2")}, {c.userGapMs, delta("m3") + done}});
            if (prompt == a)
                return LocalHttpServer::Response::eventStream({{0, delta("a1")}, {c.taskAGapMs, delta("a2") + done}});
            return LocalHttpServer::Response::eventStream({{0, delta("b1")}, {c.taskBGapMs, delta("b2") + done}});
        });
        // Writing the file afresh removes the stamps of the previous round; without that, nothing
        // would be due at the same clock time.
        writeTasks({{.id = "a"}, {.id = "b"}});
        QSignalSpy finished(chat.get(), &ChatService::sendFinished);
        chat->sendMessage("mine");
        // Message 0 is the user's and message 1 the reply. Waiting for its first piece makes sure
        // the stream is open when the tasks fire.
        ASSERT_TRUE(QTest::qWaitFor([&] { return state.messages().at(1).content == "m1"; }, 3000));
        EXPECT_EQ(check(QDateTime(monday, QTime(7, 0))), 2);

        ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 2; }, 5000));
        // One reply is still running, so the loading state must hold although two have ended.
        EXPECT_TRUE(state.isLoading());
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished.size() == 3; }, 5000));
        EXPECT_FALSE(state.isLoading());

        QStringList shown;
        for (const ChatMessage &m : state.messages())
            shown.append(m.content);
        // Messages keep the order in which they were started, whatever the order in which the
        // replies end.
        EXPECT_EQ(shown, (QStringList{"mine", "m1m2m3", a, "a1a2", b, "b1b2"}));
        QStringList history;
        for (const QJsonObject &turn : chat->conversationHistory())
            history.append(turn.value("role").toString() + ": " + turn.value("content").toString());
        EXPECT_EQ(history, (QStringList{"user: mine", "assistant: m1m2m3", "user: " + a, "assistant: a1a2",
                                        "user: " + b, "assistant: b1b2"}));
    }
}

TEST_F(Dispatcher, OnceMissedWithoutCatchUpStaysForALaterDay)
{
    bind();
    writeTasks({{.id = "t", .recurrence = "once", .catchUp = false}});
    // Two hours late with catching up off, so the slot is skipped. Skipping must not use up the
    // single run, or the task would never fire.
    EXPECT_EQ(check(QDateTime(monday, QTime(9, 0))), 0);
    EXPECT_TRUE(ScheduledTaskStore::load().at(0).enabled);
    // The next day has a slot of its own, and firing there is what switches the task off.
    EXPECT_EQ(check(QDateTime(monday.addDays(1), QTime(7, 0))), 1);
    EXPECT_FALSE(ScheduledTaskStore::load().at(0).enabled);
    EXPECT_EQ(check(QDateTime(monday.addDays(2), QTime(7, 0))), 0);
}

// A time of day and the seconds from then until the next tick.
struct GridCase
{
    QTime at;
    double seconds;
};
void PrintTo(const GridCase &c, std::ostream *os)
{
    *os << c.at.toString().toStdString();
}

class Grid : public ::testing::TestWithParam<GridCase>
{
protected:
    // Each case fixes the process-wide clock, so it is released after each one.
    void TearDown() override { Clock::resetForTesting(); }
};

TEST_P(Grid, OneSecondAfterTheNextHalfHour)
{
    Clock::setFixedForTesting(QDateTime(monday, GetParam().at));
    EXPECT_EQ(TaskDispatcher::secondsUntilNextHalfHour(), GetParam().seconds);
}

// The tick is aimed one second past the half hour: from 06:59:58 it is 3 seconds to 07:00:01.
// Exactly on the half hour the next one is meant, so 07:00:00 gives 1801. Milliseconds are
// dropped: 07:00:40.900 counts as 40 seconds and gives 1800 - 40 + 1 = 1761.
INSTANTIATE_TEST_SUITE_P(Cases, Grid,
                         ::testing::Values(GridCase{QTime(6, 59, 58), 3}, GridCase{QTime(7, 0, 0), 1801},
                                           GridCase{QTime(7, 0, 40, 900), 1761}, GridCase{QTime(7, 29, 59), 2},
                                           GridCase{QTime(7, 30, 0), 1801}, GridCase{QTime(23, 45, 30), 871}));

// Hours and minutes are each held within their range, so 25:70 becomes 23:59, or 1439, and -3:10
// becomes 00:10, or 10. Text that does not split into two plain numbers gives 0, not the 08:00
// that rounding falls back to.
TEST(DispatcherParsing, ParseMinutes)
{
    EXPECT_EQ(TaskDispatcher::parseMinutes("07:30"), 450);
    EXPECT_EQ(TaskDispatcher::parseMinutes("25:70"), 23 * 60 + 59);
    EXPECT_EQ(TaskDispatcher::parseMinutes("-3:10"), 10);
    EXPECT_EQ(TaskDispatcher::parseMinutes("7"), 0);
    EXPECT_EQ(TaskDispatcher::parseMinutes("a:b"), 0);
    EXPECT_EQ(TaskDispatcher::parseMinutes(" 7:30"), 0);
}

TEST_F(Dispatcher, TickFiresOnTheGridAndRearms)
{
    writeTasks({{.id = "t"}});
    // Set before start, because the first interval is worked out from the clock: two seconds to
    // 07:00 and one beyond.
    Clock::setFixedForTesting(QDateTime(monday, QTime(6, 59, 58)));
    TaskDispatcher &d = TaskDispatcher::shared();
    d.start(chat.get());
    ASSERT_TRUE(d.isTickArmed());
    EXPECT_EQ(d.tickIntervalMs(), 3000);
    // Moves the clock to the moment the tick would arrive, so the test need not wait for it.
    Clock::setFixedForTesting(QDateTime(monday, QTime(7, 0, 1)));
    d.fireTickForTesting();
    EXPECT_EQ(sent(), QStringList{onTime});
    ASSERT_TRUE(d.isTickArmed());
    // Counted from 07:00:01, the next tick at 07:30:01 is 1800 seconds away.
    EXPECT_EQ(d.tickIntervalMs(), 1800 * 1000);
    d.stop();
    EXPECT_FALSE(d.isTickArmed());
}

TEST_F(Dispatcher, WakeActivationAndStartupTriggerChecks)
{
    TaskDispatcher &d = TaskDispatcher::shared();
    QSignalSpy checked(&d, &TaskDispatcher::checked);
    QElapsedTimer timer;
    timer.start();
    d.start(chat.get());
    EXPECT_TRUE(d.isObservingForTesting());
    // Emits by hand the signal Qt sends when the application becomes active. No task file exists
    // in this test, so the checks have nothing to send.
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    d.handleSystemWake();
    // Two and not three, since the check for the start itself is still waiting out its delay.
    ASSERT_EQ(checked.size(), 2);
    EXPECT_EQ(checked.at(0).at(0).toString(), QString("activate"));
    EXPECT_EQ(checked.at(1).at(0).toString(), QString("wake"));
    ASSERT_TRUE(checked.wait(TaskDispatcher::startupDelayMs + 2000));
    EXPECT_EQ(checked.last().at(0).toString(), QString("startup"));
    // The delay is measured from before start, with 100 ms of slack for coarse timers.
    EXPECT_GE(timer.elapsed(), TaskDispatcher::startupDelayMs - 100);

    d.stop();
    EXPECT_FALSE(d.isObservingForTesting());
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    // The count stays at 3, so stopping has cut the link to the activation signal.
    EXPECT_EQ(checked.size(), 3);
}

TEST_F(Dispatcher, RestartDuringStartupWaitChecksAtOnce)
{
    TaskDispatcher &d = TaskDispatcher::shared();
    QSignalSpy checked(&d, &TaskDispatcher::checked);
    d.start(chat.get());
    // A second start while the first is still waiting must check soon and not begin the delay
    // again.
    d.start(chat.get());
    ASSERT_TRUE(checked.wait(500));
    EXPECT_EQ(checked.first().at(0).toString(), QString("startup"));
}

} // namespace
