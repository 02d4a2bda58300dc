/*
 * Checks how a scheduled task is read from text, normalised and kept in a JSON file shared with an
 * agent that writes to it directly. Table-driven tests pin the time and date rules first, then the
 * decoding of single entries, since the file tests further down rely on both. Those file tests put
 * raw text into a test home, go through the store's load, save, upsert and remove, and then look
 * at the bytes on disk. The rule running through them is that a list with one bad entry fails as a
 * whole, and that the store moves such a file aside before writing a new one.
 */
#include "models/ScheduledTask.h"
#include "services/SystemMessages.h"
#include "utilities/Files.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "utilities/Clock.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <ostream>

#include <sys/time.h>

namespace {

// One input text and the half-hour slot expected for it.
struct RoundCase
{
    const char *in;
    const char *out;
};
// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of RoundCase. It makes a failure show the input text instead of the raw bytes of the struct.
void PrintTo(const RoundCase &c, std::ostream *os)
{
    *os << '"' << c.in << '"';
}

class HalfHourRounding : public ::testing::TestWithParam<RoundCase>
{
};

TEST_P(HalfHourRounding, Rounds)
{
    // The input goes through fromUtf8 because one row holds bytes outside ASCII, which have to
    // arrive as one character for the case to mean anything.
    EXPECT_EQ(ScheduledTask::roundToHalfHour(QString::fromUtf8(GetParam().in)), QString(GetParam().out));
}

// Ties go up: 08:14 drops to 08:00 and 08:15 rises to 08:30. Hours and minutes are summed before
// rounding and the result wraps at midnight, so 08:75 is 555 minutes, or 09:15, and gives 09:30,
// while 25:10 rounds to 25:00 and gives 01:00. Negative parts wrap backwards: 0:-20 rounds to -30
// minutes, which is 23:30. Empty pieces around colons are ignored, but text that is no plain
// number, or a number too large to work with, falls back to 08:00.
INSTANTIATE_TEST_SUITE_P(Cases, HalfHourRounding,
                         ::testing::Values(RoundCase{"8:00", "08:00"}, RoundCase{"08:14", "08:00"},
                                           RoundCase{"08:15", "08:30"}, RoundCase{"08:44", "08:30"},
                                           RoundCase{"08:45", "09:00"}, RoundCase{"23:44", "23:30"},
                                           RoundCase{"23:45", "00:00"}, RoundCase{"24:00", "00:00"},
                                           RoundCase{"25:10", "01:00"}, RoundCase{"08:75", "09:30"},
                                           RoundCase{"08:00:00", "08:00"}, RoundCase{"8am", "08:00"},
                                           RoundCase{"", "08:00"}, RoundCase{":7:30:", "07:30"},
                                           RoundCase{"+7:30", "07:30"}, RoundCase{" 7:30", "08:00"},
                                           RoundCase{"-1:00", "23:00"}, RoundCase{"0:-20", "23:30"},
                                           RoundCase{"99999999999999999999:00", "08:00"},
                                           RoundCase{"9223372036854775807:00", "08:00"},
                                           RoundCase{"\xD9\xA3:00", "08:00"}));

// A date text, whether it must be accepted, and the UTC text it must be written back as. The last
// field is not looked at when the date is to be refused.
struct DateCase
{
    const char *in;
    bool ok;
    const char *utc; // whole-second written form
};
void PrintTo(const DateCase &c, std::ostream *os)
{
    *os << '"' << c.in << '"';
}

class DateForm : public ::testing::TestWithParam<DateCase>
{
};

TEST_P(DateForm, ReadsRfc3339Only)
{
    const auto d = ScheduledTask::parseDate(QString::fromLatin1(GetParam().in));
    // The fatal assertion ends the test on a mismatch, so the comparison below runs just for dates
    // that were expected to parse.
    ASSERT_EQ(d.has_value(), GetParam().ok);
    if (d) {
        EXPECT_EQ(ScheduledTask::formatDate(*d), QString(GetParam().utc));
    }
}

// Offsets are subtracted to reach UTC, so 03:04:05.9-02:30 becomes 05:34:05; the fraction is cut,
// not rounded up to 06. A positive offset can move the day back: 01:00 at +04:00 is 21:00 the day
// before. A date alone, a missing zone, a space for the T, an offset without its colon, a point
// with no digits after it and a day such as 30 February are all refused.
INSTANTIATE_TEST_SUITE_P(Cases, DateForm,
                         ::testing::Values(DateCase{"2026-01-02T03:04:05Z", true, "2026-01-02T03:04:05Z"},
                                           DateCase{"2026-01-02T03:04:05.123456+00:00", true, "2026-01-02T03:04:05Z"},
                                           DateCase{"2026-01-02T03:04:05.9-02:30", true, "2026-01-02T05:34:05Z"},
                                           DateCase{"2026-01-02T01:00:00+04:00", true, "2026-01-01T21:00:00Z"},
                                           DateCase{"2026-01-02", false, ""}, DateCase{"2026-01-02T03:04:05", false, ""},
                                           DateCase{"2026-01-02 03:04:05Z", false, ""},
                                           DateCase{"2026-02-30T03:04:05Z", false, ""},
                                           DateCase{"2026-01-02T03:04:05+0100", false, ""},
                                           DateCase{"2026-01-02T03:04:05.Z", false, ""},
                                           DateCase{"1767323045", false, ""},
                                           // Offsets that carry the instant past year 1 or 9999
                                           // are kept at the edge, in a form that reads again.
                                           DateCase{"0001-01-01T00:00:00+01:00", true, "0001-01-01T00:00:00Z"},
                                           DateCase{"9999-12-31T23:30:00-01:00", true, "9999-12-31T23:59:59Z"},
                                           DateCase{"0001-01-01T00:59:59.999+01:00", true, "0001-01-01T00:00:00Z"},
                                           DateCase{"0001-01-01T01:00:00+01:00", true, "0001-01-01T00:00:00Z"},
                                           DateCase{"9999-12-31T23:59:59.999999Z", true, "9999-12-31T23:59:59Z"},
                                           DateCase{"0000-12-31T23:00:00Z", false, ""},
                                           // A leap second is the last second of its minute.
                                           DateCase{"2016-12-31T23:59:60Z", true, "2016-12-31T23:59:59Z"},
                                           DateCase{"2016-12-31T15:59:60.5-08:00", true, "2016-12-31T23:59:59Z"},
                                           DateCase{"2016-12-31T23:59:61Z", false, ""}));

// Whatever the reader takes, what the writer then writes reads back to the same text: the
// edges of the year range, every offset at them, and leap days.
TEST(DateForm, EveryDateReadIsWrittenInAFormThatReadsAgain)
{
    // The loops cross 6 dates, 5 times and 8 zones, 240 texts in all. Many of them leave the year
    // range once the offset is applied, such as 0001-01-01T00:00:00+23:59.
    for (const char *date : {"0001-01-01", "0001-01-02", "9999-12-31", "9999-12-30", "2024-02-29", "1970-01-01"}) {
        for (const char *time : {"00:00:00", "00:30:00", "12:00:00.5", "23:30:00", "23:59:59.999999"}) {
            for (const char *zone : {"Z", "+00:00", "+01:00", "-01:00", "+23:59", "-23:59", "+14:00", "-12:00"}) {
                const QString text = QStringLiteral("%1T%2%3").arg(QLatin1String(date), QLatin1String(time), QLatin1String(zone));
                const auto read = ScheduledTask::parseDate(text);
                ASSERT_TRUE(read) << text.toStdString();
                const QString written = ScheduledTask::formatDate(*read);
                const auto again = ScheduledTask::parseDate(written);
                ASSERT_TRUE(again) << text.toStdString() << " was written as " << written.toStdString();
                // The texts are compared, not the instants, because the first write drops the
                // fraction: 12:00:00.5 is written as 12:00:00, and from then on the text must stay
                // the same.
                EXPECT_EQ(ScheduledTask::formatDate(*again), written);
            }
        }
    }
    // A record made in code without a date is written as a date that reads.
    EXPECT_TRUE(ScheduledTask::parseDate(ScheduledTask::formatDate(QDateTime())));
}

// One JSON entry and what decoding must make of it. The expected time and recurrence count only
// when ok is true, and rows that leave out the recurrence expect daily.
struct DecodeCase
{
    // Also used as the suffix of the generated test name, so it must be unique within the table
    // and hold just letters, digits and underscores.
    const char *name;
    QByteArray entry;
    bool ok;
    QString fireAt;
    ScheduledTask::Recurrence recurrence = ScheduledTask::Recurrence::daily;
};
void PrintTo(const DecodeCase &c, std::ostream *os)
{
    *os << c.name;
}

class EntryDecoding : public ::testing::TestWithParam<DecodeCase>
{
};

TEST_P(EntryDecoding, DecodesOrFailsTheWholeFile)
{
    const DecodeCase &c = GetParam();
    // A valid entry is put after the one under test. A refusal therefore shows that one bad entry
    // fails the whole list, and a success must give both entries, not just the good one.
    const auto list = ScheduledTaskStore::decode("[" + c.entry + R"(,{"id":"b","prompt":"p"}])");
    ASSERT_EQ(list.has_value(), c.ok);
    if (!c.ok)
        return;
    ASSERT_EQ(list->size(), 2);
    EXPECT_EQ(list->at(0).fireAt, c.fireAt);
    EXPECT_EQ(list->at(0).recurrence, c.recurrence);
}

using R = ScheduledTask::Recurrence;
// For the time, fireAt wins over windowStart whenever it is a string, even an unusable one: "7am"
// gives 08:00 and not the window's 14:00. A null fireAt counts as absent, so the window 14:40 is
// used and rounds to 14:30. Unusable text is tolerated there, but a value of the wrong JSON type
// is not: the number 800 fails the list. Recurrence names must match exactly, including case, and
// unknown keys do no harm.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryDecoding,
    ::testing::Values(
        DecodeCase{"minimal", R"({"id":"a","prompt":"p"})", true, "08:00"},
        DecodeCase{"window_start", R"({"id":"a","prompt":"p","windowStart":"14:10"})", true, "14:00"},
        DecodeCase{"fire_at_wins", R"({"id":"a","prompt":"p","windowStart":"14:10","fireAt":"9:20"})", true, "09:30"},
        DecodeCase{"bad_fire_at_defaults", R"({"id":"a","prompt":"p","windowStart":"14:10","fireAt":"7am"})", true, "08:00"},
        DecodeCase{"null_fire_at_uses_window", R"({"id":"a","prompt":"p","fireAt":null,"windowStart":"14:40"})", true, "14:30"},
        DecodeCase{"weekends", R"({"id":"a","prompt":"p","recurrence":"weekends"})", true, "08:00", R::weekends},
        DecodeCase{"unknown_keys", R"({"id":"a","prompt":"p","extra":[1,2]})", true, "08:00"},
        DecodeCase{"weekly", R"({"id":"a","prompt":"p","recurrence":"weekly"})", false, ""},
        DecodeCase{"recurrence_case", R"({"id":"a","prompt":"p","recurrence":"Daily"})", false, ""},
        DecodeCase{"no_id", R"({"prompt":"p"})", false, ""},
        DecodeCase{"null_prompt", R"({"id":"a","prompt":null})", false, ""},
        DecodeCase{"numeric_id", R"({"id":1,"prompt":"p"})", false, ""},
        DecodeCase{"string_bool", R"({"id":"a","prompt":"p","enabled":"true"})", false, ""},
        DecodeCase{"number_bool", R"({"id":"a","prompt":"p","catchUpIfMissed":1})", false, ""},
        DecodeCase{"numeric_fire_at", R"({"id":"a","prompt":"p","fireAt":800})", false, ""},
        DecodeCase{"bad_created_at", R"({"id":"a","prompt":"p","createdAt":"yesterday"})", false, ""},
        DecodeCase{"numeric_created_at", R"({"id":"a","prompt":"p","createdAt":1700000000})", false, ""},
        DecodeCase{"not_an_object", R"("a")", false, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ScheduledTaskRecord, MinimalEntryDefaults)
{
    // An entry without createdAt takes the current time, so the clock is held still to make that
    // value predictable.
    Clock::setFixedForTesting(QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9), Qt::UTC));
    const auto t = ScheduledTask::fromJson(QJsonDocument::fromJson(R"({"id":"a","prompt":"p","lastFiredDate":null})").object());
    // Released before the first fatal assertion, which would otherwise leave the test early with
    // the clock still fixed for the tests after it.
    Clock::resetForTesting();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->fireAt, QString("08:00"));
    EXPECT_EQ(t->recurrence, ScheduledTask::Recurrence::daily);
    EXPECT_TRUE(t->catchUpIfMissed);
    EXPECT_TRUE(t->enabled);
    // The entry gives this key as null, which must read the same as a key that is not there.
    EXPECT_FALSE(t->lastFiredDate);
    EXPECT_FALSE(t->label);
    EXPECT_EQ(ScheduledTask::formatDate(t->createdAt), QString("2026-05-06T07:08:09Z"));
    // The top level must be an array; a lone object is refused even though it is valid JSON.
    EXPECT_FALSE(ScheduledTaskStore::decode(R"({"id":"a"})"));
    // An empty array is a successful decode of no tasks, which is different from the empty
    // optional of a failure.
    EXPECT_EQ(ScheduledTaskStore::decode("[]")->size(), 0);
}

// Gives the file tests raw access to the task file, past the store's own decoder, and a quick way
// to build tasks.
class TaskFile : public testsupport::HomeTest
{
protected:
    // A file that cannot be opened gives the same empty bytes as an empty one, so a test that
    // cares whether the file exists has to ask separately.
    QByteArray fileBytes() const
    {
        QFile f(ScheduledTaskStore::fileURL());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QJsonArray fileArray() const { return QJsonDocument::fromJson(fileBytes()).array(); }
    static ScheduledTask task(const QString &id, const QString &prompt = "p")
    {
        ScheduledTask t;
        t.id = id;
        t.prompt = prompt;
        // A constant date makes two tasks built with the same arguments compare equal, which the
        // comparison of whole tasks in the upsert test relies on.
        t.createdAt = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
        return t;
    }
};

TEST_F(TaskFile, SystemWriteNormalisesTheAgentsEntries)
{
    // The first entry carries an unrounded time, a fraction of a second, a null and an unknown
    // key; the second carries an offset. Writing an unrelated third task must tidy both.
    home->write(".zoq/scheduled_tasks.json", R"([
  {"id":"a","prompt":"p","fireAt":"6:07","createdAt":"2026-01-02T03:04:05.123456+00:00","lastFiredDate":null,"mood":"x"},
  {"id":"b","prompt":"q","label":"L","lastFiredDate":"2026-01-01","createdAt":"2026-01-02T05:04:05+02:00"}
])");
    ASSERT_TRUE(ScheduledTaskStore::upsert(task("c")));
    const QJsonArray a = fileArray();
    ASSERT_EQ(a.size(), 3);
    const QJsonObject first = a.at(0).toObject();
    EXPECT_EQ(first.value("fireAt").toString(), QString("06:00"));
    EXPECT_EQ(first.value("createdAt").toString(), QString("2026-01-02T03:04:05Z"));
    // Optional fields without a value are left out of the file, not written as null, and unknown
    // keys do not survive a write.
    EXPECT_FALSE(first.contains("lastFiredDate"));
    EXPECT_FALSE(first.contains("label"));
    EXPECT_FALSE(first.contains("mood"));
    // QJsonObject returns its keys sorted, so this checks which keys are present and says nothing
    // about their order in the file.
    EXPECT_EQ(first.keys(), (QStringList{"catchUpIfMissed", "createdAt", "enabled", "fireAt", "id", "prompt", "recurrence"}));
    // 05:04:05 at +02:00 is 03:04:05 in UTC, the same instant as in the first entry.
    EXPECT_EQ(a.at(1)["createdAt"].toString(), QString("2026-01-02T03:04:05Z"));
    EXPECT_EQ(a.at(1)["lastFiredDate"].toString(), QString("2026-01-01"));
    EXPECT_EQ(a.at(1)["label"].toString(), QString("L"));
    // A task with a new id goes to the end, and the entries already there keep their order.
    EXPECT_EQ(a.at(2)["id"].toString(), QString("c"));
    // A line break followed by four spaces shows that the file is written indented, not on one
    // line.
    EXPECT_TRUE(fileBytes().contains("\n    "));
}

TEST_F(TaskFile, DatesAtTheEdgeOfTheRangeSurviveTheSystemsWrites)
{
    home->write(".zoq/scheduled_tasks.json", R"([
  {"id":"a","prompt":"p","createdAt":"0001-01-01T00:00:00+01:00"},
  {"id":"b","prompt":"q","createdAt":"9999-12-31T23:30:00-01:00"}
])");
    ASSERT_EQ(ScheduledTaskStore::load().size(), 2);
    // The first round rewrites the dates as given above, and the second has to read what the first
    // one wrote. The count stays at 3 because the second upsert replaces the task added by the
    // first.
    for (int write = 0; write < 2; ++write) {
        testsupport::LogCapture log;
        ASSERT_TRUE(ScheduledTaskStore::upsert(task("c")));
        EXPECT_EQ(ScheduledTaskStore::load().size(), 3);
        // Setting a file aside is logged, so an empty log shows that the list was read and
        // rewritten in place.
        EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join('\n').toStdString();
    }
    EXPECT_EQ(fileArray().at(0)["createdAt"].toString(), QString("0001-01-01T00:00:00Z"));
    EXPECT_EQ(fileArray().at(1)["createdAt"].toString(), QString("9999-12-31T23:59:59Z"));
}

// One task made during a leap second must not stop every other one.
TEST_F(TaskFile, ALeapSecondKeepsTheFileReadable)
{
    home->write(".zoq/scheduled_tasks.json", R"([
  {"id":"a","prompt":"p","createdAt":"2016-12-31T23:59:60Z"},
  {"id":"b","prompt":"q","createdAt":"2026-01-02T03:04:05Z"}
])");
    const QList<ScheduledTask> tasks = ScheduledTaskStore::load();
    ASSERT_EQ(tasks.size(), 2);
    // The expected value is 23:59:59 of the same day, not midnight of the next.
    EXPECT_EQ(tasks.at(0).createdAt, QDateTime(QDate(2016, 12, 31), QTime(23, 59, 59), Qt::UTC));
    ASSERT_TRUE(ScheduledTaskStore::upsert(task("c")));
    EXPECT_EQ(fileArray().at(0)["createdAt"].toString(), QString("2016-12-31T23:59:59Z"));
    EXPECT_EQ(ScheduledTaskStore::load().size(), 3);
}

// The agent appends tasks with the template its guide gives. Killed between its write and its
// rename, it leaves a temporary file beside the task file, which the start-up clean-up removes.
TEST_F(TaskFile, TheAgentsTemplateLeavesNothingTheCleanUpMisses)
{
    const QString guide = systemmessages::schedulingGuide();
    const QString opening = QStringLiteral("python3 -c '");
    // The script is cut out of the real guide text, so a change to the guide is tested here as
    // well. It runs from the opening quote to the quote that stands just before the closing fence.
    const qsizetype begin = guide.indexOf(opening);
    ASSERT_GE(begin, 0);
    const qsizetype end = guide.indexOf(QStringLiteral("'\n```"), begin);
    ASSERT_GT(end, begin);
    const QString code = guide.mid(begin + opening.size(), end - begin - opening.size());

    // Gives the script an existing file to replace, and one known task to look for afterwards.
    ASSERT_TRUE(ScheduledTaskStore::upsert(task("a")));
    // Hidden files are listed too, so a leftover whose name begins with a dot is still counted.
    const QStringList before = QDir(files::zoqHome()).entryList(QDir::Files | QDir::Hidden);
    QProcess python;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child process gets the test's home, so that the script works on the file the store uses.
    environment.insert(QStringLiteral("HOME"), home->path());
    python.setProcessEnvironment(environment);
    // The kill comes after the temporary file is complete, before it replaces the task file.
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QStringLiteral("import os\nos.replace = lambda *a: os._exit(9)\n") + code});
    ASSERT_TRUE(python.waitForFinished(20000));
    // The code 9 comes from the replaced os.replace, so it proves that the script got as far as
    // the rename. os._exit ends the process at once, without running the script's own clean-up
    // handlers, much as a kill would.
    ASSERT_EQ(python.exitCode(), 9) << python.readAllStandardError().constData();
    QStringList left = QDir(files::zoqHome()).entryList(QDir::Files | QDir::Hidden);
    // Exactly one file more than before, and the task file next to it must still load with its one
    // task.
    ASSERT_EQ(left.size(), before.size() + 1) << left.join(' ').toStdString();
    EXPECT_EQ(ScheduledTaskStore::load().size(), 1);

    // Older than a write of ours can be: the clean-up takes it.
    for (const QString &name : left) {
        const QByteArray path = QFile::encodeName(files::zoqHome() + QLatin1Char('/') + name);
        // Sets both access and modification time an hour back. Every file in the directory is
        // aged, the task file included, so the clean-up has to pick out the leftover by more than
        // its age.
        const timeval old[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
        ::utimes(path.constData(), old);
    }
    EXPECT_EQ(files::removeStaleTemporaries({files::zoqHome()}).size(), 1);
    EXPECT_EQ(QDir(files::zoqHome()).entryList(QDir::Files | QDir::Hidden), before);
}

TEST_F(TaskFile, UpsertReplacesFirstOccurrenceOnly)
{
    // Saving does not merge duplicate ids: both entries named a are written, in the order given.
    ASSERT_TRUE(ScheduledTaskStore::save({task("a", "1"), task("b"), task("a", "2")}));
    ASSERT_TRUE(ScheduledTaskStore::upsert(task("a", "new")));
    const QList<ScheduledTask> list = ScheduledTaskStore::load();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list[0].prompt, QString("new"));
    // The later duplicate keeps its old prompt, since an upsert stops at the first match.
    EXPECT_EQ(list[2].prompt, QString("2"));
    EXPECT_EQ(list[1], task("b"));
}

TEST_F(TaskFile, MissingFileAndRemove)
{
    EXPECT_TRUE(ScheduledTaskStore::load().isEmpty());
    // Removing an unknown id from a file that does not exist still succeeds, and leaves a file
    // with an empty array behind.
    ASSERT_TRUE(ScheduledTaskStore::remove("nothing"));
    EXPECT_EQ(fileArray().size(), 0);
    // Needed next to the size check, because a missing file would also read as an empty array.
    EXPECT_TRUE(QFile::exists(ScheduledTaskStore::fileURL()));
    ASSERT_TRUE(ScheduledTaskStore::upsert(task("a")));
    ASSERT_TRUE(ScheduledTaskStore::upsert(task("b")));
    ASSERT_TRUE(ScheduledTaskStore::remove("a"));
    ASSERT_EQ(ScheduledTaskStore::load().size(), 1);
    EXPECT_EQ(ScheduledTaskStore::load()[0].id, QString("b"));
}

TEST_F(TaskFile, UndecodableFileIsSetAsideNeverOverwritten)
{
    // Well-formed JSON with a recurrence that decoding refuses, so the file is unreadable to the
    // store although the user's prompt is in it.
    const QByteArray agentFile = R"([{"id":"a","prompt":"keep me","recurrence":"weekly"}])";
    home->write(".zoq/scheduled_tasks.json", agentFile);
    EXPECT_TRUE(ScheduledTaskStore::load().isEmpty());

    testsupport::LogCapture log;
    ASSERT_TRUE(ScheduledTaskStore::upsert(task("b")));
    // The new file starts from nothing and holds just the added task; the old entries live on in
    // the file set aside.
    ASSERT_EQ(ScheduledTaskStore::load().size(), 1);
    const QStringList aside = QDir(home->zoq()).entryList({"scheduled_tasks.json.unreadable-*"}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    QFile kept(home->zoq() + "/" + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Compared byte for byte, so the old content has to be moved as it was, not parsed and written
    // again.
    EXPECT_EQ(kept.readAll(), agentFile);
    ASSERT_EQ(log.lines.size(), 1);
    // The log line has to name the new file, or nobody could tell where the old tasks went.
    EXPECT_TRUE(log.lines.first().contains(aside.first()));

    // The same for remove and save.
    home->write(".zoq/scheduled_tasks.json", "not json");
    ASSERT_TRUE(ScheduledTaskStore::remove("b"));
    // Valid JSON, but an object where an array is expected, which counts as unreadable too.
    home->write(".zoq/scheduled_tasks.json", "{}");
    ASSERT_TRUE(ScheduledTaskStore::save({}));
    // One file each from upsert, remove and save. They are made in quick succession, so their
    // names must differ even then.
    EXPECT_EQ(QDir(home->zoq()).entryList({"scheduled_tasks.json.unreadable-*"}, QDir::Files).size(), 3);
}

} // namespace
