/*
 * Writes a JSON task file into the test's home folder, opens a ScheduledTasksEditor on it and
 * checks the rows, the pause and delete buttons and the reloading. The list draws its rows itself,
 * so tests read them through look() and click at the rectangles the list reports. Tasks are
 * addressed by id, which is turned into a row index at the moment of use because the list is
 * sorted. Changes made by a click are confirmed by loading the file again through
 * ScheduledTaskStore, and the last tests alter the file from outside while the editor is shown or
 * hidden.
 */
#include "SettingsTestSupport.h"
#include "support/TempHome.h"

#include "models/ScheduledTask.h"
#include "views/settings/ScheduledTasksEditor.h"
#include "views/look/SettingsLook.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <cstdio>
#include <memory>

using namespace settingstest;

namespace {

// Builds one JSON object by joining text; nothing is escaped, and extra must begin with a comma.
// task("a", "07:00") gives {"id":"a","prompt":"p a","fireAt":"07:00","enabled":true}.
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
    ScheduledTaskList *list() const { return editor->list(); }
    // A list that is not visible counts as no rows. That also holds while the whole editor is
    // hidden, whatever tasks it has loaded.
    int rowCount() const { return list()->isVisible() ? list()->count() : 0; }
    QStringList ids() const
    {
        QStringList out;
        for (const ScheduledTask &task : editor->tasks())
            out << task.id;
        return out;
    }
    int row(const QString &id) const { return int(ids().indexOf(id)); }
    ScheduledTaskList::RowLook look(const QString &id) const { return list()->look(row(id)); }
    // Clicks the row's button where it is drawn.
    void press(const QString &id, bool toggle)
    {
        const int index = row(id);
        ASSERT_GE(index, 0) << id.toStdString();
        const QRect target = toggle ? list()->toggleRect(index) : list()->deleteRect(index);
        // An empty rectangle still has a centre, and a click there would land on something other
        // than the button.
        ASSERT_FALSE(target.isEmpty());
        QTest::mouseClick(list(), Qt::LeftButton, {}, target.center());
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
// GoogleTest finds this by argument-dependent lookup, so it must share the namespace of FileCase;
// without it a failure would print the struct's raw bytes.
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
    EXPECT_EQ(rowCount(), c.rows);
    auto *empty = one<QLabel>(editor.get(), QStringLiteral("emptyState"));
    EXPECT_EQ(empty != nullptr, c.rows == 0);
    if (empty)
        EXPECT_EQ(empty->text(), QStringLiteral("No scheduled tasks yet. Ask ZOQ to schedule something \u2014\n"
                                                "e.g. \"every morning summarize my inbox\"."));
}
// In bad_recurrence the first entry is valid, yet the expected count is 0: one unreadable entry
// makes the whole list unreadable. The last case has createdAt once with fractions and an offset
// and once with a plain Z, and both must load. The case names become part of the test names, so
// they keep to letters, digits and underscores.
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

// The paused task comes last although 06:00 is the earliest time. The two tasks at 06:30 tie and
// keep their file order, so the sort must be stable.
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
    const auto a = look(QStringLiteral("a"));
    EXPECT_EQ(a.label, QStringLiteral("MORNING <B>RUN</B>"));
    EXPECT_EQ(a.time, QStringLiteral("07:00"));
    EXPECT_EQ(a.badge, QStringLiteral("WEEKDAYS"));
    EXPECT_EQ(a.lastFired, QStringLiteral("last fired: 2026-12-20"));
    EXPECT_EQ(a.prompt, QStringList{"p a"});
    const auto b = look(QStringLiteral("b"));
    EXPECT_EQ(b.label, QString()) << "an empty label is not shown";
    EXPECT_EQ(b.lastFired, QString());
    EXPECT_EQ(b.badge, QStringLiteral("DAILY"));
    // The row without a last-fired line is shorter.
    EXPECT_LT(list()->rowRect(row(QStringLiteral("b"))).height(), list()->rowRect(row(QStringLiteral("a"))).height());
}

TEST_F(Tasks, LongPromptShowsThreeLinesCutAtTheEnd)
{
    // Task a has four lines of its own, so its third must end in an ellipsis for the missing
    // fourth. Tasks b and c have no line breaks and reach three lines by wrapping at the editor's
    // width, c with letters outside ASCII.
    writeFile(R"([{"id":"a","prompt":"one\ntwo\nthree\nfour"},{"id":"b","prompt":"word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word word"},{"id":"c","prompt":"über über über über über über über über über über über über über über über über über über über über über über über über über über über über über über über über über über über über über über über über über über über über über über über"}])");
    open();
    for (const char *id : {"a", "b", "c"}) {
        SCOPED_TRACE(id);
        const QStringList lines = look(QString::fromLatin1(id)).prompt;
        ASSERT_EQ(lines.size(), 3);
        EXPECT_TRUE(lines.at(2).endsWith(QChar(0x2026)));
    }
    EXPECT_EQ(look(QStringLiteral("a")).prompt.at(0), QStringLiteral("one"));
    EXPECT_TRUE(look(QStringLiteral("a")).prompt.at(2).startsWith(QStringLiteral("three")));
    EXPECT_TRUE(look(QStringLiteral("b")).prompt.at(0).startsWith(QStringLiteral("word word"))) << "wrapped at spaces";
}

// Pausing keeps the date of the last firing, while resuming removes it from the file and from the
// row. The button's symbol names what the next click does: play while paused, pause while enabled.
TEST_F(Tasks, PauseKeepsLastFiredAndResumeClearsIt)
{
    writeFile("[" + task("a", "07:00", true, R"(,"lastFiredDate":"2026-12-20","catchUpIfMissed":false)") + "]");
    open();
    press(QStringLiteral("a"), true);
    QList<ScheduledTask> stored = ScheduledTaskStore::load();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_FALSE(stored.first().enabled);
    EXPECT_EQ(stored.first().lastFiredDate, QStringLiteral("2026-12-20"));
    EXPECT_FALSE(stored.first().catchUpIfMissed) << "passed through";
    EXPECT_DOUBLE_EQ(look(QStringLiteral("a")).opacity, 0.55);
    EXPECT_EQ(look(QStringLiteral("a")).toggleSymbol, QStringLiteral("play.circle"));

    press(QStringLiteral("a"), true);
    stored = ScheduledTaskStore::load();
    EXPECT_TRUE(stored.first().enabled);
    EXPECT_FALSE(stored.first().lastFiredDate);
    EXPECT_DOUBLE_EQ(look(QStringLiteral("a")).opacity, 1.0);
    EXPECT_EQ(look(QStringLiteral("a")).lastFired, QString());
    EXPECT_EQ(look(QStringLiteral("a")).toggleSymbol, QStringLiteral("pause.circle"));
}

// The editor's own copy was read before the date was written. Toggling that copy and saving it
// would wipe the date, so the toggle has to start from a fresh read of the file.
TEST_F(Tasks, ToggleStartsFromTheEntryAsTheFileHoldsItNow)
{
    writeFile("[" + task("a", "07:00") + "]");
    open();
    // The dispatcher fires the task after the list was read.
    writeFile("[" + task("a", "07:00", true, R"(,"lastFiredDate":"2026-12-21")") + "]");
    press(QStringLiteral("a"), true);
    EXPECT_EQ(ScheduledTaskStore::load().first().lastFiredDate, QStringLiteral("2026-12-21"));
    EXPECT_FALSE(ScheduledTaskStore::load().first().enabled);
}

TEST_F(Tasks, DeleteRemovesTheRowAtOnce)
{
    writeFile("[" + task("a", "07:00") + "," + task("b", "08:00") + "]");
    open();
    press(QStringLiteral("a"), false);
    EXPECT_EQ(ids(), QStringList{"b"});
    ASSERT_EQ(ScheduledTaskStore::load().size(), 1);
    press(QStringLiteral("b"), false);
    EXPECT_EQ(rowCount(), 0);
    EXPECT_NE(one(editor.get(), QStringLiteral("emptyState")), nullptr);
}

TEST_F(Tasks, WatchesTheFolderOnlyWhileShown)
{
    QDir().mkpath(home->zoq());
    open();
    EXPECT_TRUE(editor->isWatching());
    EXPECT_EQ(rowCount(), 0);
    writeFile("[" + task("new", "09:00") + "]");
    EXPECT_TRUE(QTest::qWaitFor([&] { settle(); return rowCount() == 1; }, 3000)) << "a new file shows without reopening";

    editor->hide();
    EXPECT_FALSE(editor->isWatching());
    QFile::remove(home->zoq() + QStringLiteral("/scheduled_tasks.json"));
    // Leaves time for a reload that must not happen. The next check uses tasks(), since rowCount()
    // is 0 for a hidden editor anyway.
    QTest::qWait(600);
    EXPECT_EQ(editor->tasks().size(), 1) << "hidden: no reload";
    editor->show();
    settle();
    EXPECT_TRUE(editor->tasks().isEmpty()) << "each showing reloads";
}

// The agent rewrites the file in place, which changes no entry of the folder; a rename over it
// moves the watch to the new file.
TEST_F(Tasks, FollowsTheFilesContentWhileShown)
{
    writeFile("[" + task("a", "07:00") + "]");
    open();
    const QString path = home->zoq() + QStringLiteral("/scheduled_tasks.json");
    // Truncating and writing keeps the same file on disk, and the QFile closes it when the lambda
    // returns. A reload may catch the file while it is still empty, so the tests wait for the
    // final list instead of checking the first change.
    auto rewriteInPlace = [&](const QByteArray &json) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        file.write(json);
    };
    rewriteInPlace("[" + task("a", "07:00") + "," + task("b", "08:00") + "]");
    EXPECT_TRUE(QTest::qWaitFor([&] { return ids() == QStringList{"a", "b"}; }, 1000));

    const QString incoming = path + QStringLiteral(".new");
    QFile replacement(incoming);
    ASSERT_TRUE(replacement.open(QIODevice::WriteOnly));
    replacement.write("[" + task("c", "06:00") + "]");
    replacement.close();
    // The C function replaces an existing target in one step, whereas QFile::rename() refuses to
    // overwrite one.
    ASSERT_EQ(::rename(QFile::encodeName(incoming).constData(), QFile::encodeName(path).constData()), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return ids() == QStringList{"c"}; }, 1000));
    // This write reaches the new file under the old name. A watch still tied to the replaced file
    // would miss it.
    rewriteInPlace("[" + task("c", "06:00") + "," + task("d", "06:30") + "]");
    EXPECT_TRUE(QTest::qWaitFor([&] { return ids() == QStringList{"c", "d"}; }, 1000));

    editor->hide();
    rewriteInPlace("[]");
    QTest::qWait(600);
    EXPECT_EQ(ids(), (QStringList{"c", "d"})) << "hidden: no reload";
}

} // namespace
