/*
 * Sends termination signals to real processes and checks that they stop their gateway and exit
 * with status 0. The first parameterised test starts the app and follows its trace output; the
 * second gives it a fake gateway and looks for surviving processes by pid. The last pair starts
 * this test program again with a filter, so that a GUI thread can be blocked for good in a process
 * of its own. Before signalling, a test waits for proof that the start is complete: a trace line,
 * the gateway's record files or a pid file.
 */
#include "app/AppDelegate.h"
#include "services/OpenClawService.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "support/GatewayTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

#include <unistd.h>

namespace {
struct SignalCase
{
    // Also becomes the end of the test's name, so it has to be unique and made of characters
    // GoogleTest accepts there.
    const char *name;
    int number;
};

// GoogleTest finds this overload through the argument's namespace and prints the signal's name in
// its messages instead of the bytes of the struct.
void PrintTo(const SignalCase &c, std::ostream *os)
{
    *os << c.name;
}

class ZoqProcess : public ::testing::TestWithParam<SignalCase>
{
};

} // namespace

TEST_P(ZoqProcess, SignalStopsTheGatewayAndExitsCleanly)
{
    const SignalCase &c = GetParam();
    // Declared before the process, so the folders are removed after the QProcess object is gone.
    QTemporaryDir home, runtime;
    QProcess zoq;
    testsupport::startTracedZoq(zoq, home.path(), runtime.path());
    ASSERT_TRUE(zoq.waitForStarted(10000));
    QByteArray out;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // Reading drains the buffer and a line can arrive in pieces, so the output is collected
        // across polls.
        out += zoq.readAllStandardOutput();
        return out.contains("[ZOQ] trace: launched");
    }, 20000)) << out.constData();

    ::kill(static_cast<pid_t>(zoq.processId()), c.number);
    ASSERT_TRUE(zoq.waitForFinished(15000));
    // Adds what was written during the shutdown, which the checks below search.
    out += zoq.readAllStandardOutput();
    // A process ended by the signal itself would be reported as a crash, so a normal exit shows
    // that the signal was handled.
    EXPECT_EQ(zoq.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(zoq.exitCode(), 0) << zoq.readAllStandardError().constData();

    const QByteArray line = "[ZOQ] Received signal " + QByteArray::number(c.number) + ", shutting down gateway tree...\n";
    EXPECT_TRUE(out.contains(line)) << out.constData();
    // Once by the handler, once when the application terminates.
    EXPECT_EQ(out.count("[ZOQ] trace: gateway stopped"), 2) << out.constData();
    // Both searches return the first match, so the signal line has to come before the earlier of
    // the two stops.
    EXPECT_LT(out.indexOf(line), out.indexOf("[ZOQ] trace: gateway stopped"));
}

// The last argument names the instances, as in
// Signals/ZoqProcess.SignalStopsTheGatewayAndExitsCleanly/SIGTERM.
INSTANTIATE_TEST_SUITE_P(Signals, ZoqProcess,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGINT", SIGINT}, SignalCase{"SIGHUP", SIGHUP}),
                         [](const auto &info) { return std::string(info.param.name); });

namespace {
class ZoqGatewayTree : public ::testing::TestWithParam<SignalCase>
{
};

// A zombie that nobody has collected yet counts as gone.
bool alive(qint64 pid)
{
    return testsupport::processAlive(pid);
}
} // namespace

// An app folder laid out like the build tree (bin/zoq, openclaw/openclaw.mjs, node/bin/node),
// with the tests' fake gateway, which starts a child and a grandchild that ignore SIGTERM.
TEST_P(ZoqGatewayTree, SignalLeavesNoGatewayProcess)
{
    const QString node = QStringLiteral(ZOQ_BINARY_DIR "/node/bin/node");
    if (!QFileInfo(node).isFile())
        GTEST_SKIP() << "no Node.js in the build tree; run scripts/setup";
    const SignalCase &c = GetParam();
    QTemporaryDir home, runtime, app;
    const QString record = home.path() + QStringLiteral("/record");
    QDir().mkpath(app.path() + QStringLiteral("/bin"));
    QDir().mkpath(app.path() + QStringLiteral("/openclaw"));
    QDir().mkpath(app.path() + QStringLiteral("/node/bin"));
    // Copied rather than linked, because a running program's own path resolves links and would
    // lead back to the build tree.
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZOQ_BINARY_DIR "/bin/zoq"), app.path() + QStringLiteral("/bin/zoq")));
    ASSERT_TRUE(QFile::setPermissions(app.path() + QStringLiteral("/bin/zoq"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZOQ_SOURCE_DIR "/tests/gateway/fake-gateway.mjs"), app.path() + QStringLiteral("/openclaw/openclaw.mjs")));
    ASSERT_TRUE(QFile::link(node, app.path() + QStringLiteral("/node/bin/node")));
    QTcpServer probe;
    // Listening without a port number lets the system choose a free one. The probe is then closed
    // so that the gateway can use that port.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    QFile env(app.path() + QStringLiteral("/bin/.env"));
    ASSERT_TRUE(env.open(QIODevice::WriteOnly));
    env.write("OPENCLAW_PORT=" + QByteArray::number(port) + "\n");
    env.close();
    // This is the file the app's own settings resolve to, given the XDG_CONFIG_HOME set for it
    // below.
    QSettings settings(home.path() + QStringLiteral("/.config/ZOQ/ZOQ.conf"), QSettings::IniFormat);
    settings.setValue(QStringLiteral("zoq_onboarding_completed"), true);
    // The settings object lives until the end of the test, so the value has to be written out
    // before the app starts.
    settings.sync();

    QProcess zoq;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    // The offscreen platform lets the app run without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("FAKE_RECORD"), record);
    environment.insert(QStringLiteral("FAKE_CHILD"), QStringLiteral("2"));
    zoq.setProcessEnvironment(environment);
    zoq.start(app.path() + QStringLiteral("/bin/zoq"), {});
    ASSERT_TRUE(zoq.waitForStarted(10000));

    // The fake gateway records its own pid, its child's and its grandchild's.
    qint64 gateway = 0, child = 0, grandchild = 0;
    const bool started = QTest::qWaitFor([&] {
        const QStringList files = QDir(record).entryList({QStringLiteral("*.json")}, QDir::Files);
        if (files.isEmpty())
            return false;
        QFile file(record + QLatin1Char('/') + files.first());
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QJsonObject json = QJsonDocument::fromJson(file.readAll()).object();
        // The file is named after the gateway's pid: "412.json" gives 412, and the grandchild's
        // pid is then read from "412.grandchild".
        gateway = files.first().section(QLatin1Char('.'), 0, 0).toLongLong();
        child = json.value(QStringLiteral("childPid")).toInteger();
        QFile grand(record + QLatin1Char('/') + files.first().section(QLatin1Char('.'), 0, 0) + QStringLiteral(".grandchild"));
        grandchild = grand.open(QIODevice::ReadOnly) ? grand.readAll().toLongLong() : 0;
        // A missing or still empty file gives 0, so polling goes on until all three pids are
        // known.
        return gateway > 0 && child > 0 && grandchild > 0;
    }, 30000);
    if (!started) {
        zoq.kill();
        zoq.waitForFinished(5000);
        FAIL() << "the gateway did not start: " << zoq.readAllStandardOutput().constData() << zoq.readAllStandardError().constData();
    }
    // Without this, a wrong pid would pass the later checks that the processes are gone.
    ASSERT_TRUE(alive(gateway));
    ASSERT_TRUE(alive(child));

    ::kill(static_cast<pid_t>(zoq.processId()), c.number);
    ASSERT_TRUE(zoq.waitForFinished(20000));
    EXPECT_EQ(zoq.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(zoq.exitCode(), 0);
    const QByteArray out = zoq.readAllStandardOutput();
    EXPECT_TRUE(out.contains("[ZOQ] Received signal " + QByteArray::number(c.number) + ", shutting down gateway tree...\n")) << out.constData();
    // There is no waiting here: the whole tree has to be gone by the time the app has exited.
    EXPECT_FALSE(alive(gateway)) << "gateway " << gateway << " left running";
    EXPECT_FALSE(alive(child)) << "the gateway's child " << child << " left running";
    EXPECT_FALSE(alive(grandchild)) << "the gateway's grandchild " << grandchild << " left running";
    // Cleans up after a failed check. The child and grandchild ignore SIGTERM, so SIGKILL is
    // needed.
    for (qint64 pid : {gateway, child, grandchild})
        if (alive(pid))
            ::kill(static_cast<pid_t>(pid), SIGKILL);
}

INSTANTIATE_TEST_SUITE_P(Signals, ZoqGatewayTree,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGINT", SIGINT}, SignalCase{"SIGHUP", SIGHUP}),
                         [](const auto &info) { return std::string(info.param.name); });

// A GUI thread that never returns to its event loop still answers a signal: the shutdown line,
// the gateway's group ended, exit status 0, all within a second.
namespace {
class BusyGuiThread : public testsupport::HomeTest
{
};
} // namespace

// Runs only inside the child of the test below: the app's signal handling and a stand-in gateway,
// then a GUI thread that stays busy.
TEST_F(BusyGuiThread, Helper)
{
    // The variable is the switch: in an ordinary run it is unset and this test skips itself, since
    // it would otherwise block for good.
    const QByteArray pidFile = qgetenv("ZOQ_BUSY_HELPER_PID_FILE");
    if (pidFile.isEmpty())
        GTEST_SKIP() << "only run by BusyGuiThread.SignalEndsTheAppAndTheGateway";
    testsupport::removeProviderKeys();
    const QString app = home->path() + QStringLiteral("/app");
    QDir().mkpath(app + QStringLiteral("/bin"));
    QDir().mkpath(app + QStringLiteral("/openclaw"));
    QDir().mkpath(app + QStringLiteral("/node/bin"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZOQ_SOURCE_DIR "/tests/gateway/fake-gateway.mjs"), app + QStringLiteral("/openclaw/openclaw.mjs")));
    ASSERT_TRUE(QFile::link(testsupport::installedNode(), app + QStringLiteral("/node/bin/node")));
    // No program is placed at this path; it points the service to the app folder built above.
    OpenClawService::setExecutablePathForTesting(app + QStringLiteral("/bin/zoq"));
    testsupport::writeEnvFile(*home, {{QStringLiteral("OPENCLAW_PORT"), QString::number(testsupport::freeLoopbackPort())}});

    AppDelegate delegate;
    // Signal handling is set up before the gateway starts, so it is already in place when the pid
    // file tells the parent to send the signal.
    delegate.applicationWillFinishLaunching();
    testsupport::TestGatewayService gateway;
    // Runs the event loop until the start has finished, which is its last use in this process.
    QCoro::waitFor(gateway.start());
    ASSERT_TRUE(gateway.isRunning()) << gateway.statusMessage().toStdString();
    QFile out(QString::fromUtf8(pidFile));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray::number(gateway.gatewayPid()));
    // Closing flushes the pid to disk, and the parent takes a readable pid as the sign that the
    // helper is ready.
    out.close();
    // Busy for good: the event loop never runs again.
    for (;;)
        ::sleep(1);
}

TEST_F(BusyGuiThread, SignalEndsTheAppAndTheGateway)
{
    if (testsupport::installedNode().isEmpty())
        GTEST_SKIP() << "no Node.js in the build tree; run scripts/setup";
    const QString pidFile = home->path() + QStringLiteral("/gateway.pid");
    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set for the child alone, so the helper test still skips itself in this process.
    env.insert(QStringLiteral("ZOQ_BUSY_HELPER_PID_FILE"), pidFile);
    helper.setProcessEnvironment(env);
    // The filter limits the second run of this program to the helper, which keeps it from starting
    // further copies.
    helper.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=BusyGuiThread.Helper")});
    ASSERT_TRUE(helper.waitForStarted(10000));
    qint64 gateway = 0;
    const bool up = QTest::qWaitFor([&] {
        QFile in(pidFile);
        gateway = in.open(QIODevice::ReadOnly) ? in.readAll().toLongLong() : 0;
        return gateway > 0;
    }, 30000);
    if (!up) {
        helper.kill();
        helper.waitForFinished(5000);
        FAIL() << "the helper did not start its gateway: " << helper.readAllStandardOutput().constData();
    }
    QTest::qWait(300); // the GUI thread is asleep by now

    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(helper.processId()), SIGTERM);
    // The wait is longer than the second allowed below, so a slow shutdown is reported with its
    // time and not as a mere timeout.
    ASSERT_TRUE(helper.waitForFinished(5000));
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    // The helper's test body does not return, so status 0 has to come from the signal handling and
    // not from GoogleTest.
    EXPECT_EQ(helper.exitCode(), 0);
    EXPECT_TRUE(helper.readAllStandardOutput().contains("[ZOQ] Received signal 15, shutting down gateway tree...\n"));
    // The gateway is not a direct child of this process, so its end is polled for a short while
    // after the helper's exit.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !testsupport::processAlive(gateway); }, 1000)) << "gateway left running";
    if (testsupport::processAlive(gateway))
        ::kill(static_cast<pid_t>(gateway), SIGKILL);
}
