#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace {
struct SignalCase
{
    const char *name;
    int number;
};

void PrintTo(const SignalCase &c, std::ostream *os)
{
    *os << c.name;
}

class ZoqProcess : public ::testing::TestWithParam<SignalCase>
{
};

// A real zoq with a private home and runtime folder, tracing its lifecycle on standard output.
void startZoq(QProcess &process, const QTemporaryDir &home, const QTemporaryDir &runtime)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ZOQ_TRACE_LIFECYCLE"), QStringLiteral("1"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(ZOQ_BINARY_DIR "/bin/zoq"), {});
}
} // namespace

TEST_P(ZoqProcess, SignalStopsTheGatewayAndExitsCleanly)
{
    const SignalCase &c = GetParam();
    QTemporaryDir home, runtime;
    QProcess zoq;
    startZoq(zoq, home, runtime);
    ASSERT_TRUE(zoq.waitForStarted(10000));
    QByteArray out;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        out += zoq.readAllStandardOutput();
        return out.contains("[ZOQ] trace: launched");
    }, 20000)) << out.constData();

    ::kill(static_cast<pid_t>(zoq.processId()), c.number);
    ASSERT_TRUE(zoq.waitForFinished(15000));
    out += zoq.readAllStandardOutput();
    EXPECT_EQ(zoq.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(zoq.exitCode(), 0) << zoq.readAllStandardError().constData();

    const QByteArray line = "[ZOQ] Received signal " + QByteArray::number(c.number) + ", shutting down gateway tree...\n";
    EXPECT_TRUE(out.contains(line)) << out.constData();
    // Once by the handler, once when the application terminates.
    EXPECT_EQ(out.count("[ZOQ] trace: gateway stopped"), 2) << out.constData();
    EXPECT_LT(out.indexOf(line), out.indexOf("[ZOQ] trace: gateway stopped"));
}

INSTANTIATE_TEST_SUITE_P(Signals, ZoqProcess,
                         ::testing::Values(SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGINT", SIGINT}, SignalCase{"SIGHUP", SIGHUP}),
                         [](const auto &info) { return std::string(info.param.name); });
