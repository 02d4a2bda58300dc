// A newcomer's first run: the real zoq from an empty home, no account backend, the tests' stand-in
// gateway; every wizard step is driven with pointer clicks and typed keys, and the run ends in the
// expanded chat with the gateway started and the scheduled prompts firing.
#include "models/ScheduledTask.h"
#include "support/GatewayTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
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

#include <csignal>
#include <iostream>

namespace {
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// What the app reports of itself through ZOQ_TRACE_WIDGETS.
struct Trace
{
    QString screen;
    QRect panel;
    QJsonObject widgets;

    bool has(const QString &name) const { return widgets.contains(name); }
    QRect rect(const QString &name) const
    {
        const QJsonObject w = widgets.value(name).toObject();
        return QRect(w.value(QStringLiteral("x")).toInt(), w.value(QStringLiteral("y")).toInt(),
                     w.value(QStringLiteral("w")).toInt(), w.value(QStringLiteral("h")).toInt());
    }
    bool enabled(const QString &name) const { return widgets.value(name).toObject().value(QStringLiteral("enabled")).toBool(); }
    bool focused(const QString &name) const { return widgets.value(name).toObject().value(QStringLiteral("focus")).toBool(); }
    // What tells one step from the next: the named widgets on screen and their texts.
    QByteArray signature() const { return QJsonDocument(widgets).toJson(QJsonDocument::Compact) + screen.toUtf8(); }
};

Trace readTrace(const QString &path)
{
    QFile file(path);
    Trace trace;
    if (!file.open(QIODevice::ReadOnly))
        return trace;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    trace.screen = root.value(QStringLiteral("screen")).toString();
    const QJsonObject panel = root.value(QStringLiteral("panel")).toObject();
    trace.panel = QRect(panel.value(QStringLiteral("x")).toInt(), panel.value(QStringLiteral("y")).toInt(),
                        panel.value(QStringLiteral("w")).toInt(), panel.value(QStringLiteral("h")).toInt());
    trace.widgets = root.value(QStringLiteral("widgets")).toObject();
    return trace;
}

class FirstRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs the X server of scripts/test";
        xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        scrot = QStandardPaths::findExecutable(QStringLiteral("scrot"));
        ASSERT_FALSE(xdotool.isEmpty()) << "xdotool comes from scripts/deps/shell.test.apt";
        ASSERT_FALSE(scrot.isEmpty()) << "scrot comes from scripts/deps/shell.test.apt";
        node = QStringLiteral(ZOQ_BINARY_DIR "/node/bin/node");
        ASSERT_TRUE(QFileInfo(node).isFile()) << "no Node.js in the build tree; run scripts/setup";
        artifacts = QStringLiteral(ZOQ_BINARY_DIR "/artifacts/first-run");
        QDir(artifacts).removeRecursively();
        QDir().mkpath(artifacts);
    }
    void TearDown() override
    {
        if (zoq.state() != QProcess::NotRunning) {
            zoq.kill();
            zoq.waitForFinished(5000);
        }
        if (gatewayPid > 0 && testsupport::processAlive(gatewayPid))
            ::kill(static_cast<pid_t>(gatewayPid), SIGKILL);
    }

    QString home() const { return m_home.path(); }
    QString tracePath() const { return m_runtime.path() + QStringLiteral("/widgets.json"); }
    Trace trace() const { return readTrace(tracePath()); }

    // An app folder laid out like the build tree (bin/zoq, openclaw/openclaw.mjs, node/bin/node)
    // with the tests' stand-in gateway.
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
        ASSERT_TRUE(QFile::link(node, app + QStringLiteral("/node/bin/node")));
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
        task.fireAt = QStringLiteral("00:00");
        task.createdAt = QDateTime::currentDateTimeUtc();
        QDir().mkpath(home() + QStringLiteral("/.zoq"));
        QFile file(home() + QStringLiteral("/.zoq/scheduled_tasks.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(ScheduledTaskStore::encode({task}));
    }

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
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("ZOQ_TRACE_WIDGETS"), tracePath());
        env.insert(QStringLiteral("ZOQ_TRACE_LIFECYCLE"), QStringLiteral("1"));
        env.insert(QStringLiteral("FAKE_RECORD"), home() + QStringLiteral("/gateway-runs"));
        zoq.setProcessEnvironment(env);
        zoq.setProcessChannelMode(QProcess::MergedChannels);
        zoq.start(m_app.path() + QStringLiteral("/bin/zoq"), {});
        ASSERT_TRUE(zoq.waitForStarted(10000));
    }

    void click(const QRect &r)
    {
        const QPoint c = r.center();
        run(xdotool, {QStringLiteral("mousemove"), QString::number(c.x()), QString::number(c.y()), QStringLiteral("click"),
                      QStringLiteral("1")});
    }
    void clickWidget(const QString &name)
    {
        click(trace().rect(name));
        // The field or button has taken the press once the app says so (or a moment has passed).
        (void)QTest::qWaitFor([&] { return trace().focused(name); }, 1500);
    }
    void type(const QString &text)
    {
        run(xdotool, {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("15"), text});
    }
    void key(const QString &name) { run(xdotool, {QStringLiteral("key"), name}); }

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
        const QRect panel = trace().panel;
        if (!image.isNull() && !panel.isEmpty())
            image = image.copy(panel);
        EXPECT_TRUE(image.save(artifacts + QLatin1Char('/') + name + QStringLiteral(".png"))) << name.toStdString();
        shots << name;
    }

    // Waits until what the app shows differs from `before`.
    bool waitForChange(const QByteArray &before, int timeoutMs = 8000)
    {
        return QTest::qWaitFor([&] { return trace().signature() != before; }, timeoutMs);
    }

    QString xdotool, scrot, node, artifacts;
    QTemporaryDir m_home, m_runtime, m_app;
    QProcess zoq;
    qint64 gatewayPid = 0;
    QStringList shots;
    QStringList driven;
};
} // namespace

TEST_F(FirstRun, FromAnEmptyHomeThroughTheWizardToTheChat)
{
    prepareApp();
    scheduleDuePrompt();
    startZoq();

    ASSERT_TRUE(QTest::qWaitFor([&] { return trace().screen == QLatin1String("onboarding"); }, 30000))
        << "the wizard never showed: " << zoq.readAll().constData();
    const Trace first = trace();
    EXPECT_EQ(first.panel.size(), QSize(600, 720)) << "the panel opens expanded";
    EXPECT_TRUE(QDir(home() + QStringLiteral("/gateway-runs")).isEmpty()) << "nothing starts before the wizard ends";

    // One action per step, told apart by the widgets on screen; the wizard has eight steps.
    for (int step = 1; step <= 12 && trace().screen == QLatin1String("onboarding"); ++step) {
        const Trace now = trace();
        const QByteArray before = now.signature();
        const QString label = QStringLiteral("onboarding-%1").arg(step, 2, 10, QLatin1Char('0'));
        if (now.has(QStringLiteral("matonKeyInput"))) {
            clickWidget(QStringLiteral("matonKeyInput"));
            type(QStringLiteral("  mk-first-run-key  "));
            screenshot(label + QStringLiteral("-maton"));
            key(QStringLiteral("Return")); // the primary button is the default
            driven << QStringLiteral("maton");
        } else if (now.has(QStringLiteral("userName"))) {
            clickWidget(QStringLiteral("userName"));
            type(QStringLiteral("Ada"));
            key(QStringLiteral("Tab"));
            type(QStringLiteral("Engineer"));
            key(QStringLiteral("Tab"));
            type(QStringLiteral("Plan my week"));
            screenshot(label + QStringLiteral("-about-you"));
            key(QStringLiteral("Return"));
            driven << QStringLiteral("profile");
        } else if (now.has(QStringLiteral("newLabel"))) {
            clickWidget(QStringLiteral("newEmoji"));
            type(QStringLiteral("*"));
            key(QStringLiteral("Tab"));
            type(QStringLiteral("Standup"));
            key(QStringLiteral("Tab"));
            type(QStringLiteral("Summarize my standup notes"));
            // The add button, whatever its name, comes right after the prompt field.
            key(QStringLiteral("Tab"));
            key(QStringLiteral("space"));
            screenshot(label + QStringLiteral("-quick-prompts"));
            clickWidget(QStringLiteral("onboardingPrimary"));
            driven << QStringLiteral("prompts");
        } else if (now.has(QStringLiteral("onboardingFinish"))) {
            screenshot(label + QStringLiteral("-finish"));
            clickWidget(QStringLiteral("onboardingFinish"));
            driven << QStringLiteral("finish");
        } else if (now.has(QStringLiteral("onboardingPrimary")) && now.enabled(QStringLiteral("onboardingPrimary"))) {
            screenshot(label);
            clickWidget(QStringLiteral("onboardingPrimary"));
            driven << QStringLiteral("primary");
        } else if (now.has(QStringLiteral("onboardingSkip"))) {
            screenshot(label);
            clickWidget(QStringLiteral("onboardingSkip"));
            driven << QStringLiteral("skip");
        } else {
            screenshot(label + QStringLiteral("-stuck"));
            FAIL() << "no wizard control on screen at step " << step << ": " << before.constData();
        }
        ASSERT_TRUE(waitForChange(before)) << "step " << step << " did not move: " << before.constData();
    }
    ASSERT_NE(trace().screen, QStringLiteral("onboarding")) << "the wizard did not finish";
    std::cout << "wizard driven: " << driven.join(QLatin1Char(' ')).toStdString() << std::endl;

    // No account backend here: straight to the gateway start-up, never the sign-in prompt.
    EXPECT_NE(trace().screen, QStringLiteral("loginPrompt"));
    const QString runs = home() + QStringLiteral("/gateway-runs");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QDir(runs).entryList({QStringLiteral("*.json")}, QDir::Files).isEmpty(); }, 30000))
        << "the gateway was not started: " << zoq.readAll().constData();
    gatewayPid = QDir(runs).entryList({QStringLiteral("*.json")}, QDir::Files).first().section(QLatin1Char('.'), 0, 0).toLongLong();
    ASSERT_TRUE(QTest::qWaitFor([&] { return trace().screen == QLatin1String("expanded"); }, 30000))
        << "the chat did not show; screen " << trace().screen.toStdString();
    EXPECT_EQ(trace().panel.size(), QSize(600, 720));
    screenshot(QStringLiteral("chat-expanded"));

    QSettings settings(home() + QStringLiteral("/.config/ZOQ/ZOQ.conf"), QSettings::IniFormat);
    EXPECT_TRUE(settings.value(QStringLiteral("zoq_onboarding_completed")).toBool());

    // The dispatcher runs in this first run: the due prompt is sent and marked as fired today.
    const QString tasks = home() + QStringLiteral("/.zoq/scheduled_tasks.json");
    const bool fired = QTest::qWaitFor([&] {
        QFile file(tasks);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("\"lastFiredDate\"");
    }, 15000);
    EXPECT_TRUE(fired) << "the scheduled prompt did not fire in the first run";
    screenshot(QStringLiteral("chat-after-scheduled-prompt"));

    // What the steps saved, where the real steps were there to drive.
    if (driven.contains(QStringLiteral("maton"))) {
        QFile connectors(home() + QStringLiteral("/.zoq/connectors.json"));
        ASSERT_TRUE(connectors.open(QIODevice::ReadOnly));
        const QByteArray json = connectors.readAll();
        EXPECT_TRUE(json.contains("\"mk-first-run-key\"")) << json.constData();
    }
    if (driven.contains(QStringLiteral("profile"))) {
        QFile user(home() + QStringLiteral("/.zoq/openclaw-data/workspace/USER.md"));
        ASSERT_TRUE(user.open(QIODevice::ReadOnly));
        const QByteArray text = user.readAll();
        for (const char *typed : {"Ada", "Engineer", "Plan my week"})
            EXPECT_TRUE(text.contains(typed)) << typed << " missing from USER.md:\n" << text.constData();
    }

    ::kill(static_cast<pid_t>(zoq.processId()), SIGTERM);
    ASSERT_TRUE(zoq.waitForFinished(20000));
    EXPECT_EQ(zoq.exitCode(), 0);
    EXPECT_FALSE(testsupport::processAlive(gatewayPid)) << "the gateway was left running";
    std::cout << "screenshots in " << artifacts.toStdString() << ": " << shots.join(QStringLiteral(", ")).toStdString() << std::endl;
}
