// A newcomer's first run: the real zoq from an empty home, no account backend, the tests' stand-in
// gateway beside the pinned gateway's workspace templates; every wizard step is driven with
// pointer clicks and typed keys, and the run ends in the expanded chat with the gateway started.
#include "models/ScheduledTask.h"
#include "support/GatewayTestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>

namespace {
using testsupport::runForOutput;

// A file that can't be opened reads as empty bytes, the same as an empty file, so polling callers
// need no separate check for a file the app has not written yet.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What the app reports of itself through ZOQ_TRACE_WIDGETS.
struct Trace
{
    QString screen;
    // In screen pixels: the pointer is sent to points taken from it, and screenshot() cuts this
    // rectangle out of a picture of the whole screen.
    QRect panel;
    // Keyed by widget name. An entry is an object that can carry x, y, w, h, enabled, focus, text
    // and whole, the last saying that no part of the widget is scrolled out of view.
    QJsonObject widgets;

    bool has(const QString &name) const { return widgets.contains(name); }
    QJsonObject entry(const QString &name) const { return widgets.value(name).toObject(); }
    // A widget missing from the trace gives a null rectangle rather than an error, because absent
    // numbers read as 0.
    QRect rect(const QString &name) const
    {
        const QJsonObject w = entry(name);
        return QRect(w.value(QStringLiteral("x")).toInt(), w.value(QStringLiteral("y")).toInt(),
                     w.value(QStringLiteral("w")).toInt(), w.value(QStringLiteral("h")).toInt());
    }
    // False also stands for a widget that is not in the trace, so a true result proves both that
    // it is there and that it is enabled.
    bool enabled(const QString &name) const { return entry(name).value(QStringLiteral("enabled")).toBool(); }
    bool focused(const QString &name) const { return entry(name).value(QStringLiteral("focus")).toBool(); }
    QString text(const QString &name) const { return entry(name).value(QStringLiteral("text")).toString(); }
    // The wizard's page on screen, 0 when none.
    int step() const
    {
        // The page is recognised by its widget's name: with "onboardingStep3" in the trace the
        // result is 3.
        for (int n = 1; n <= 8; ++n) {
            if (has(QStringLiteral("onboardingStep%1").arg(n)))
                return n;
        }
        // An unreadable trace ends here too, since its widget map is empty; atStep() asks for 1 or
        // higher, so it just goes on waiting.
        return 0;
    }
};

// Reads the file anew on each call. JSON that is missing or cut short parses to an empty object,
// which gives an empty screen name and no widgets, so a poll that meets a half-written file sees
// no match and tries again.
Trace readTrace(const QString &path)
{
    Trace trace;
    const QJsonObject root = QJsonDocument::fromJson(readFile(path)).object();
    trace.screen = root.value(QStringLiteral("screen")).toString();
    const QJsonObject panel = root.value(QStringLiteral("panel")).toObject();
    trace.panel = QRect(panel.value(QStringLiteral("x")).toInt(), panel.value(QStringLiteral("y")).toInt(),
                        panel.value(QStringLiteral("w")).toInt(), panel.value(QStringLiteral("h")).toInt());
    trace.widgets = root.value(QStringLiteral("widgets")).toObject();
    return trace;
}

// Copies the files under `from` to the same relative places under `to`, making folders as files
// need them; empty folders are left out. QFile::copy does not overwrite, so a target that already
// exists makes the whole call return false.
bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // What follows the `from` prefix keeps its leading slash: with from "/a/templates", the
        // file "/a/templates/x/SOUL.md" gives "/x/SOUL.md". `from` must therefore be passed
        // without a slash at its end.
        const QString target = to + source.mid(from.size());
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(source, target))
            return false;
    }
    return true;
}

// One app run per test. The order matters: prepareApp() builds the folder that startZoq() launches
// from, scheduleDuePrompt() writes its file before the app is up, and expectChatWithGateway()
// finds the process id that quitCleanly() checks. The steps between them read the app's state from
// the trace file and act on it through xdotool.
class FirstRun : public ::testing::Test
{
protected:
    // A fatal failure here, or in startXServer() called from here, makes gtest skip the test body,
    // but TearDown() still runs, so it has to cope with processes that were not started.
    void SetUp() override
    {
        xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        scrot = QStandardPaths::findExecutable(QStringLiteral("scrot"));
        ASSERT_FALSE(xdotool.isEmpty()) << "xdotool comes from scripts/deps/shell.test.apt";
        ASSERT_FALSE(scrot.isEmpty()) << "scrot comes from scripts/deps/shell.test.apt";
        startXServer();
        node = QStringLiteral(ZOQ_BINARY_DIR "/node/bin/node");
        ASSERT_TRUE(QFileInfo(node).isFile()) << "no Node.js in the build tree; run scripts/setup";
        templates = QStringLiteral(ZOQ_BINARY_DIR "/openclaw/docs/reference/templates");
        ASSERT_TRUE(QFileInfo(templates + QStringLiteral("/SOUL.md")).isFile()) << "no gateway in the build tree; run scripts/setup";
        // The test's own name becomes the folder name, so the tests keep their pictures apart and
        // clearing the folder removes just this test's earlier ones.
        const QString suite = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        artifacts = QStringLiteral(ZOQ_BINARY_DIR "/artifacts/first-run/") + suite;
        QDir(artifacts).removeRecursively();
        QDir().mkpath(artifacts);
    }
    void TearDown() override
    {
        // After quitCleanly() the app has already ended and this does nothing; it is for tests
        // that stopped early at a failed assertion.
        if (zoq.state() != QProcess::NotRunning) {
            zoq.kill();
            zoq.waitForFinished(5000);
        }
        // The gateway is a process apart from the app and can outlive it when the app is killed.
        // The check for a positive id matters: kill() with 0 would signal the test's own process
        // group.
        if (gatewayPid > 0 && testsupport::processAlive(gatewayPid))
            ::kill(static_cast<pid_t>(gatewayPid), SIGKILL);
        // The X server goes last because the app is its client. It gets 5 s to end on request
        // before it is killed.
        if (xserver.state() != QProcess::NotRunning) {
            xserver.terminate();
            if (!xserver.waitForFinished(5000)) {
                xserver.kill();
                xserver.waitForFinished(5000);
            }
        }
    }

    // An X server of this test's own: clicks and keys reach no other test's window, and no other
    // test's window covers the panel. The app, xdotool and scrot are started on it.
    void startXServer()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        ASSERT_FALSE(xvfb.isEmpty()) << "Xvfb comes from scripts/deps";
        // Standard output carries the display number, so error messages must not be mixed into it;
        // they are discarded on the next line.
        xserver.setProcessChannelMode(QProcess::SeparateChannels);
        xserver.setStandardErrorFile(QProcess::nullDevice());
        // With -displayfd the server picks a free display number itself and writes it to the given
        // descriptor, here 1, its standard output. Test runs side by side then need no agreed
        // numbers.
        xserver.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                             QStringLiteral("1920x1080x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        ASSERT_TRUE(xserver.waitForStarted(10000));
        // Waits for a whole line, since part of a number would name another display. The line "99"
        // and its newline become ":99" below.
        ASSERT_TRUE(QTest::qWaitFor([&] { return xserver.canReadLine(); }, 10000)) << "Xvfb named no display";
        const QByteArray number = xserver.readLine().trimmed();
        ASSERT_FALSE(number.isEmpty());
        // Set in the test's own environment, from which the processes started later inherit it;
        // startZoq() copies that environment too. It must happen before the first of them starts.
        qputenv("DISPLAY", ":" + number);
    }

    QString home() const { return m_home.path(); }
    QString workspace() const { return home() + QStringLiteral("/.zoq/openclaw-data/workspace"); }
    // startZoq() hands this path to the app, and trace() reads it back.
    QString tracePath() const { return m_runtime.path() + QStringLiteral("/widgets.json"); }
    Trace trace() const { return readTrace(tracePath()); }
    // Opens the app's file by its path, under the XDG_CONFIG_HOME that startZoq() sets, so the
    // settings of the user running the tests are not involved. QSettings can't be copied;
    // returning it works because the object is built directly in the caller's place.
    QSettings settings() const { return QSettings(home() + QStringLiteral("/.config/ZOQ/ZOQ.conf"), QSettings::IniFormat); }

    // An app folder laid out like the build tree (bin/zoq, openclaw/openclaw.mjs, node/bin/node):
    // the tests' stand-in gateway, with the real gateway's workspace templates beside it.
    void prepareApp()
    {
        const QString app = m_app.path();
        QDir().mkpath(app + QStringLiteral("/bin"));
        QDir().mkpath(app + QStringLiteral("/openclaw"));
        QDir().mkpath(app + QStringLiteral("/node/bin"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(ZOQ_BINARY_DIR "/bin/zoq"), app + QStringLiteral("/bin/zoq")));
        ASSERT_TRUE(QFile::setPermissions(app + QStringLiteral("/bin/zoq"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        ASSERT_TRUE(QFile::copy(QStringLiteral(ZOQ_SOURCE_DIR "/tests/gateway/fake-gateway.mjs"),
                                app + QStringLiteral("/openclaw/openclaw.mjs")));
        ASSERT_TRUE(copyTree(templates, app + QStringLiteral("/openclaw/docs/reference/templates")));
        ASSERT_TRUE(QFile::link(node, app + QStringLiteral("/node/bin/node")));
        // The port is picked afresh for each run so that gateways of different tests don't meet on
        // one. startZoq() takes OPENCLAW_PORT out of the environment, which leaves this file to
        // name it.
        QFile env(app + QStringLiteral("/bin/.env"));
        ASSERT_TRUE(env.open(QIODevice::WriteOnly));
        env.write("OPENCLAW_PORT=" + QByteArray::number(testsupport::freeLoopbackPort()) + "\n");
    }

    // A daily prompt due since midnight: the dispatcher sends it 4 s after it starts.
    void scheduleDuePrompt()
    {
        ScheduledTask task;
        task.id = QStringLiteral("E2E-TASK");
        task.prompt = QStringLiteral("Say hello");
        // Midnight has passed at whatever hour the test runs, so the task is due without any
        // waiting for the clock.
        task.fireAt = QStringLiteral("00:00");
        task.createdAt = QDateTime::currentDateTimeUtc();
        QDir().mkpath(home() + QStringLiteral("/.zoq"));
        QFile file(home() + QStringLiteral("/.zoq/scheduled_tasks.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Written with the app's own encoder, so the file follows the format of the model instead
        // of a copy of it kept here.
        file.write(ScheduledTaskStore::encode({task}));
    }

    // Starts the app with its home, configuration, data and runtime folders inside temporary ones,
    // and returns once the trace names the wizard's screen. prepareApp() must have run, as the
    // binary is started from its folder.
    void startZoq()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // No account backend: the first run must reach the chat without one.
        for (const char *key : {"SUPABASE_URL", "SUPABASE_ANON_KEY", "WEB_URL", "MATON_API_KEY", "OPENCLAW_PORT"})
            env.remove(QString::fromLatin1(key));
        env.insert(QStringLiteral("HOME"), home());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home() + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home() + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        // No session bus: the test keyring shared by the other tests stays untouched.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + m_runtime.path() + QStringLiteral("/no-bus"));
        // Pins Qt to X11: xdotool and scrot work on the X server, so a window on another platform
        // would be out of their reach.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("ZOQ_TRACE_WIDGETS"), tracePath());
        env.insert(QStringLiteral("ZOQ_TRACE_LIFECYCLE"), QStringLiteral("1"));
        env.insert(QStringLiteral("FAKE_RECORD"), home() + QStringLiteral("/gateway-runs"));
        zoq.setProcessEnvironment(env);
        // Errors and normal output arrive in one stream, so the readAll() in the failure messages
        // shows both.
        zoq.setProcessChannelMode(QProcess::MergedChannels);
        zoq.start(m_app.path() + QStringLiteral("/bin/zoq"), {});
        ASSERT_TRUE(zoq.waitForStarted(10000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return trace().screen == QLatin1String("onboarding"); }, 30000))
            << "the wizard never showed: " << zoq.readAll().constData();
    }

    // Waits for the wizard's page `n`, saves its picture as step-<n>-<name>.
    bool atStep(int n, const QString &name)
    {
        // Looks for exactly page n, so a wizard that jumps past it fails here as well as one that
        // stays behind. The failure names the page that is on screen, and the picture shows it.
        if (!QTest::qWaitFor([&] { return trace().step() == n; }, 10000)) {
            screenshot(QStringLiteral("stuck-before-step-%1").arg(n));
            ADD_FAILURE() << "step " << n << " did not come; step " << trace().step() << " on screen";
            return false;
        }
        screenshot(QStringLiteral("step-%1-%2").arg(n).arg(name));
        return true;
    }

    // Scrolls the wizard's page with the wheel until the widget is wholly in view.
    bool reveal(const QString &name)
    {
        // At most 30 notches with 150 ms after each, so about 4.5 s plus the time xdotool takes. A
        // widget not yet in the trace counts as not whole, so the same loop also waits for one
        // that appears late.
        for (int notch = 0; notch < 30; ++notch) {
            const Trace now = trace();
            if (now.entry(name).value(QStringLiteral("whole")).toBool())
                return true;
            // The wheel turns over the middle of the panel. Button 5 scrolls down and nothing here
            // scrolls up, so a page's widgets have to be used from top to bottom.
            const QPoint c = now.panel.center();
            runForOutput(xdotool, {QStringLiteral("mousemove"), QString::number(c.x()), QString::number(c.y()), QStringLiteral("click"),
                          QStringLiteral("5")});
            // Gives the app time to scroll and write its trace before the next look.
            QTest::qWait(150);
        }
        ADD_FAILURE() << name.toStdString() << " never came into view";
        return false;
    }

    // A failed assertion returns from this method alone; the caller goes on and meets the missing
    // effect at its next check.
    void click(const QString &name)
    {
        ASSERT_TRUE(reveal(name));
        // The position is read after reveal(), because scrolling moves the widget. A widget at
        // 100,200 of size 80x40 is clicked at 139,219.
        const QPoint c = trace().rect(name).center();
        runForOutput(xdotool, {QStringLiteral("mousemove"), QString::number(c.x()), QString::number(c.y()), QStringLiteral("click"),
                      QStringLiteral("1")});
    }
    // Clicks into a field and types once the app says the field has the keyboard. xdotool maps a
    // character missing from the keyboard map (an emoji) just before it types it and puts the map
    // back after the delay, and the app may see the key before the new map or read it after the
    // old one is back: typed slowly, and again, over the field's text, until it arrives.
    void fill(const QString &name, const QString &text)
    {
        click(name);
        // Keys typed before the field has the focus would go to another widget, so typing waits
        // for it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return trace().focused(name); }, 3000)) << name.toStdString() << " took no focus";
        // Tests the UTF-16 units, not whole characters: "Ada" is below 0x80 throughout and gets
        // the 15 ms delay, while an emoji such as U+1F680 is two surrogates, both far above, and
        // gets 250 ms.
        const bool mapped = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
        const QString delay = mapped ? QStringLiteral("15") : QStringLiteral("250");
        // Up to three tries, each given 1.5 s to show up. From the second on, ctrl+a selects what
        // arrived before, so the new text replaces it instead of being added to it.
        for (int attempt = 0; attempt < 3; ++attempt) {
            if (attempt > 0)
                runForOutput(xdotool, {QStringLiteral("key"), QStringLiteral("ctrl+a")});
            runForOutput(xdotool, {QStringLiteral("type"), QStringLiteral("--delay"), delay, text});
            // An exact comparison, spaces at the ends included, so the field has to show what was
            // typed before anything trims it.
            if (QTest::qWaitFor([&] { return trace().text(name) == text; }, 1500))
                return;
        }
        ADD_FAILURE() << name.toStdString() << " shows \"" << trace().text(name).toStdString() << "\" after typing";
    }

    // The panel as it is now, saved under the build tree.
    void screenshot(const QString &name)
    {
        QTest::qWait(350); // the step change animates for 0.2 s
        const QString full = artifacts + QStringLiteral("/screen.png");
        QProcess grab;
        grab.start(scrot, {QStringLiteral("--overwrite"), full});
        grab.waitForFinished(10000);
        QImage image(full);
        QFile::remove(full);
        // Without a panel in the trace the whole screen is kept, which still helps when the app is
        // not showing anything. A grab that failed leaves a null image, and saving that fails the
        // expectation below.
        const QRect panel = trace().panel;
        if (!image.isNull() && !panel.isEmpty())
            image = image.copy(panel);
        EXPECT_TRUE(image.save(artifacts + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
        shots << name;
    }

    // After the wizard: never the sign-in prompt, the gateway started, the expanded chat shown.
    void expectChatWithGateway()
    {
        const QString runs = home() + QStringLiteral("/gateway-runs");
        // Lists the folder again at each call, so the wait below notices a file that appears
        // later.
        const auto started = [&] { return QDir(runs).entryList({QStringLiteral("*.json")}, QDir::Files); };
        // Once true it stays true, so a sign-in prompt met by either wait is remembered even if
        // the chat has replaced it by the end.
        bool sawLogin = false;
        ASSERT_TRUE(QTest::qWaitFor([&] {
            sawLogin = sawLogin || trace().screen == QLatin1String("loginPrompt");
            return !started().isEmpty();
        }, 30000)) << "the gateway was not started: " << zoq.readAll().constData();
        // The record's file name starts with the gateway's process id: "4711.json" gives 4711. It
        // is stored at once, so TearDown() can end the gateway if a later assertion stops the
        // test.
        gatewayPid = started().first().section(QLatin1Char('.'), 0, 0).toLongLong();
        ASSERT_TRUE(QTest::qWaitFor([&] {
            sawLogin = sawLogin || trace().screen == QLatin1String("loginPrompt");
            return trace().screen == QLatin1String("expanded");
        }, 30000)) << "the chat did not show; screen " << trace().screen.toStdString();
        EXPECT_FALSE(sawLogin) << "no account backend here, yet the sign-in prompt showed";
        EXPECT_EQ(trace().panel.size(), QSize(600, 720));
        EXPECT_TRUE(settings().value(QStringLiteral("zoq_onboarding_completed")).toBool());
        screenshot(QStringLiteral("chat-expanded"));
    }

    // Needs expectChatWithGateway() to have run, for the process id of the gateway.
    void quitCleanly()
    {
        ::kill(static_cast<pid_t>(zoq.processId()), SIGTERM);
        ASSERT_TRUE(zoq.waitForFinished(20000));
        // A process that SIGTERM ends by default is reported as CrashExit, so NormalExit with code
        // 0 means that the app caught the signal and shut itself down.
        EXPECT_EQ(zoq.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(zoq.exitCode(), 0);
        // The app has exited by now, so a gateway still alive would have been left behind by its
        // shutdown.
        EXPECT_FALSE(testsupport::processAlive(gatewayPid)) << "the gateway was left running";
        std::cout << "screenshots in " << artifacts.toStdString() << ": " << shots.join(QStringLiteral(", ")).toStdString() << std::endl;
    }

    // The quick prompts the wizard stored, as label: prompt.
    QStringList storedPrompts()
    {
        // The setting holds JSON text, an array of rows that are arrays themselves: 0 is the
        // emoji, 1 the label, 2 the prompt. The emoji is left out here; the test that types one
        // reads it from the rows itself.
        QStringList out;
        const QJsonArray rows =
            QJsonDocument::fromJson(settings().value(QStringLiteral("zoq_good_morning_prompts")).toByteArray()).array();
        for (const QJsonValue &row : rows)
            out << row[1].toString() + QStringLiteral(": ") + row[2].toString();
        return out;
    }

    QString xdotool, scrot, node, templates, artifacts;
    // Deleted with the fixture. The processes are declared after them and so are destroyed first,
    // before the folders they use.
    QTemporaryDir m_home, m_runtime, m_app;
    QProcess xserver, zoq;
    // 0 until expectChatWithGateway() has found the gateway's record.
    qint64 gatewayPid = 0;
    QStringList shots;
};
} // namespace

TEST_F(FirstRun, FromAnEmptyHomeThroughTheWizardToTheChat)
{
    prepareApp();
    // Has to come before startZoq(), so that the task file is there when the app comes up.
    scheduleDuePrompt();
    startZoq();
    EXPECT_EQ(trace().panel.size(), QSize(600, 720)) << "the panel opens expanded";
    EXPECT_TRUE(QDir(home() + QStringLiteral("/gateway-runs")).isEmpty()) << "nothing starts before the wizard ends";

    ASSERT_TRUE(atStep(1, QStringLiteral("welcome")));
    EXPECT_TRUE(trace().focused(QStringLiteral("onboardingPrimary"))) << "the keyboard starts on the start button";
    click(QStringLiteral("onboardingPrimary"));

    ASSERT_TRUE(atStep(2, QStringLiteral("account")));
    EXPECT_FALSE(trace().has(QStringLiteral("onboardingSignIn"))) << "no account backend: nothing to sign in to";
    EXPECT_TRUE(trace().enabled(QStringLiteral("onboardingPrimary")));
    click(QStringLiteral("onboardingPrimary"));

    ASSERT_TRUE(atStep(3, QStringLiteral("personality")));
    click(QStringLiteral("personality_efficient"));
    // The check mark moves to the card picked.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        const Trace now = trace();
        // Both rectangles come from one reading of the trace, so they belong to the same moment.
        // While the check mark is not traced its rectangle is null, contains() is false for that,
        // and the wait goes on.
        return now.rect(QStringLiteral("personality_efficient")).contains(now.rect(QStringLiteral("check")));
    }, 3000));
    screenshot(QStringLiteral("step-3-personality-picked"));
    click(QStringLiteral("onboardingPrimary"));

    ASSERT_TRUE(atStep(4, QStringLiteral("maton")));
    EXPECT_TRUE(trace().focused(QStringLiteral("matonKeyInput")));
    // The spaces around the key are deliberate: the saved connector is compared with the key
    // without them further down.
    fill(QStringLiteral("matonKeyInput"), QStringLiteral("  mk-first-run-key  "));
    // The button's text depends on the field, so its new label shows that the app has taken in the
    // key before it is clicked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return trace().text(QStringLiteral("onboardingPrimary")) == QLatin1String("Save & continue"); },
                                3000));
    screenshot(QStringLiteral("step-4-maton-typed"));
    click(QStringLiteral("onboardingPrimary"));

    ASSERT_TRUE(atStep(5, QStringLiteral("how-to-talk")));
    click(QStringLiteral("onboardingPrimary"));

    ASSERT_TRUE(atStep(6, QStringLiteral("about-you")));
    fill(QStringLiteral("userName"), QStringLiteral("Ada"));
    fill(QStringLiteral("userRole"), QStringLiteral("Engineer"));
    fill(QStringLiteral("userGoal"), QStringLiteral("Plan my week"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return trace().text(QStringLiteral("userGoal")) == QLatin1String("Plan my week"); }, 3000));
    screenshot(QStringLiteral("step-6-about-you-typed"));
    click(QStringLiteral("onboardingPrimary"));

    ASSERT_TRUE(atStep(7, QStringLiteral("quick-prompts")));
    fill(QStringLiteral("newEmoji"), QStringLiteral("\U0001F680"));
    fill(QStringLiteral("newLabel"), QStringLiteral("Standup"));
    fill(QStringLiteral("newPrompt"), QStringLiteral("Summarize my standup notes"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return trace().text(QStringLiteral("newPrompt")) == QLatin1String("Summarize my standup notes"); },
                                3000));
    click(QStringLiteral("addPrompt"));
    // The form empties once the row is added.
    ASSERT_TRUE(QTest::qWaitFor([&] { return trace().text(QStringLiteral("newLabel")).isEmpty(); }, 3000));
    screenshot(QStringLiteral("step-7-quick-prompt-added"));
    click(QStringLiteral("onboardingPrimary"));

    ASSERT_TRUE(atStep(8, QStringLiteral("power-features")));
    // Scrolled into view before the picture, so that the picture shows the finish button; the
    // click after it then finds nothing left to scroll.
    ASSERT_TRUE(reveal(QStringLiteral("onboardingFinish")));
    screenshot(QStringLiteral("step-8-finish"));
    click(QStringLiteral("onboardingFinish"));

    expectChatWithGateway();

    // The dispatcher runs in this first run: the due prompt is sent and marked as fired today.
    const QString tasks = home() + QStringLiteral("/.zoq/scheduled_tasks.json");
    // The 15 s leave room for the dispatcher's 4 s start delay. The file is read anew at each poll
    // until the app has written the date into it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return readFile(tasks).contains("\"lastFiredDate\""); }, 15000))
        << "the scheduled prompt did not fire in the first run";
    screenshot(QStringLiteral("chat-after-scheduled-prompt"));

    // What the steps saved. The personality: the efficient card's words in the "## Vibe" section,
    // the template's other sections kept.
    const QString soul = QString::fromUtf8(readFile(workspace() + QStringLiteral("/SOUL.md")));
    // The heading and the first words are looked up as one string, so the text must stand directly
    // under "## Vibe" and not just somewhere in the file.
    const qsizetype vibe = soul.indexOf(QStringLiteral("## Vibe\n\nDirect, concise, and action-oriented."));
    EXPECT_GE(vibe, 0) << soul.toStdString();
    EXPECT_FALSE(soul.contains(QStringLiteral("Not a corporate drone"))) << "the template's vibe is still there";
    // The search starts at the vibe section, so a Continuity heading ahead of it doesn't count. If
    // either text is missing the result is -1, which is not greater than `vibe`, and the check
    // fails.
    EXPECT_GT(soul.indexOf(QStringLiteral("\n## Continuity"), vibe), vibe) << "the section after the vibe went missing";
    EXPECT_EQ(settings().value(QStringLiteral("zoq_personality")).toString(), QStringLiteral("efficient"));

    // Compares the end of the file, so the block must be the last thing in it, with the three
    // answers in this order and nothing after them.
    EXPECT_TRUE(readFile(workspace() + QStringLiteral("/USER.md"))
                    .endsWith("\n## About\n- Name: Ada\n- Role: Engineer\n- Primary use: Plan my week\n"))
        << readFile(workspace() + QStringLiteral("/USER.md")).constData();

    // The key, trimmed, as the Maton connector.
    const QJsonArray connectors = QJsonDocument::fromJson(readFile(home() + QStringLiteral("/.zoq/connectors.json")))
                                      .object()
                                      .value(QStringLiteral("connectors"))
                                      .toArray();
    // Fatal, because the lines below index the first connector; exactly one also shows that the
    // key was not saved twice.
    ASSERT_EQ(connectors.size(), 1) << readFile(home() + QStringLiteral("/.zoq/connectors.json")).constData();
    EXPECT_EQ(connectors[0][QStringLiteral("connectorType")].toString(), QStringLiteral("maton_key"));
    EXPECT_EQ(connectors[0][QStringLiteral("config")][QStringLiteral("api_key")].toString(), QStringLiteral("mk-first-run-key"));

    // The wizard's five defaults and the one added.
    const QStringList prompts = storedPrompts();
    // Fatal for the same reason: first() and last() need a list that is not empty.
    ASSERT_EQ(prompts.size(), 6) << prompts.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(prompts.first().startsWith(QStringLiteral("Morning briefing: ")));
    // The added prompt comes last, so it was put after the defaults and replaced none of them.
    EXPECT_EQ(prompts.last(), QStringLiteral("Standup: Summarize my standup notes"));
    const QJsonArray rows =
        QJsonDocument::fromJson(settings().value(QStringLiteral("zoq_good_morning_prompts")).toByteArray()).array();
    // Compared through the stored row, as storedPrompts() leaves the emoji out.
    EXPECT_EQ(rows.last()[0].toString(), QStringLiteral("\U0001F680")) << "the emoji typed";

    quitCleanly();
}

// Skip on every step that has one still ends in the chat, with nothing of the answers written.
TEST_F(FirstRun, SkippingEveryStepAlsoEndsInTheChat)
{
    prepareApp();
    startZoq();
    ASSERT_TRUE(atStep(1, QStringLiteral("welcome")));
    click(QStringLiteral("onboardingPrimary"));
    // Pages 2 to 7 are left by their skip button; the first has its start button and the eighth
    // its finish button, so those two are handled outside the loop.
    for (int n = 2; n <= 7; ++n) {
        ASSERT_TRUE(atStep(n, QStringLiteral("skip")));
        click(QStringLiteral("onboardingSkip"));
    }
    ASSERT_TRUE(atStep(8, QStringLiteral("power-features")));
    click(QStringLiteral("onboardingFinish"));

    expectChatWithGateway();
    // readFile() gives empty bytes for a missing file, so this holds whether the app wrote no
    // connector file at all or wrote one without the key.
    EXPECT_FALSE(readFile(home() + QStringLiteral("/.zoq/connectors.json")).contains("maton_key"));
    EXPECT_FALSE(readFile(workspace() + QStringLiteral("/USER.md")).contains("## About"));
    // Asks whether the setting exists, not what it holds, so an empty value stored by a skipped
    // step would fail too.
    EXPECT_FALSE(settings().contains(QStringLiteral("zoq_personality")));
    // Five here against six in the other test: the difference is the prompt that was added there
    // by hand.
    EXPECT_EQ(storedPrompts().size(), 5) << "the finish stores the wizard's five quick prompts";
    quitCleanly();
}
