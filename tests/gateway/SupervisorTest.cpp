/*
 * Drives the service against the fake gateway and checks how it launches, restarts, stops and
 * treats a port that is already held. A test sets FAKE_ variables, which the gateway inherits at
 * launch, then calls start() and compares three things: the status texts, the launches found by
 * runs(), and whether given pids are alive. Most waiting goes through waitUntil(), which polls a
 * condition up to a limit in milliseconds. The time scale is lowered where a test would otherwise
 * sit through real restart delays or the health timeout. Crashes of the app itself are tested by
 * running this same executable again as a child process.
 */
#include "GatewayFixture.h"

#include "platform/Processes.h"
#include "utilities/Clock.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QTcpServer>
#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>

#include <signal.h>
#include <unistd.h>

using namespace testsupport;

namespace {

// Tests that need a gateway which can really run. The list of statuses grows with every change
// signal, so a test that cares about one phase clears it first.
class Supervisor : public GatewayFixture
{
protected:
    void SetUp() override
    {
        GatewayFixture::SetUp();
        // A fatal failure in SetUp() keeps the test body from running, so without Node.js a test
        // fails here and not in a confusing later check.
        ASSERT_TRUE(installNode());
        QObject::connect(&service, &OpenClawService::statusMessageChanged, &service, [this] { statuses.append(service.statusMessage()); });
    }
    // Asks the fake gateway to exit with the code.
    void askToExit(int code)
    {
        // Declared before the reply so that it is destroyed after it. The reply's result is not
        // looked at: the gateway may exit before it answers, and a reply that ends in an error is
        // finished too.
        QNetworkAccessManager manager;
        std::unique_ptr<QNetworkReply> reply(
            manager.get(QNetworkRequest(QUrl(service.baseURL() + QStringLiteral("/exit?code=%1").arg(code)))));
        waitUntil([&] { return reply->isFinished(); }, 5000);
    }
    // The gateway launched first, its child and its grandchild (FAKE_CHILD=2), once all are up.
    QList<qint64> gatewayTree()
    {
        // Stays empty if the wait runs out, so callers check for a size of 3 before they index
        // into it.
        QList<qint64> tree;
        waitUntil([&] {
            const QList<QJsonObject> launched = runs();
            const QStringList grand = QDir(record).entryList({QStringLiteral("*.grandchild")}, QDir::Files);
            if (launched.isEmpty() || grand.isEmpty())
                return false;
            QFile f(record + QLatin1Char('/') + grand.first());
            if (!f.open(QIODevice::ReadOnly))
                return false;
            // The file can exist before its text has been written. Empty text converts to 0, which
            // sends the wait round again.
            const qint64 grandchild = f.readAll().trimmed().toLongLong();
            if (grandchild <= 0)
                return false;
            // The gateway's pid is the file name up to the first dot: 4321.grandchild gives 4321.
            // The order is gateway, child, grandchild.
            tree = {grand.first().section(QLatin1Char('.'), 0, 0).toLongLong(),
                    launched.first().value(QStringLiteral("childPid")).toInteger(), grandchild};
            return true;
        }, 10000);
        return tree;
    }
    QStringList statuses;
};

// Kills what a failed test leaves behind.
void reap(const QList<qint64> &pids)
{
    // Pids that have already ended are passed over, so after a passing test this has nothing to
    // kill.
    for (qint64 pid : pids)
        if (processAlive(pid))
            ::kill(pid_t(pid), SIGKILL);
}

// A UUID without braces, in upper case; the anchors refuse anything before or after it.
const QRegularExpression tokenForm(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));

TEST_F(Supervisor, StartsWithCommandLineAndEnvironment)
{
    // Variables the gateway would read as a provider, search tool or channel to set up.
    const QList<QByteArray> leftOut = {"FIREWORKS_API_KEY", "MATTERMOST_URL", "HF_TOKEN", "RUNWAYML_API_SECRET",
                                       "OPENCLAW_PROFILE", "SOME_ACCESS_KEY", "GROQ_API_ORIGIN"};
    // Set in the test's own environment before the start, since that is what a launched process
    // would inherit by default.
    for (const QByteArray &name : leftOut)
        qputenv(name.constData(), "x");
    // Shows that the environment is filtered by name and not simply emptied: this one has to
    // arrive.
    qputenv("ZOQ_TEST_PLAIN", "kept");
    qputenv("FAKE_LISTEN_MS", "1200");
    // Even with this status set, the start is expected to end in Running.
    qputenv("FAKE_STATUS", "404");
    start();
    ASSERT_TRUE(service.isRunning()) << service.statusMessage().toStdString();
    // The whole list is compared, so a repeated or additional status fails as well as a missing
    // one.
    EXPECT_EQ(statuses, (QStringList{QStringLiteral("Preparing..."), QStringLiteral("Waking up ZOQ..."), QStringLiteral("Running")}));
    EXPECT_EQ(service.port(), port);
    EXPECT_TRUE(tokenForm.match(service.token()).hasMatch()) << service.token().toStdString();

    const QList<QJsonObject> launched = runs();
    ASSERT_EQ(launched.size(), 1);
    QStringList argv;
    for (const QJsonValue &v : launched.first().value(QStringLiteral("argv")).toArray())
        argv.append(v.toString());
    const QString script = app + QStringLiteral("/openclaw/openclaw.mjs");
    EXPECT_EQ(argv, (QStringList{script, QStringLiteral("gateway"), QStringLiteral("run"), QStringLiteral("--port"),
                                 QString::number(port), QStringLiteral("--bind"), QStringLiteral("loopback"), QStringLiteral("--auth"),
                                 QStringLiteral("token")}));
    // Other users can usually read a process's arguments on Linux, so the token travels in the
    // environment and the configuration file instead.
    EXPECT_FALSE(argv.join(QLatin1Char(' ')).contains(service.token())) << "token on the command line";

    const QJsonObject env = launched.first().value(QStringLiteral("env")).toObject();
    const QString data = OpenClawService::dataDir();
    // The set-up's Node.js folder has to come before the system folders, or a lookup of node could
    // find another one first. What follows the prefix is left open.
    EXPECT_TRUE(env.value(QStringLiteral("PATH")).toString().startsWith(app + QStringLiteral("/node/bin:/usr/local/bin:")));
    EXPECT_EQ(env.value(QStringLiteral("HOME")).toString(), home->path());
    EXPECT_EQ(env.value(QStringLiteral("OPENCLAW_CONFIG_PATH")).toString(), data + QStringLiteral("/openclaw.json"));
    EXPECT_EQ(env.value(QStringLiteral("OPENCLAW_GATEWAY_TOKEN")).toString(), service.token());
    EXPECT_EQ(env.value(QStringLiteral("OPENCLAW_BUNDLED_SKILLS_DIR")).toString(), app + QStringLiteral("/openclaw/skills"));
    EXPECT_EQ(env.value(QStringLiteral("OPENCLAW_STATE_DIR")).toString(), data + QStringLiteral("/state"));
    EXPECT_EQ(env.value(QStringLiteral("OPENCLAW_NO_RESPAWN")).toString(), QStringLiteral("1"));
    QStringList names;
    for (const QJsonValue &v : launched.first().value(QStringLiteral("envNames")).toArray())
        names.append(v.toString());
    for (const QByteArray &name : leftOut) {
        EXPECT_FALSE(names.contains(QString::fromLatin1(name))) << name.constData();
        // Removed again so that later tests in this process do not inherit it.
        qunsetenv(name.constData());
    }
    EXPECT_TRUE(names.contains(QStringLiteral("ZOQ_TEST_PLAIN")));
    qunsetenv("ZOQ_TEST_PLAIN");

    // The configuration carries this run's port and token.
    QFile file(data + QStringLiteral("/openclaw.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject gateway = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("gateway")).toObject();
    EXPECT_EQ(gateway.value(QStringLiteral("port")).toInt(), port);
    EXPECT_EQ(gateway.value(QStringLiteral("auth")).toObject().value(QStringLiteral("token")).toString(), service.token());

    // Already running: nothing changes.
    statuses.clear();
    start();
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_EQ(runs().size(), 1);
}

TEST_F(Supervisor, SecondStartDuringAStartLaunchesNothing)
{
    qputenv("FAKE_LISTEN_MS", "800");
    // A QCoro task runs up to its first suspension as soon as it is called, so this start is
    // already under way when the next line calls start() again.
    auto first = service.start();
    auto second = service.start();
    // The second call returns with the first, once the gateway answers.
    QCoro::waitFor(second);
    EXPECT_TRUE(service.isRunning());
    QCoro::waitFor(first);
    EXPECT_EQ(runs().size(), 1);

    // A call during a start that stop() cancels returns with it.
    service.stop();
    // Both calls are pending when stop() runs. The waits below would hang if a cancelled start
    // never finished, and the final status shows that neither of them wrote over Stopped.
    auto third = service.start();
    auto fourth = service.start();
    service.stop();
    QCoro::waitFor(fourth);
    QCoro::waitFor(third);
    EXPECT_EQ(service.statusMessage(), QStringLiteral("Stopped"));
}

TEST_F(Supervisor, ExitRestartsWithSamePortAndToken)
{
    // Cuts the service's waits to a tenth, so a 2 s restart delay takes about 0.2 s. The status
    // text still gives the unscaled seconds.
    OpenClawService::setTimeScaleForTesting(0.1);
    start();
    ASSERT_TRUE(service.isRunning());
    const QString token = service.token();
    statuses.clear();
    askToExit(0);
    // Both conditions are needed: the second launch is recorded before its gateway answers, and
    // isRunning() may still be true for the old gateway just after it exits.
    ASSERT_TRUE(waitUntil([&] { return runs().size() == 2 && service.isRunning(); }, 10000)) << service.statusMessage().toStdString();
    // An exit with code 0 counts as unexpected too. value(0) gives an empty string if no status
    // came, where first() would not be allowed.
    EXPECT_EQ(statuses.value(0), QStringLiteral("Restarting in 2s (1/3)..."));
    EXPECT_EQ(service.token(), token);
    EXPECT_EQ(service.port(), port);
    // Read from the second launch's own environment, so the token is checked at the gateway's end
    // and not just in the service.
    EXPECT_EQ(runs().last().value(QStringLiteral("env")).toObject().value(QStringLiteral("OPENCLAW_GATEWAY_TOKEN")).toString(), token);

    // The healthy start reset the count: the next exit is the first again.
    statuses.clear();
    askToExit(1);
    ASSERT_TRUE(waitUntil([&] { return !statuses.isEmpty(); }, 5000));
    EXPECT_EQ(statuses.first(), QStringLiteral("Restarting in 2s (1/3)..."));
}

TEST_F(Supervisor, ThreeRestartsThenCrashText)
{
    OpenClawService::setTimeScaleForTesting(0.1);
    // Every launch dies by a signal during its health wait.
    qputenv("FAKE_LISTEN_MS", "-1");
    qputenv("FAKE_EXIT_MS", "300");
    qputenv("FAKE_EXIT_CODE", "SIGKILL");
    start();
    // For a death by signal the text gives the signal's number: SIGKILL is 9.
    const QString crashed = QStringLiteral("Gateway crashed (code 9). Tap restart in Settings.");
    ASSERT_TRUE(waitUntil([&] { return service.statusMessage() == crashed; }, 20000)) << service.statusMessage().toStdString();
    QTest::qWait(500);
    // The first launch and three restarts make four.
    EXPECT_EQ(runs().size(), 4);
    QStringList restarts;
    for (const QString &s : statuses) {
        // Leaves out the progress texts that come between restarts. Failed is kept so that a start
        // reporting failure on its own would break the comparison below.
        if (s.startsWith(QStringLiteral("Restarting")) || s.startsWith(QStringLiteral("Gateway crashed")) || s.startsWith(QStringLiteral("Failed")))
            restarts.append(s);
    }
    // The delay grows by 2 s with the attempt: 2, 4, then 6, and the fourth death gives the crash
    // text.
    EXPECT_EQ(restarts, (QStringList{QStringLiteral("Restarting in 2s (1/3)..."), QStringLiteral("Restarting in 4s (2/3)..."),
                                     QStringLiteral("Restarting in 6s (3/3)..."), crashed}));
    EXPECT_FALSE(service.isRunning());

    // The retry starts afresh with a full set of restarts.
    qunsetenv("FAKE_EXIT_MS");
    qunsetenv("FAKE_LISTEN_MS");
    QCoro::waitFor(service.restart());
    EXPECT_TRUE(service.isRunning());
    statuses.clear();
    askToExit(3);
    ASSERT_TRUE(waitUntil([&] { return !statuses.isEmpty(); }, 5000));
    EXPECT_EQ(statuses.first(), QStringLiteral("Restarting in 2s (1/3)..."));
}

TEST_F(Supervisor, StopEndsTheWholeTreeAndNothingRestarts)
{
    OpenClawService::setTimeScaleForTesting(0.1);
    // With SIGTERM ignored, a stop that went no further than that signal would leave processes
    // behind.
    qputenv("FAKE_IGNORE_TERM", "1");
    qputenv("FAKE_CHILD", "2");
    start();
    ASSERT_TRUE(service.isRunning());
    // Taken while the gateway runs, because a stop sets gatewayPid() back to 0.
    const qint64 gateway = service.gatewayPid();
    const QList<qint64> tree = gatewayTree();
    ASSERT_EQ(tree.size(), 3);
    // gatewayTree() has already waited for both processes to be up. The gateway itself is not
    // among its descendants, and the child comes before the grandchild.
    EXPECT_EQ(OpenClawService::descendants(qint32(gateway)), (QList<qint32>{qint32(tree[1]), qint32(tree[2])}));

    service.stop();
    // Checked without waiting, so stop() has to return with the processes already gone.
    for (qint64 pid : tree)
        EXPECT_FALSE(processAlive(pid)) << pid;
    EXPECT_FALSE(service.isRunning());
    EXPECT_EQ(service.statusMessage(), QStringLiteral("Stopped"));
    // Longer than the first restart delay at this scale, 2 s x 0.1 = 0.2 s, so a restart that
    // stop() failed to prevent would show.
    QTest::qWait(600);
    EXPECT_EQ(service.statusMessage(), QStringLiteral("Stopped"));
    EXPECT_EQ(runs().size(), 1);

    // Stopping again finds nothing and says the same.
    service.stop();
    EXPECT_EQ(service.statusMessage(), QStringLiteral("Stopped"));
}

TEST_F(Supervisor, StopCancelsAPendingRestart)
{
    // The 2 s delay becomes about 0.4 s: long enough for stop() to land inside it, and well under
    // the 1.5 s waited afterwards.
    OpenClawService::setTimeScaleForTesting(0.2);
    start();
    ASSERT_TRUE(service.isRunning());
    askToExit(0);
    ASSERT_TRUE(waitUntil([&] { return service.statusMessage().startsWith(QStringLiteral("Restarting")); }, 5000));
    service.stop();
    QTest::qWait(1500);
    EXPECT_EQ(service.statusMessage(), QStringLiteral("Stopped"));
    EXPECT_EQ(runs().size(), 1);
}

TEST_F(Supervisor, HealthTimeoutKeepsTheProcessUntilTheNextStart)
{
    // The 120 s health limit shrinks to about 1.2 s, while the message keeps the full number.
    OpenClawService::setTimeScaleForTesting(0.01);
    qputenv("FAKE_LISTEN_MS", "-1");
    start();
    EXPECT_EQ(service.statusMessage(), QStringLiteral("Failed: OpenClaw gateway failed to start within 120 seconds."));
    // The failed start leaves its process alive and still known to the service, which is how the
    // next start can end it.
    const qint64 first = service.gatewayPid();
    EXPECT_TRUE(processAlive(first));

    // A new start ends the process that never answered before it launches another.
    start();
    EXPECT_FALSE(processAlive(first));
    EXPECT_EQ(runs().size(), 2);
    service.stop();
    EXPECT_EQ(service.gatewayPid(), 0);
}

TEST_F(Supervisor, StopWithoutGateway)
{
    service.stop();
    EXPECT_FALSE(service.isRunning());
    EXPECT_EQ(service.statusMessage(), QStringLiteral("Stopped"));
    service.stop();
    // Two stops give one entry: an unchanged status is not signalled again.
    EXPECT_EQ(statuses, QStringList{QStringLiteral("Stopped")});
}

// Starts that fail before anything is launched: no Node.js, no script, and the port rule.
class FailedStart : public GatewayFixture
{
protected:
    void SetUp() override
    {
        GatewayFixture::SetUp();
        // A Node.js there would be found by the service, and the failures these tests expect would
        // not come about.
        if (QFileInfo::exists(QStringLiteral("/usr/local/bin/node")))
            GTEST_SKIP() << "/usr/local/bin/node exists on this machine";
        // `which node` finds nothing.
        QDir().mkpath(home->path() + QStringLiteral("/emptybin"));
        // The app folder has no Node.js either, since installNode() is not called here.
        qputenv("PATH", (home->path() + QStringLiteral("/emptybin")).toUtf8());
    }
};

TEST_F(FailedStart, NoNode)
{
    start();
    EXPECT_EQ(service.statusMessage(), QStringLiteral("Failed: Node.js not found. Install it via: sudo apt install nodejs"));
    EXPECT_FALSE(service.isRunning());
    // No record means that the failure came before any launch.
    EXPECT_TRUE(runs().isEmpty());
}

TEST_F(FailedStart, NoScriptNamesTheHomeFolderPath)
{
    QFile::remove(app + QStringLiteral("/openclaw/openclaw.mjs"));
    // A Node.js beside the home-folder place of the gateway is still found.
    QDir().mkpath(home->path() + QStringLiteral("/ZOQ/node/bin"));
    // Any executable will do under this name, because the missing script stops the start before a
    // gateway is launched.
    ASSERT_TRUE(QFile::link(QStringLiteral("/bin/true"), home->path() + QStringLiteral("/ZOQ/node/bin/node")));
    start();
    // With the script gone from the app folder, the message names the place in the home folder and
    // not the app's.
    EXPECT_EQ(service.statusMessage(), QStringLiteral("Failed: OpenClaw not found at ") + home->path() +
                                           QStringLiteral("/ZOQ/openclaw/openclaw.mjs. Ensure the openclaw directory exists."));
}

TEST_F(FailedStart, PortFromTheConfiguration)
{
    struct Case
    {
        const char *value; // nullptr: absent
        int port;
    };
    // Unusable values fall back to 18790: empty, not a number, spaces on either side, outside 1 to
    // 65535, or too large for an integer. A leading plus is accepted, so +19001 gives 19001.
    const QList<Case> cases = {{nullptr, 18790}, {"", 18790},       {"abc", 18790},  {" 19000", 18790},
                               {"19000 ", 18790}, {"+19001", 19001}, {"19002", 19002}, {"0", 18790},
                               {"70000", 18790},  {"-5", 18790},     {"99999999999999999999", 18790}};
    // Replaces the file from SetUp(), which holds a port of its own. writeEnv() cannot be used for
    // this because it adds the port every time.
    testsupport::writeEnvFile(*home, {});
    QString token;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "absent");
        if (c.value)
            qputenv("OPENCLAW_PORT", c.value);
        else
            qunsetenv("OPENCLAW_PORT");
        // Comes between changing the variable and start(), so that nothing read for the previous
        // case carries over.
        Environment::resetForTesting();
        // Fails for lack of Node.js, yet the port and the token are expected to be set by then.
        start();
        EXPECT_EQ(service.port(), c.port);
        EXPECT_EQ(service.baseURL(), QStringLiteral("http://127.0.0.1:%1").arg(c.port));
        // The token is made by the first start and kept by every later one.
        EXPECT_TRUE(tokenForm.match(service.token()).hasMatch());
        if (token.isEmpty())
            token = service.token();
        EXPECT_EQ(service.token(), token);
    }
    TestGatewayService nextRun;
    QCoro::waitFor(nextRun.start());
    // The token belongs to the service object, so a second one, standing for the next run of the
    // app, makes its own.
    EXPECT_NE(nextRun.token(), token);
}

} // namespace

namespace {

// Runs only inside the child of the test below: starts a gateway with a child and a grandchild,
// says their pids, then dies the way it is told.
TEST_F(Supervisor, CrashHelper)
{
    const QByteArray pidFile = qgetenv("ZOQ_CRASH_HELPER_PID_FILE");
    // In a normal run of all the tests the variable is unset and the test skips itself, or it
    // would take the whole test process down.
    if (pidFile.isEmpty())
        GTEST_SKIP() << "only run by TreeEndsWithACrashedApp";
    qputenv("FAKE_CHILD", "2");
    start();
    ASSERT_TRUE(service.isRunning());
    const QList<qint64> tree = gatewayTree();
    ASSERT_EQ(tree.size(), 3);
    QFile out(QString::fromUtf8(pidFile));
    out.open(QIODevice::WriteOnly);
    for (qint64 pid : tree)
        out.write(QByteArray::number(pid) + '\n');
    // Closed before the process dies, because SIGKILL would lose whatever is still buffered.
    out.close();
    // Neither way of dying runs TearDown() or destructors, so the service's own stop() gets no
    // chance to end the tree.
    if (qgetenv("ZOQ_CRASH_HELPER_WAY") == "SIGKILL")
        ::raise(SIGKILL);
    std::abort();
}

TEST_F(Supervisor, TreeEndsWithACrashedApp)
{
    // SIGABRT can be caught by a handler in the app, SIGKILL cannot. The second case therefore
    // shows that the tree ends without any help from the dying process.
    for (const char *way : {"abort", "SIGKILL"}) {
        SCOPED_TRACE(way);
        const QString pidFile = home->path() + QStringLiteral("/tree-%1.pids").arg(QLatin1String(way));
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZOQ_CRASH_HELPER_PID_FILE"), pidFile);
        env.insert(QStringLiteral("ZOQ_CRASH_HELPER_WAY"), QString::fromLatin1(way));
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        // Runs this same test executable, with a filter that selects just the helper.
        app.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=Supervisor.CrashHelper")});
        ASSERT_TRUE(app.waitForFinished(30000));
        // A helper that was skipped or failed an assertion would exit normally, so this confirms
        // that it reached its deliberate death.
        EXPECT_EQ(app.exitStatus(), QProcess::CrashExit);
        QFile in(pidFile);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        QList<qint64> tree;
        for (const QByteArray &line : in.readAll().split('\n'))
            if (line.toLongLong() > 0)
                tree.append(line.toLongLong());
        ASSERT_EQ(tree.size(), 3);
        // The tree ends after the app has gone and not in step with it, so it gets up to 3 s.
        EXPECT_TRUE(waitUntil([&] { return std::none_of(tree.cbegin(), tree.cend(), processAlive); }, 3000))
            << "part of the gateway's tree outlived the app";
        reap(tree);
    }
}

// The gateway's own death takes its whole tree with it, children that ignore SIGTERM included.
TEST_F(Supervisor, TreeEndsWithTheGatewaysOwnDeath)
{
    OpenClawService::setTimeScaleForTesting(0.1);
    qputenv("FAKE_CHILD", "2");
    start();
    ASSERT_TRUE(service.isRunning());
    const QList<qint64> tree = gatewayTree();
    ASSERT_EQ(tree.size(), 3);
    askToExit(1);
    // These are the pids of the first tree. The restarted gateway brings up a child and grandchild
    // of its own, which do not count here.
    EXPECT_TRUE(waitUntil([&] { return std::none_of(tree.cbegin(), tree.cend(), processAlive); }, 3000))
        << "part of the gateway's tree outlived it";
    reap(tree);
    // The restart brings a new gateway up.
    ASSERT_TRUE(waitUntil([&] { return runs().size() == 2 && service.isRunning(); }, 10000));
}

// A port held by something that is not a gateway of ours: nothing is launched, nothing killed,
// and the status says who holds it.
TEST_F(Supervisor, PortTakenByAnotherProgram)
{
    QTcpServer holder;
    // The test process holds the port itself, which is why the status below is expected to carry
    // its own name and pid.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, port));
    start();
    EXPECT_EQ(service.statusMessage(), QStringLiteral("Failed: Port %1 is taken by %2 (pid %3).")
                                           .arg(port)
                                           .arg(processes::name(::getpid()))
                                           .arg(::getpid()));
    EXPECT_FALSE(service.isRunning());
    EXPECT_TRUE(runs().isEmpty());
    // The holder lives in this process, so the service must neither end it nor take its port.
    EXPECT_TRUE(holder.isListening());

    // Once the port is free again, a retry starts.
    holder.close();
    // The failed start leaves nothing that blocks a retry on the same service object.
    QCoro::waitFor(service.restart());
    EXPECT_TRUE(service.isRunning());
}

// A gateway that an earlier run of ours left on the port is the one holder that --force may end.
TEST_F(Supervisor, ForceOnlyForARecordedGatewayOfOurs)
{
    // The real gateway writes its title over its arguments.
    qputenv("FAKE_TITLE", "openclaw-gateway");
    start();
    ASSERT_TRUE(service.isRunning());
    const qint64 first = service.gatewayPid();
    EXPECT_TRUE(OpenClawService::isRecordedGateway(first));
    EXPECT_TRUE(service.runsOurGateway(first));
    EXPECT_FALSE(OpenClawService::isRecordedGateway(::getpid()));

    // A second service object plays a later run of the app while the first gateway still holds the
    // port.
    TestGatewayService nextRun;
    QCoro::waitFor(nextRun.start());
    // The first gateway answers the probe before the second has even started its script.
    waitUntil([&] { return runs().size() == 2; }, 5000);
    const QList<QJsonObject> launched = runs();
    ASSERT_EQ(launched.size(), 2) << nextRun.statusMessage().toStdString();
    // The first launch found the port free, so it had no reason to force. Just the second, which
    // met a recorded gateway, carries the flag.
    EXPECT_FALSE(launched.first().value(QStringLiteral("argv")).toArray().contains(QStringLiteral("--force")));
    EXPECT_TRUE(launched.last().value(QStringLiteral("argv")).toArray().contains(QStringLiteral("--force")));
    nextRun.stop();
}

// Everything a record holds can be read from /proc, so a record can name any program of the
// user. Only our Node.js running our gateway command with our configuration gets --force: each
// of these listeners, named by a forged record, keeps its port and lives on.
TEST_F(Supervisor, AForgedRecordNeverEndsAForeignListener)
{
    struct Foreign
    {
        const char *name;
        QString program;
        QStringList arguments;
    };
    const QString node = app + QStringLiteral("/node/bin/node");
    const QString script = app + QStringLiteral("/openclaw/openclaw.mjs");
    // Listens on the port the service wants, so this case differs from a real gateway by its
    // script path and not by what it occupies.
    const QString otherScript = home->write(QStringLiteral("other/openclaw.mjs"),
                                            QByteArray("import http from 'node:http'; http.createServer((q, r) => r.end()).listen(")
                                                + QByteArray::number(port) + ", '127.0.0.1');");
    const QList<Foreign> foreign = {
        {"python3 http.server", QStringLiteral("/usr/bin/python3"),
         {QStringLiteral("-m"), QStringLiteral("http.server"), QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QString::number(port)}},
        // Our Node.js, but another script with the gateway's arguments.
        {"another script", node,
         {otherScript, QStringLiteral("gateway"), QStringLiteral("run"), QStringLiteral("--port"), QString::number(port)}},
        // Our script and arguments, started by someone else, with another configuration.
        {"our script, started elsewhere", node,
         {script, QStringLiteral("gateway"), QStringLiteral("run"), QStringLiteral("--port"), QString::number(port)}},
    };
    for (const Foreign &f : foreign) {
        SCOPED_TRACE(f.name);
        QProcess listener;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The third listener runs the fake gateway script itself. With this variable it would
        // leave a launch record, and the check that runs() is empty would fail.
        environment.remove(QStringLiteral("FAKE_RECORD"));
        listener.setProcessEnvironment(environment);
        listener.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        listener.start(f.program, f.arguments);
        ASSERT_TRUE(listener.waitForStarted(5000));
        const qint64 pid = listener.processId();
        // Waits for this very pid to hold the port; a start made earlier would find the port free
        // and launch a gateway.
        ASSERT_TRUE(waitUntil([&] { return processes::listenersOn(port).pids.contains(pid); }, 10000));

        // The values are taken from the live listener, so the record matches it in full. Base64
        // lets the raw bytes of the command line be stored in JSON.
        const QJsonObject forged{{QStringLiteral("pid"), pid},
                                 {QStringLiteral("startTime"), QString::number(processes::startTime(pid).value_or(0))},
                                 {QStringLiteral("uid"), qint64(::getuid())},
                                 {QStringLiteral("commandLine"), QString::fromLatin1(processes::commandLine(pid).toBase64())}};
        QDir().mkpath(OpenClawService::dataDir());
        // This local file hides the fixture's record folder inside the loop; runs() still reads
        // the folder.
        QFile record(OpenClawService::dataDir() + QStringLiteral("/gateway-process.json"));
        ASSERT_TRUE(record.open(QIODevice::WriteOnly | QIODevice::Truncate));
        record.write(QJsonDocument(forged).toJson());
        record.close();
        // The forged record passes the record check, so the refusal has to come from
        // runsOurGateway(), which looks at the process itself.
        ASSERT_TRUE(OpenClawService::isRecordedGateway(pid));
        EXPECT_FALSE(service.runsOurGateway(pid));

        QCoro::waitFor(service.restart());
        EXPECT_TRUE(service.statusMessage().startsWith(QStringLiteral("Failed: Port %1 is taken by ").arg(port)))
            << statuses.join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(runs().isEmpty());
        // Gives a late kill time to take effect, and lets the event loop run so that QProcess
        // would notice the exit.
        QTest::qWait(500);
        EXPECT_EQ(listener.state(), QProcess::Running);
        listener.kill();
        listener.waitForFinished(5000);
        // The next listener needs the same port, so the loop waits until it is free.
        waitUntil([&] { return !processes::listenersOn(port).listening; }, 5000);
    }
}

} // namespace
