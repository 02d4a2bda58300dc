/*
 * Checks the texts that systemmessages builds for the agent: which messages appear and in what
 * order, what they contain for given connectors, playbooks, times and zones, and whether the
 * Python command quoted in the scheduling guide works when it is run. Tests write their input
 * files below a temporary home folder, call a builder and compare pieces of its text. The Python
 * tests go one step further: they cut the command out of the guide, run it with HOME set to that
 * folder, and inspect the task file it leaves. Much of the wording is matched literally, so a
 * changed sentence in a message can fail here.
 */
#include "models/ScheduledTask.h"
#include "services/ConnectorService.h"
#include "services/OpenClawService.h"
#include "services/SystemMessages.h"
#include "support/TempHome.h"
#include "utilities/Clock.h"
#include "utilities/Files.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <ostream>

namespace {

// Builds the JSON by joining text, so connector types must need no escaping. {{"maton_key", true}}
// becomes
// {"connectors":[{"connectorType":"maton_key","displayName":"x","config":{},"isActive":true}]}.
QByteArray connectorFile(const QList<std::pair<const char *, bool>> &entries)
{
    QByteArray json = R"({"connectors":[)";
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // The comma goes before each entry but the first, because JSON allows none after the last
        // one.
        if (i)
            json += ',';
        // The display name and config are constant but must be there: an entry without its display
        // name is not read, as one of the presence cases shows.
        json += QByteArray(R"({"connectorType":")") + entries[i].first + R"(","displayName":"x","config":{},"isActive":)"
                + (entries[i].second ? "true" : "false") + "}";
    }
    return json + "]}";
}

class SystemMessages : public testsupport::HomeTest
{
protected:
    // Runs Python code with this test's home folder, to its end.
    void runPython(QProcess &p, const QString &code) const
    {
        // The interpreter in /usr/bin is preferred and the search path is only the second choice,
        // so a python3 that comes earlier in the path is not picked by accident.
        QString python = QStandardPaths::findExecutable("python3", {"/usr/bin"});
        if (python.isEmpty())
            python = QStandardPaths::findExecutable("python3");
        // A fatal assertion leaves only this helper. The calling test is marked as failed but
        // carries on with its next line.
        ASSERT_FALSE(python.isEmpty());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Python's expanduser resolves "~" from HOME on Linux, so this sends the template's ~/.zoq
        // path into the test's folder and away from the real one.
        env.insert("HOME", home->path());
        p.setProcessEnvironment(env);
        // The code is passed as one argument with no shell between, so callers hand over the bare
        // code without the quotes that surround it in the guide.
        p.start(python, {"-c", code});
        ASSERT_TRUE(p.waitForFinished(20000));
    }
    void TearDown() override
    {
        // The shared service outlives the test, so its app list is emptied here before the base
        // class takes down the rest.
        ConnectorService::shared().setActiveMatonAppsForTesting({});
        HomeTest::TearDown();
    }
    QString dataDir() const { return OpenClawService::dataDir(); }
    void writeIndex(const QByteArray &text) const
    {
        // This path is relative to the home folder and has to name the same file as dataDir() plus
        // /skills/api-gateway/SERVICE_INDEX.md, which the service test removes later.
        home->write(".zoq/openclaw-data/skills/api-gateway/SERVICE_INDEX.md", text);
    }
};

// One combination of input files and the messages it must produce. The list of heads fixes the
// number and the order of messages as well as their beginnings.
struct PresenceCase
{
    const char *name;
    QByteArray connectors; // empty: no file
    bool playbook;
    QStringList expectedHeads;
};
// GoogleTest finds this overload by the argument's type and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(const PresenceCase &c, std::ostream *os)
{
    *os << c.name;
}

// The parameter interface is mixed in separately because the fixture already derives from the
// GoogleTest base class, which TestWithParam would bring in a second time.
class Presence : public SystemMessages, public ::testing::WithParamInterface<PresenceCase>
{
};

TEST_P(Presence, MessagesPresentInOrder)
{
    const PresenceCase &c = GetParam();
    // Writing no file is a case of its own, different from a file that cannot be parsed, which the
    // "not_json" case covers.
    if (!c.connectors.isEmpty())
        home->write(".zoq/connectors.json", c.connectors);
    if (c.playbook)
        home->write(".zoq/openclaw-data/playbooks/send.md", "# Email: Send\n");
    const QStringList messages = systemmessages::buildAll();
    // This has to be fatal, since the loop below uses the message index to read expectedHeads.
    ASSERT_EQ(messages.size(), c.expectedHeads.size());
    for (qsizetype i = 0; i < messages.size(); ++i)
        EXPECT_TRUE(messages[i].startsWith(c.expectedHeads[i])) << i << ": " << messages[i].left(60).toStdString();
}

// Beginnings of the five messages, numbered in the order in which they must appear. Only the start
// is compared, so the rest of each text is left to the tests further down.
const QString m1 = QStringLiteral("Current date and time: ");
const QString m2 = QString::fromUtf8("## SCHEDULING — READ THIS");
const QString m3 = QStringLiteral("## Maton API Gateway");
const QString m4 = QString::fromUtf8("## PLAYBOOKS — Step-by-Step Procedures");
const QString m5 = QStringLiteral("## iMessage");

// The date and the scheduling guide come in every case; the other three depend on an active
// maton_key, a listed playbook and an active imessage entry. In "all_five" the file names imessage
// first, yet the Maton message still precedes it, so file order does not matter. An entry without
// displayName reads as no connector but does not disturb the playbook message. The names become
// test names and may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Presence,
    ::testing::Values(
        PresenceCase{"nothing", {}, false, {m1, m2}},
        PresenceCase{"inactive_maton", connectorFile({{"maton_key", false}}), false, {m1, m2}},
        PresenceCase{"active_maton", connectorFile({{"maton_key", true}}), false, {m1, m2, m3}},
        PresenceCase{"active_imessage", connectorFile({{"imessage", true}}), false, {m1, m2, m5}},
        PresenceCase{"playbook_only", {}, true, {m1, m2, m4}},
        PresenceCase{"all_five", connectorFile({{"imessage", true}, {"maton_key", true}}), true, {m1, m2, m3, m4, m5}},
        PresenceCase{"entry_missing_a_key_reads_as_none",
                     R"({"connectors":[{"connectorType":"maton_key","config":{},"isActive":true}]})", true, {m1, m2, m4}},
        PresenceCase{"not_json", "{", false, {m1, m2}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(SystemMessages, ServiceSectionFollowsTheMatonApps)
{
    const openclaw::ConnectorStore maton{{{"maton_key", "Maton", {}, true}}};
    // The index is irregular on purpose: a padded name, a line with nothing before its colon, a
    // name between tabs, and gmail twice. Names are compared without the surrounding blanks, while
    // the lines themselves are quoted unchanged.
    writeIndex("gmail: /gmail/v1/...\n slack : /slack/api\n:\n\tgmail\t: /second\ncalendar: /cal\n");

    // No apps known yet: the whole index.
    QString all = *systemmessages::connectorHints(maton, {}, dataDir());
    EXPECT_TRUE(all.contains("## Service API paths (all relative to https://gateway.maton.ai):\ngmail: /gmail/v1/...\n"));
    EXPECT_TRUE(all.contains("calendar: /cal\n\n\nFor full endpoint details: cat "));

    // With gmail and slack active, three lines remain in index order, both gmail lines among them.
    // The bare colon and calendar drop out, and the heading changes from the one used for the
    // whole index.
    QString some = *systemmessages::connectorHints(maton, {"gmail", "slack"}, dataDir());
    EXPECT_TRUE(some.contains("## Your connected services (API paths relative to https://gateway.maton.ai):\n"
                              "gmail: /gmail/v1/...\n slack : /slack/api\n\tgmail\t: /second\n\n"));
    EXPECT_FALSE(some.contains("calendar: /cal"));
    EXPECT_FALSE(some.contains("## Service API paths"));

    // Known apps that match no index line give no section. Falling back to the whole index is
    // reserved for an empty app list.
    QString none = *systemmessages::connectorHints(maton, {"notion"}, dataDir());
    EXPECT_FALSE(none.contains("## Your connected services"));
    EXPECT_FALSE(none.contains("## Service API paths"));

    // The quoted contract lines.
    const QString refs = dataDir() + "/skills/api-gateway/references";
    EXPECT_TRUE(some.contains("BEFORE calling any Maton service, you MUST read its reference file:\n  cat " + refs
                              + "/{app-name}/README.md\nDo NOT guess paths.\n\n"));
    // The variable name stays literally in the text, for the shell to expand when the agent runs
    // the command.
    EXPECT_TRUE(some.contains("Base: curl -s \"https://gateway.maton.ai/{path}\" -H \"Authorization: Bearer "
                              "$MATON_API_KEY\"\n$MATON_API_KEY is set. Use it directly.\n\n"));
    EXPECT_TRUE(some.contains("To see all service paths: cat " + dataDir() + "/skills/api-gateway/SERVICE_INDEX.md\n\n"));
    EXPECT_TRUE(some.contains(QString::fromUtf8("  \"To use {service name}, you'll need to connect it first. Go to "
                                                "https://maton.ai to set it up — once it's connected, I'll be "
                                                "able to access it automatically.\"")));

    // An index that cannot be read: no section at all.
    QFile::remove(dataDir() + "/skills/api-gateway/SERVICE_INDEX.md");
    // A missing index costs only its section; the rest of the hint is still returned. An inactive
    // connector, checked next, yields no hint at all.
    EXPECT_FALSE(systemmessages::connectorHints(maton, {}, dataDir())->contains("## Service API paths"));
    EXPECT_FALSE(systemmessages::connectorHints({{{"maton_key", "Maton", {}, false}}}, {}, dataDir()));
}

TEST_F(SystemMessages, PlaybookListAndTitles)
{
    // The heading may follow other lines. This file is also written before asend.md but expected
    // after it, so the list is sorted by file name.
    home->write(".zoq/openclaw-data/playbooks/bsend.md", "intro\n# Email: Send\n");
    // The inner mark goes as well as the leading one, so "# A # B" is listed as "A B".
    home->write(".zoq/openclaw-data/playbooks/asend.md", "# A # B\n");
    // A "#" with no space after it is not a heading, so this playbook is listed under its file
    // name.
    home->write(".zoq/openclaw-data/playbooks/plain.md", "no heading\n#nospace\n");
    home->write(".zoq/openclaw-data/playbooks/notes.txt", "# Not listed\n");
    // Neither byte can occur in UTF-8. Such a file is left out altogether rather than listed under
    // its name like plain.md.
    home->write(".zoq/openclaw-data/playbooks/bad.md", "\xff\xfe");
    const QString hint = systemmessages::playbookHint(dataDir());
    const QString playbooks = dataDir() + "/playbooks";
    EXPECT_TRUE(hint.contains(QString::fromUtf8("Available playbooks (read with `cat ") + playbooks
                              + QString::fromUtf8("/<filename>`):\n- `asend.md` — A B\n- `bsend.md` — Email: Send\n"
                                                  "- `plain.md` — plain.md\n\nWhen to use a playbook:")));
    EXPECT_FALSE(hint.contains("notes.txt"));
    EXPECT_FALSE(hint.contains("bad.md"));
    EXPECT_TRUE(hint.contains(QString::fromUtf8("→ SILENTLY write/update the procedure file at `") + playbooks
                              + "/<operation-name>.md`"));
    EXPECT_TRUE(hint.endsWith(QString::fromUtf8("If a file already exists for this operation, UPDATE it — don't create "
                                                "a duplicate.\n")));

    // With the three listed files gone, the folder still holds notes.txt and bad.md, so the empty
    // hint comes from having nothing to list and not from a missing folder.
    QFile::remove(playbooks + "/asend.md");
    QFile::remove(playbooks + "/bsend.md");
    QFile::remove(playbooks + "/plain.md");
    EXPECT_TRUE(systemmessages::playbookHint(dataDir()).isEmpty()) << "only unreadable and non-.md files left";
}

TEST_F(SystemMessages, DateAndRulesNameTheLocalDayAndLinux)
{
    const QTimeZone berlin("Europe/Berlin");
    // 00:30 in Berlin, still the 20th in UTC.
    const QDateTime now(QDate(2026, 12, 20), QTime(23, 30), Qt::UTC);
    const QString m = systemmessages::dateAndRules(now, berlin, "/data");
    // Day and month names follow the system's locale.
    const QString shown = QLocale::system().toString(QDateTime(QDate(2026, 12, 21), QTime(0, 30)),
                                                     QStringLiteral("dddd, MMMM d, yyyy 'at' h:mm AP"));
    // The expected text is built from Berlin's wall-clock time: 23:30 UTC plus one hour is 00:30
    // on the 21st. The zone label is appended separately, so the zone of the machine running the
    // test has no influence.
    EXPECT_TRUE(m.startsWith("Current date and time: " + shown + " CET. ")) << m.left(80).toStdString();
    // The literal English text can be compared only where the system locale produces English day
    // and month names.
    if (QLocale::system().language() == QLocale::English || QLocale::system().language() == QLocale::C) {
        EXPECT_EQ(shown, QString("Monday, December 21, 2026 at 12:30 AM"));
    }
    EXPECT_TRUE(m.contains("GNU/Linux command syntax, not macOS/BSD"));
    EXPECT_TRUE(m.contains("WORKSPACE RULES (workspace dir: /data/workspace):\n- **Session start**"));
    // Both mentions of the day's memory file must use the Berlin date; one taken from the UTC date
    // would name the 20th and lower the count.
    EXPECT_EQ(m.count("memory/2026-12-21.md"), 2);
    EXPECT_TRUE(m.contains(QString::fromUtf8("\n    • ")));
    EXPECT_TRUE(m.contains("\n\nGREETING & TONE:\n- "));
    EXPECT_TRUE(m.contains("\n\nCRITICAL RULES:\n- "));
    EXPECT_TRUE(m.contains("`message.send`"));
    EXPECT_FALSE(m.endsWith("\n"));
}

TEST_F(SystemMessages, ZoneLabelFallsBackToIdentifier)
{
    const QDateTime winter(QDate(2026, 1, 10), QTime(12, 0), Qt::UTC);
    EXPECT_EQ(systemmessages::zoneLabel(QTimeZone("Europe/Berlin"), winter), QString("CET"));
    // Six months on is 10 July, within summer time, so the label depends on the moment as well as
    // on the zone.
    EXPECT_EQ(systemmessages::zoneLabel(QTimeZone("Europe/Berlin"), winter.addMonths(6)), QString("CEST"));
    // Its abbreviation is numeric ("+04"): the identifier stands in.
    EXPECT_EQ(systemmessages::zoneLabel(QTimeZone("Asia/Dubai"), winter), QString("Asia/Dubai"));
}

TEST_F(SystemMessages, ImessageHintCommands)
{
    const auto hint = systemmessages::imessageHint({{{"imessage", "iMessage", {}, true}}});
    // Fatal, because the lines below dereference the optional hint.
    ASSERT_TRUE(hint);
    for (const char *command : {"`imsg chats --limit 200 --json`", "`imsg history --chat-id <id> --limit 20 --json`",
                                "`imsg send --to \"<phone_or_email>\" --text \"<message>\"`",
                                "`imsg send --chat-id <id> --text \"<message>\"`", "`imsg chats --limit 2000 --json`",
                                "`imsg send --to \"+15551234567\" --text \"...\"`"})
        EXPECT_TRUE(hint->contains(QString::fromUtf8(command))) << command;
    // osascript is a macOS command and would not work for an agent on Linux.
    EXPECT_FALSE(hint->contains("osascript"));
    EXPECT_FALSE(hint->endsWith("\n"));
    EXPECT_FALSE(systemmessages::imessageHint({{{"imessage", "iMessage", {}, false}}}));
}

// The command of the guide's append template, as the agent runs it.
QString appendTemplate()
{
    const QString guide = systemmessages::schedulingGuide();
    // The marker runs up to and including the opening quote, and the code ends at the quote before
    // the closing fence. A shell changes nothing inside single quotes, so the text between them is
    // exactly what python3 receives.
    const QString open = "**Python append template** (use exec):\n```\npython3 -c '";
    const qsizetype start = guide.indexOf(open);
    if (start < 0)
        return {};
    const qsizetype codeStart = start + open.size();
    const qsizetype codeEnd = guide.indexOf("'\n```", codeStart);
    // If the closing marker is missing, indexOf gives -1, the comparison fails and the result is
    // empty, just as for a missing opening marker.
    return codeEnd > codeStart ? guide.mid(codeStart, codeEnd - codeStart) : QString();
}

TEST_F(SystemMessages, SchedulingGuideTemplateKilledMidWriteLeavesTheFileWhole)
{
    const QString code = appendTemplate();
    ASSERT_FALSE(code.isEmpty());
    const QByteArray before = R"([{"id":"kept","prompt":"still here","fireAt":"07:00"}])";
    home->write(".zoq/scheduled_tasks.json", before);
    // The agent's tools are ended while the JSON is half written (ZOQ's own quit does that).
    const QString killedMidWrite = "import json,os\n"
                                   "def cut(obj,f,**kw):\n"
                                   "    s=json.dumps(obj,**kw)\n"
                                   "    f.write(s[:len(s)//2]); f.flush(); os._exit(9)\n"
                                   "json.dump=cut\n"
                                   + code;
    // The replaced json.dump writes half of the text, flushes it and leaves through os._exit,
    // which skips all of Python's clean-up. The template's own import of json returns the module
    // already loaded, so the replacement stays in force.
    QProcess p;
    runPython(p, killedMidWrite);
    // Code 9 shows that the replaced json.dump was really reached. Without this check, a template
    // that never got as far as writing would also leave the old file whole.
    EXPECT_EQ(p.exitCode(), 9) << p.readAllStandardError().toStdString();
    EXPECT_EQ(*files::readAll(ScheduledTaskStore::fileURL()), before);
    // What the cut write left is one of our temporary files, removed at the next start.
    QStringList left = QDir(home->zoq()).entryList(QDir::Files | QDir::Hidden);
    // What remains after the real file is taken out must be exactly one name, since the check
    // below reads left[0].
    left.removeAll("scheduled_tasks.json");
    ASSERT_EQ(left.size(), 1);
    EXPECT_TRUE(files::isTemporaryName(left[0], [](const QString &) { return true; })) << left[0].toStdString();
}

TEST_F(SystemMessages, SchedulingGuideTemplateWritesAFileTheReaderAccepts)
{
    const QString guide = systemmessages::schedulingGuide();
    EXPECT_TRUE(guide.contains(QString::fromUtf8("\"(Scheduled task — catching up, you were away)\"")));
    EXPECT_TRUE(guide.contains("Rounding math: if minutes < 15"));
    EXPECT_FALSE(guide.contains("Mac"));
    EXPECT_FALSE(guide.contains("launchd"));

    // The same cut as in appendTemplate(), but with fatal checks that show which marker was not
    // found.
    const QString open = "**Python append template** (use exec):\n```\npython3 -c '";
    const qsizetype start = guide.indexOf(open);
    ASSERT_GE(start, 0);
    const qsizetype codeStart = start + open.size();
    const qsizetype codeEnd = guide.indexOf("'\n```", codeStart);
    ASSERT_GT(codeEnd, codeStart);
    const QString code = guide.mid(codeStart, codeEnd - codeStart);
    EXPECT_TRUE(code.startsWith("import json,os,uuid,datetime\np=os.path.expanduser(\"~/.zoq/scheduled_tasks.json\")\n"));
    // datetime.UTC exists from Python 3.11 on. An older interpreter would stop with an error and
    // fail the exit code check below.
    EXPECT_TRUE(code.contains("\n  \"createdAt\":datetime.datetime.now(datetime.UTC).isoformat(),\n"));

    // This test writes no task file beforehand, so the first run has to cope without one and the
    // second has to keep the first task while adding its own.
    for (int run = 0; run < 2; ++run) {
        QProcess p;
        runPython(p, code);
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
    // Written beside the file and renamed over it: nothing else is left in the folder.
    EXPECT_EQ(QDir(home->zoq()).entryList(QDir::Files | QDir::Hidden), QStringList{"scheduled_tasks.json"});
    // Reading back through the application's own store proves that the template's field names and
    // formats are the ones the reader expects.
    const QList<ScheduledTask> tasks = ScheduledTaskStore::load();
    ASSERT_EQ(tasks.size(), 2);
    EXPECT_EQ(tasks[0].prompt, QString("Summarize my important emails"));
    EXPECT_EQ(tasks[0].fireAt, QString("06:00"));
    EXPECT_EQ(tasks[0].recurrence, ScheduledTask::Recurrence::daily);
    EXPECT_FALSE(tasks[0].lastFiredDate);
    EXPECT_EQ(tasks[0].label, QString("Morning inbox briefing"));
    // The two-minute margin allows for slow runs, yet is small enough to expose a time stamp read
    // in the wrong zone, which would be off by far more.
    EXPECT_LT(qAbs(tasks[0].createdAt.secsTo(QDateTime::currentDateTimeUtc())), 120);
    EXPECT_NE(tasks[0].id, tasks[1].id);
}

} // namespace
