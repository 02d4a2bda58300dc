/*
 * Gives gateway tests an isolated home, a free port and a provider that runs on this machine. A
 * test first strips inherited keys from the process environment, then writes its own into the
 * home's .env file, and both steps reset the Environment dictionary so later reads see the change.
 * The remaining helpers find the installed gateway and Node.js, wait on conditions and start child
 * processes.
 */
#include "support/GatewayTestSupport.h"

#include "platform/Processes.h"

#include "config/Environment.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTest>

#include <cerrno>

#include <signal.h>

namespace testsupport {

void removeProviderKeys()
{
    static const QStringList suffixes = {QStringLiteral("_API_KEY"),  QStringLiteral("_API_KEYS"), QStringLiteral("_TOKEN"),
                                         QStringLiteral("_BASE_URL"), QStringLiteral("_API_BASE"), QStringLiteral("_SECRET"),
                                         QStringLiteral("_CLIENT_ID"), QStringLiteral("_KEY")};
    // The names are copied before the loop, so unsetting variables cannot disturb the iteration.
    // OPENCLAW_PORT goes by its prefix and OPENAI_API_KEY by its suffix, while PATH stays.
    const QStringList keys = QProcessEnvironment::systemEnvironment().keys();
    for (const QString &key : keys) {
        bool drop = key.startsWith(QStringLiteral("OPENCLAW_"));
        for (const QString &s : suffixes)
            drop = drop || key.endsWith(s);
        if (drop)
            qunsetenv(key.toUtf8().constData());
    }
    Environment::resetForTesting();
}

quint16 freeLoopbackPort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = server.serverPort();
    // The port must be released before it is returned, or the gateway could not bind it.
    server.close();
    return port;
}

void writeEnvFile(const TempHome &home, const QMap<QString, QString> &keys)
{
    // Values are written raw, without quotes or escapes, so a value holding a newline would spill
    // into a line of its own.
    QByteArray text = "# written by the test\n";
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        text += it.key().toUtf8() + '=' + it.value().toUtf8() + '\n';
    home.write(QStringLiteral(".zoq/.env"), text);
    Environment::resetForTesting();
}

quint16 useStandInProvider(const TempHome &home, const ModelProviderStandIn &provider, const QMap<QString, QString> &extraKeys)
{
    const quint16 port = freeLoopbackPort();
    QMap<QString, QString> keys = extraKeys;
    // Inserted after the extra keys, so these two win over entries of the same name.
    keys.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-stand-in"));
    keys.insert(QStringLiteral("OPENCLAW_PORT"), QString::number(port));
    writeEnvFile(home, keys);
    OpenClawService::setServiceOriginForTesting(QStringLiteral("openai-http"), provider.origin());
    return port;
}

QString installedGatewayDir()
{
    const QString dir = QStringLiteral(ZOQ_BINARY_DIR "/openclaw");
    return QFileInfo(dir + QStringLiteral("/openclaw.mjs")).isFile() ? dir : QString();
}

QString installedNode()
{
    const QString node = QStringLiteral(ZOQ_BINARY_DIR "/node/bin/node");
    return QFileInfo(node).isExecutable() ? node : QString();
}

bool waitUntil(const std::function<bool()> &predicate, int timeoutMs)
{
    return QTest::qWaitFor(predicate, timeoutMs);
}

bool processAlive(qint64 pid)
{
    return processes::isAlive(pid);
}

void startTracedZoq(QProcess &process, const QString &home, const QString &runtime)
{
    // Starts from the current process environment, so variables unset by removeProviderKeys() stay
    // out of the child too.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("ZOQ_TRACE_LIFECYCLE"), QStringLiteral("1"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(ZOQ_BINARY_DIR "/bin/zoq"), {});
}

QString runForOutput(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    // Also false when the program cannot be started. The exit code is not looked at, so a failing
    // program's output is still returned.
    if (!process.waitForFinished(10000))
        return {};
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

} // namespace testsupport
