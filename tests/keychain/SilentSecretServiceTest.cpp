// Against a Secret Service that owns its bus name and never answers (silent-secret-service.py):
// every call gives up after its timeout, the event loop keeps running meanwhile, and the launch
// gets to the gateway's start.
#include "app/ZOQApp.h"
#include "config/Environment.h"
#include "platform/SecretSessionStore.h"
#include "services/AuthService.h"
#include "services/ConnectorService.h"
#include "services/UpdaterService.h"
#include "utilities/Keychain.h"

#include "support/GatewayTestSupport.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QSettings>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace {

// Stands in for the longer production timeouts of both stores. The expected log text below spells
// out "300 ms", so the two have to change together.
constexpr int kTimeoutMs = 300;

// The longest pause between the ticks of a 10 ms timer on the event loop.
class TickWatch
{
public:
    TickWatch()
    {
        m_clock.start();
        // restart() returns the time since the previous tick and begins the next measurement.
        // Ticks at 10, 20 and 180 ms give 10, 10 and 160, so the longest gap is 160. The
        // connection ends with m_timer, a member, so the captured this stays valid.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = std::max(m_longest, m_clock.restart());
        });
        m_timer.start(10);
    }
    qint64 longestGapMs() const { return m_longest; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

class SilentSecretService : public testsupport::HomeTest
{
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("ZOQ_SILENT_SECRET_SERVICE"))
            GTEST_SKIP() << "runs under silent-secret-service.py only";
        HomeTest::SetUp();
        Keychain::setTimeoutForTesting(kTimeoutMs);
        SecretSessionStore::setTimeoutForTesting(kTimeoutMs);
    }
    void TearDown() override
    {
        // gtest calls TearDown after a skip too. SetUp then left before HomeTest::SetUp, so there
        // is nothing to undo.
        if (IsSkipped())
            return;
        // The timeouts are static and outlive the test, so the production values go back for
        // whatever runs next in this process.
        Keychain::setTimeoutForTesting(Keychain::kTimeoutMs);
        SecretSessionStore::setTimeoutForTesting(SecretSessionStore::kTimeoutMs);
        HomeTest::TearDown();
    }
};

struct SilentCall
{
    const char *name;
    // Makes the call, waits for it and returns true if the result is the one a failure gives: no
    // value, false or an empty map.
    std::function<bool()> givesWhatAFailureGives;
    // Only the start of the expected line; the reason after it varies.
    const char *logLine;
};
// gtest finds this by argument type and prints the case's name in place of the struct's raw bytes.
void PrintTo(const SilentCall &c, std::ostream *os)
{
    *os << c.name;
}

// The base is already a gtest fixture, so the parameter comes in through WithParamInterface;
// TestWithParam would add a second Test base.
class SilentCalls : public SilentSecretService, public ::testing::WithParamInterface<SilentCall>
{
};

TEST_P(SilentCalls, GiveUpAfterTheTimeoutWithOneLogLineAndTheLoopKeepsTicking)
{
    testsupport::LogCapture capture;
    TickWatch ticks;
    QElapsedTimer clock;
    clock.start();
    EXPECT_TRUE(GetParam().givesWhatAFailureGives());
    // The upper limit is 300 + 2000 = 2300 ms. The lower one, for a call that reports no answer,
    // is 300 - 20 = 280 ms, which leaves room for timer rounding.
    EXPECT_LT(clock.elapsed(), kTimeoutMs + 2000);
    // 150 ms is fifteen times the timer's interval but half the timeout: room for a slow machine,
    // yet well short of a whole wait.
    EXPECT_LT(ticks.longestGapMs(), 150);
    ASSERT_EQ(capture.lines.size(), 1) << capture.lines.join('\n').toStdString();
    EXPECT_TRUE(capture.lines.at(0).startsWith(QString::fromUtf8(GetParam().logLine))) << capture.lines.at(0).toStdString();
    // libsecret sometimes refuses a call at once after an earlier one was given up (an error,
    // logged as such); otherwise the call waits out its timeout.
    if (capture.lines.at(0).endsWith(QStringLiteral("no answer from the Secret Service within 300 ms")))
        EXPECT_GE(clock.elapsed(), kTimeoutMs - 20);
    else
        EXPECT_LT(clock.elapsed(), kTimeoutMs) << capture.lines.at(0).toStdString();
}

// The load and save cases use different addresses, because a failed save leaves its session in
// memory and a load of that address would then give it back. The names use underscores, since
// gtest takes only letters, digits and underscores in a test name.
INSTANTIATE_TEST_SUITE_P(
    Calls, SilentCalls,
    ::testing::Values(
        SilentCall{"get", [] { return !QCoro::waitFor(Keychain::get(QStringLiteral("K"))); }, "Keychain get failed for K: "},
        SilentCall{"set", [] { return !QCoro::waitFor(Keychain::set(QStringLiteral("v"), QStringLiteral("K"))); },
                   "Keychain set failed for K: "},
        SilentCall{"delete", [] { return !QCoro::waitFor(Keychain::remove(QStringLiteral("K"))); },
                   "Keychain delete failed for K: "},
        SilentCall{"loadAll", [] { return QCoro::waitFor(Keychain::loadAll()).isEmpty(); }, "Keychain loadAll failed: "},
        SilentCall{"session_load",
                   [] { return !QCoro::waitFor(SecretSessionStore::load(QStringLiteral("http://127.0.0.1:1"))); },
                   "Session store load failed: "},
        SilentCall{"session_save",
                   [] {
                       // The load that follows adds no log line, as the test allows just one, so
                       // its answer has to come from memory and not from another wait for the
                       // service.
                       const bool stored = QCoro::waitFor(SecretSessionStore::save(QStringLiteral("http://127.0.0.1:2"), "{}"));
                       // The run keeps the session in memory all the same.
                       return !stored && QCoro::waitFor(SecretSessionStore::load(QStringLiteral("http://127.0.0.1:2"))) == "{}";
                   },
                   "Session store save failed: "}),
    [](const auto &info) { return std::string(info.param.name); });

// The whole launch with the real configuration, sign-in restore and connector load: only the
// gateway's start is recorded instead of made.
TEST_F(SilentSecretService, TheLaunchReachesTheGatewayStart)
{
    // Port 1 on the machine itself, so the sign-in restore stays off the network.
    qputenv("SUPABASE_URL", "http://127.0.0.1:1");
    qputenv("ZOQ_SILENT_KEY", "process");
    // Drops what an earlier test may have loaded, so this launch has to ask the keychain itself.
    Environment::resetForTesting();
    home->write(QStringLiteral(".zoq/connectors.json"),
                R"({"connectors":[{"connectorType":"anthropic","displayName":"Anthropic","config":{"api_key":"sk-ant"},"isActive":true}]})");
    // The temporary QSettings writes its change when it is destroyed at the end of the statement,
    // before ZOQApp is built.
    QSettings(QStringLiteral("ZOQ"), QStringLiteral("ZOQ")).setValue(QStringLiteral("zoq_onboarding_completed"), true);

    testsupport::LogCapture capture;
    TickWatch ticks;
    QElapsedTimer clock;
    clock.start();
    UpdaterService updater{std::nullopt};
    ZOQApp app(&AuthService::shared(), &updater);
    bool backendStarted = false;
    ZOQApp::LaunchSteps steps;
    steps.loadConnectors = [] { return ConnectorService::shared().loadConnectors(); };
    steps.startMatonPolling = [] {};
    // The co_return makes the lambda a coroutine, as the Task return type needs. It finishes
    // without waiting, so the launch sees a start that is done at once.
    steps.startBackend = [&backendStarted]() -> QCoro::Task<> {
        backendStarted = true;
        co_return;
    };
    steps.startDispatcher = [] {};
    // Must come before onMenuAppear, which sets the launch going; otherwise the default steps
    // would run.
    app.setLaunchSteps(steps);
    app.onMenuAppear();

    ASSERT_TRUE(QTest::qWaitFor([&] { return backendStarted; }, 10000));
    // Room for three timeouts one after another: 3 * 300 + 2000 = 2900 ms. The 10 s above just
    // keeps a stuck launch from hanging the test.
    EXPECT_LT(clock.elapsed(), 3 * kTimeoutMs + 2000);
    EXPECT_TRUE(Environment::isLoaded());
    // The keychain gave nothing, so the value from the process environment still stands.
    EXPECT_EQ(Environment::value(QStringLiteral("ZOQ_SILENT_KEY")), QStringLiteral("process"));
    // Keychain work for the connectors may still be going on when the backend starts, so the test
    // lets it end before counting them.
    ASSERT_TRUE(QTest::qWaitFor([] { return !ConnectorService::shared().keychainBusy(); }, 5000));
    EXPECT_EQ(ConnectorService::shared().connectors().size(), 1);
    EXPECT_LT(ticks.longestGapMs(), 150);
    EXPECT_TRUE(capture.lines.filter(QStringLiteral("Keychain loadAll failed")).size() >= 1) << capture.lines.join('\n').toStdString();

    qunsetenv("SUPABASE_URL");
    qunsetenv("ZOQ_SILENT_KEY");
}

// The real app, laid out like the build tree with the tests' fake gateway, under its own
// keychain timeout: it starts the gateway and still honours SIGTERM.
TEST_F(SilentSecretService, TheAppStartsTheGatewayAndStopsOnSigterm)
{
    const QString node = QStringLiteral(ZOQ_BINARY_DIR "/node/bin/node");
    if (!QFileInfo(node).isFile())
        GTEST_SKIP() << "no Node.js in the build tree; run scripts/setup";
    // Three separate folders: the app's home, its runtime folder and its install tree. They are
    // declared before the process, so they are removed after it is gone.
    QTemporaryDir appHome, runtime, app;
    const QString record = appHome.path() + QStringLiteral("/record");
    // Only /.zoq belongs in the home; the others form the install tree. QFile::copy and
    // QFile::link do not create parent folders, so this comes first.
    for (const char *dir : {"/bin", "/openclaw", "/node/bin", "/.zoq"})
        QDir().mkpath((QString::fromLatin1(dir) == QLatin1String("/.zoq") ? appHome.path() : app.path()) + QString::fromLatin1(dir));
    // A copy and not a link: on Linux Qt finds the program's folder through /proc/self/exe, which
    // follows links and would lead back to the build tree.
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZOQ_BINARY_DIR "/bin/zoq"), app.path() + QStringLiteral("/bin/zoq")));
    ASSERT_TRUE(QFile::setPermissions(app.path() + QStringLiteral("/bin/zoq"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_TRUE(QFile::copy(QStringLiteral(ZOQ_SOURCE_DIR "/tests/gateway/fake-gateway.mjs"), app.path() + QStringLiteral("/openclaw/openclaw.mjs")));
    ASSERT_TRUE(QFile::link(node, app.path() + QStringLiteral("/node/bin/node")));
    QFile connectors(appHome.path() + QStringLiteral("/.zoq/connectors.json"));
    ASSERT_TRUE(connectors.open(QIODevice::WriteOnly));
    connectors.write(R"({"connectors":[{"connectorType":"anthropic","displayName":"Anthropic","config":{"api_key":"sk-ant"},"isActive":true}]})");
    connectors.close();
    // The file that QSettings("ZOQ", "ZOQ") opens when XDG_CONFIG_HOME is the .config folder set
    // below. It is named by path here because that variable is changed only for the child.
    QSettings settings(appHome.path() + QStringLiteral("/.config/ZOQ/ZOQ.conf"), QSettings::IniFormat);
    settings.setValue(QStringLiteral("zoq_onboarding_completed"), true);
    // This object lives to the end of the test, so without sync() the value might not be on disk
    // when the app starts.
    settings.sync();
    QTcpServer probe;
    // With no port given the system picks a free one. The socket is closed again so that the
    // gateway can bind to it.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();

    QProcess zoq;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), appHome.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), appHome.path() + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // No .env file anywhere: the configuration asks the keychain, and the session is restored.
    environment.insert(QStringLiteral("OPENCLAW_PORT"), QString::number(port));
    environment.insert(QStringLiteral("SUPABASE_URL"), QStringLiteral("http://127.0.0.1:1"));
    environment.insert(QStringLiteral("FAKE_RECORD"), record);
    zoq.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    zoq.start(app.path() + QStringLiteral("/bin/zoq"), {});
    ASSERT_TRUE(zoq.waitForStarted(10000));

    qint64 gateway = 0;
    const bool started = QTest::qWaitFor([&] {
        const QStringList files = QDir(record).entryList({QStringLiteral("*.json")}, QDir::Files);
        // The record's file name begins with the gateway's process id: "4711.json" gives 4711. A
        // name that is not a number gives 0 and the wait goes on.
        if (!files.isEmpty())
            gateway = files.first().section(QLatin1Char('.'), 0, 0).toLongLong();
        return gateway > 0;
    }, 40000);
    if (!started) {
        // Ended first, so that the output read for the failure message is complete.
        zoq.kill();
        zoq.waitForFinished(5000);
        FAIL() << "the gateway did not start: " << zoq.readAllStandardOutput().constData() << zoq.readAllStandardError().constData();
    }
    // The keychain's timeouts (5 s each, some of them one after another), then the start.
    EXPECT_LT(clock.elapsed(), 25000);

    ::kill(static_cast<pid_t>(zoq.processId()), SIGTERM);
    ASSERT_TRUE(zoq.waitForFinished(15000));
    // A process that SIGTERM itself ends counts as CrashExit. NormalExit with code 0 shows that
    // the app caught the signal and left by its own path.
    EXPECT_EQ(zoq.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(zoq.exitCode(), 0);
    EXPECT_TRUE(zoq.readAllStandardOutput().contains("[ZOQ] Received signal 15, shutting down gateway tree...\n"));
    // The gateway was started by the app, not by this test, so it cannot be waited for as a child
    // and its id is polled instead.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !testsupport::processAlive(gateway); }, 5000));
    // Keeps a failed run from leaving a gateway behind.
    if (testsupport::processAlive(gateway))
        ::kill(static_cast<pid_t>(gateway), SIGKILL);
}

} // namespace
