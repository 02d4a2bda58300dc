#include "SettingsTestSupport.h"
#include "support/TempHome.h"

#include "models/ScheduledTask.h"
#include "views/ScheduledTasksEditor.h"
#include "views/SettingsLook.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace settingstest;

namespace {

QByteArray task(const char *id, const char *fireAt, bool enabled = true, const char *extra = "")
{
    return QByteArray("{\"id\":\"") + id + "\",\"prompt\":\"p " + id + "\",\"fireAt\":\"" + fireAt
           + "\",\"enabled\":" + (enabled ? "true" : "false") + extra + "}";
}

class Tasks : public testsupport::HomeTest
{
protected:
    void writeFile(const QByteArray &json) { home->write(QStringLiteral(".zoq/scheduled_tasks.json"), json); }
    void open()
    {
        editor = std::make_unique<ScheduledTasksEditor>();
        editor->resize(500, 600);
        editor->show();
        settle();
    }
    QList<QWidget *> rows() const { return live(editor.get(), QStringLiteral("taskRow")); }
    QStringList ids() const
    {
        QStringList out;
        for (QWidget *row : rows())
            out << row->property("taskId").toString();
        return out;
    }
    QWidget *row(const QString &id) const
    {
        for (QWidget *r : rows())
            if (r->property("taskId").toString() == id)
                return r;
        return nullptr;
    }
    void press(const QString &id, const char *button)
    {
        QWidget *r = row(id);
        ASSERT_NE(r, nullptr) << id.toStdString();
        r->findChild<QAbstractButton *>(QString::fromLatin1(button))->click();
        settle();
    }
    std::unique_ptr<ScheduledTasksEditor> editor;
};

struct FileCase
{
    const char *name;
    const char *json; // nullptr: no file
    int rows;
};
void PrintTo(const FileCase &c, std::ostream *os)
{
    *os << c.name;
}
class TaskFile : public Tasks, public ::testing::WithParamInterface<FileCase>
{
};
TEST_P(TaskFile, RowsOrEmptyState)
{
    const FileCase c = GetParam();
    if (c.json)
        writeFile(c.json);
    open();
    EXPECT_EQ(rows().size(), c.rows);
    auto *empty = one<QLabel>(editor.get(), QStringLiteral("emptyState"));
    EXPECT_EQ(empty != nullptr, c.rows == 0);
    if (empty)
        EXPECT_EQ(empty->text(), QStringLiteral("No scheduled tasks yet. Ask ZOQ to schedule something \u2014\n"
                                                "e.g. \"every morning summarize my inbox\"."));
}
INSTANTIATE_TEST_SUITE_P(
    Table, TaskFile,
    ::testing::Values(
        FileCase{"no_file", nullptr, 0}, FileCase{"empty_array", "[]", 0}, FileCase{"not_json", "{oops", 0},
        FileCase{"bad_recurrence",
                 R"([{"id":"a","prompt":"x","fireAt":"07:00"},{"id":"b","prompt":"y","recurrence":"hourly"}])", 0},
        FileCase{"agent_and_store_dates",
                 R"([{"id":"a","prompt":"x","createdAt":"2026-12-01T07:00:00.123+00:00"},
                     {"id":"b","prompt":"y","createdAt":"2026-12-01T07:00:00Z"}])",
                 2}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Tasks, EnabledFirstThenByTimeInFileOrder)
{
    writeFile("[" + task("late", "07:00") + "," + task("paused", "06:00", false) + "," + task("early", "06:30") + ","
              + task("early2", "06:30") + "]");
    open();
    EXPECT_EQ(ids(), (QStringList{"early", "early2", "late", "paused"}));
}

TEST_F(Tasks, RowShowsLabelTimeBadgeAndLastFiredAsStored)
{
    writeFile("[" + task("a", "07:00", true, R"(,"label":"Morning <b>run</b>","recurrence":"weekdays","lastFiredDate":"2026-12-20")")
              + "," + task("b", "08:00", true, R"(,"label":"")") + "]");
    open();
    QWidget *a = row(QStringLiteral("a"));
    EXPECT_EQ(a->findChild<QLabel *>(QStringLiteral("taskLabel"))->text(), QStringLiteral("MORNING <B>RUN</B>"));
    EXPECT_EQ(a->findChild<QLabel *>(QStringLiteral("taskLabel"))->textFormat(), Qt::PlainText);
    EXPECT_EQ(a->findChild<QLabel *>(QStringLiteral("taskTime"))->text(), QStringLiteral("07:00"));
    EXPECT_EQ(a->findChild<QLabel *>(QStringLiteral("taskRecurrence"))->text(), QStringLiteral("WEEKDAYS"));
    EXPECT_EQ(a->findChild<QLabel *>(QStringLiteral("taskLastFired"))->text(), QStringLiteral("last fired: 2026-12-20"));
    QWidget *b = row(QStringLiteral("b"));
    EXPECT_EQ(b->findChild<QLabel *>(QStringLiteral("taskLabel")), nullptr) << "an empty label is not shown";
    EXPECT_EQ(b->findChild<QLabel *>(QStringLiteral("taskLastFired")), nullptr);
    EXPECT_EQ(b->findChild<QLabel *>(QStringLiteral("taskRecurrence"))->text(), QStringLiteral("DAILY"));
}

TEST_F(Tasks, LongPromptShowsThreeLinesCutAtTheEnd)
{
    writeFile(R"([{"id":"a","prompt":"one\ntwo\nthree\nfour"}])");
    open();
    auto *prompt = row(QStringLiteral("a"))->findChild<ElidedTextLabel *>(QStringLiteral("taskPrompt"));
    const QStringList lines = prompt->visibleLines(400);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines.at(0), QStringLiteral("one"));
    EXPECT_TRUE(lines.at(2).startsWith(QStringLiteral("three")));
    EXPECT_TRUE(lines.at(2).endsWith(QChar(0x2026)));
}

TEST_F(Tasks, PauseKeepsLastFiredAndResumeClearsIt)
{
    writeFile("[" + task("a", "07:00", true, R"(,"lastFiredDate":"2026-12-20","catchUpIfMissed":false)") + "]");
    open();
    press(QStringLiteral("a"), "pauseButton");
    QList<ScheduledTask> stored = ScheduledTaskStore::load();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_FALSE(stored.first().enabled);
    EXPECT_EQ(stored.first().lastFiredDate, QStringLiteral("2026-12-20"));
    EXPECT_FALSE(stored.first().catchUpIfMissed) << "passed through";
    QWidget *paused = row(QStringLiteral("a"));
    EXPECT_TRUE(paused->property("paused").toBool());
    auto *dim = qobject_cast<QGraphicsOpacityEffect *>(paused->graphicsEffect());
    ASSERT_NE(dim, nullptr);
    EXPECT_DOUBLE_EQ(dim->opacity(), 0.55);
    EXPECT_EQ(paused->findChild<QAbstractButton *>(QStringLiteral("pauseButton"))->property("symbol"),
              QStringLiteral("play.circle"));

    press(QStringLiteral("a"), "pauseButton");
    stored = ScheduledTaskStore::load();
    EXPECT_TRUE(stored.first().enabled);
    EXPECT_FALSE(stored.first().lastFiredDate);
    QWidget *resumed = row(QStringLiteral("a"));
    EXPECT_EQ(resumed->graphicsEffect(), nullptr);
    EXPECT_EQ(resumed->findChild<QLabel *>(QStringLiteral("taskLastFired")), nullptr);
    EXPECT_EQ(resumed->findChild<QAbstractButton *>(QStringLiteral("pauseButton"))->property("symbol"),
              QStringLiteral("pause.circle"));
}

TEST_F(Tasks, ToggleStartsFromTheEntryAsTheFileHoldsItNow)
{
    writeFile("[" + task("a", "07:00") + "]");
    open();
    // The dispatcher fires the task after the list was read.
    writeFile("[" + task("a", "07:00", true, R"(,"lastFiredDate":"2026-12-21")") + "]");
    press(QStringLiteral("a"), "pauseButton");
    EXPECT_EQ(ScheduledTaskStore::load().first().lastFiredDate, QStringLiteral("2026-12-21"));
    EXPECT_FALSE(ScheduledTaskStore::load().first().enabled);
}

TEST_F(Tasks, DeleteRemovesTheRowAtOnce)
{
    writeFile("[" + task("a", "07:00") + "," + task("b", "08:00") + "]");
    open();
    press(QStringLiteral("a"), "deleteButton");
    EXPECT_EQ(ids(), QStringList{"b"});
    ASSERT_EQ(ScheduledTaskStore::load().size(), 1);
    press(QStringLiteral("b"), "deleteButton");
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_NE(one(editor.get(), QStringLiteral("emptyState")), nullptr);
}

TEST_F(Tasks, WatchesTheFolderOnlyWhileShown)
{
    QDir().mkpath(home->zoq());
    open();
    EXPECT_TRUE(editor->isWatching());
    EXPECT_TRUE(rows().isEmpty());
    writeFile("[" + task("new", "09:00") + "]");
    EXPECT_TRUE(QTest::qWaitFor([&] { settle(); return rows().size() == 1; }, 3000)) << "a new file shows without reopening";

    editor->hide();
    EXPECT_FALSE(editor->isWatching());
    QFile::remove(home->zoq() + QStringLiteral("/scheduled_tasks.json"));
    QTest::qWait(600);
    EXPECT_EQ(editor->tasks().size(), 1) << "hidden: no reload";
    editor->show();
    settle();
    EXPECT_TRUE(editor->tasks().isEmpty()) << "each showing reloads";
}

} // namespace
