#pragma once

#include "services/ConnectorStore.h"

#include <QCoroTask>

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class GroupWatchdog;
class QProcess;
class QTimer;

// Why a gateway start failed; description() is the text shown after "Failed: ".
class OpenClawError
{
public:
    enum class Kind { openclawNotFound, nodeNotFound, healthTimeout, launchFailed, portTaken };

    static OpenClawError openclawNotFound(const QString &path) { return {Kind::openclawNotFound, path}; }
    static OpenClawError nodeNotFound() { return {Kind::nodeNotFound, {}}; }
    static OpenClawError healthTimeout() { return {Kind::healthTimeout, {}}; }
    static OpenClawError launchFailed(const QString &reason) { return {Kind::launchFailed, reason}; }
    // Something that is not a gateway of ours listens on the port; holder names it when known
    // ("python3 (pid 4242)").
    static OpenClawError portTaken(int port, const QString &holder)
    {
        return {Kind::portTaken, QStringLiteral("Port %1 is taken by %2.")
                                     .arg(port)
                                     .arg(holder.isEmpty() ? QStringLiteral("another program") : holder)};
    }

    Kind kind() const { return m_kind; }
    QString description() const;

private:
    OpenClawError(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)) {}
    Kind m_kind;
    QString m_detail;
};

// Supervises the outside agent gateway: finds Node.js and the gateway script, writes the
// gateway's configuration, starts it on loopback with the run's token and stops its tree.
class OpenClawService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)

public:
    using LocalConnector = openclaw::LocalConnector;
    using ConnectorStore = openclaw::ConnectorStore;

    static OpenClawService &shared();
    ~OpenClawService() override;

    bool isRunning() const { return m_isRunning; }
    QString statusMessage() const { return m_statusMessage; }
    int port() const { return m_port; }
    QString token() const { return m_token; }
    // "http://127.0.0.1:" and the port.
    QString baseURL() const;
    // ~/.zoq/openclaw-data, from the current home folder.
    static QString dataDir();
    // <dataDir>/logs, where the gateway writes its log; private to the user.
    static QString logDir();

    // Lets tests of other services stand in for a running or stopped gateway.
    void setStateForTesting(bool running, int port, const QString &token);

    // Brings the gateway up; returns once it answers or the start has failed (see statusMessage).
    QCoro::Task<> start();
    // Ends the gateway's whole process tree; blocks for at most about 2.5 s.
    void stop();
    QCoro::Task<> restart();
    // Rewrites <dataDir>/openclaw.json when its content differs from what this run last wrote.
    void generateConfig();
    // Creates the workspace and skills folders and writes the default workspace files that do not
    // exist yet; never overwrites. Every start does it; the first-run wizard does it before it
    // writes its answers into a workspace that no start has made yet.
    void seedWorkspace();

    // The pieces of the configuration, public so that their rules can be checked directly.
    static QStringList getGeminiKeys(const QMap<QString, QString> &env);
    static std::optional<QJsonObject> mcpConfig(const QString &type, const QMap<QString, QString> &config);
    // The variable a provider or tool connector's "api_key" is copied to, or none.
    static std::optional<QString> keyVariableFor(const QString &connectorType);
    // Whether any model provider key is known (environment, .env or keychain, or a connector),
    // as the configuration would take it.
    static bool hasModelProviderKey();
    // The whole configuration tree for the current keys, connectors, port and token. May start
    // a free-model refresh in the background.
    QJsonObject buildConfig();

    // Where Node.js and the gateway script are looked for.
    std::optional<QString> findNode() const;
    QString openclawMjsPath() const;
    // All descendants of a process: children first, then grandchildren, and so on.
    static QList<qint32> descendants(qint32 pid);

    // The environment the gateway starts with, from the app's own: without the app's keys,
    // tokens, secrets and service addresses (the gateway reads such a variable as a provider, a
    // search tool or a channel to set up, and gives up starting when it cannot fetch the plugin
    // for it) and without OPENCLAW_ settings of another install. Keys ZOQ knows reach the gateway
    // through its configuration file.
    static QProcessEnvironment gatewayEnvironment(const QProcessEnvironment &inherited);

    // The process id of the held gateway, 0 when none.
    qint64 gatewayPid() const;
    // The process group of the gateway launched last and not yet ended (its pid), 0 when none.
    // Readable on any thread: the signal path ends this group when the GUI thread cannot.
    static qint64 gatewayGroupForSignals();
    // Whether the process is the gateway that this user's ZOQ launched last, as recorded in the
    // data folder (its owner, start time and command line must match).
    static bool isRecordedGateway(qint64 pid);
    // Whether the process runs this install's gateway: the Node.js that findNode() gives running
    // the gateway command of openclawMjsPath(), started with this data folder's configuration.
    // The record alone proves nothing: anyone can write one from what /proc shows.
    bool runsOurGateway(qint64 pid) const;

    // The origin of an outside service ("openai-http", "anthropic", "google", "openrouter",
    // "xai", "mistral", "groq", "deepseek", "together", "gitlab"): its setting when that is an
    // accepted origin, otherwise (with one log line for a refused one) the public host. Tests
    // may point one at a local stand-in, which wins over the setting.
    static QString serviceOrigin(const QString &id);
    static void setServiceOriginForTesting(const QString &id, const QString &origin);
    // The origin in its normal form ("https://host[:port]") when the text is an https:// origin,
    // or an http:// one on a loopback address; none for anything else (a path, a query, user
    // information, another scheme, plain HTTP to another machine).
    static std::optional<QString> acceptedOrigin(const QString &text);
    // The executable whose folder starts the search for the gateway script.
    static void setExecutablePathForTesting(const QString &path);
    // Multiplies the restart delays and the health deadline so tests need not wait them out.
    static void setTimeScaleForTesting(double scale);

    static constexpr int defaultPort = 18790;
    static constexpr int maxRestarts = 3;

Q_SIGNALS:
    void isRunningChanged();
    void statusMessageChanged();
    // A start has come to its end: up, failed, stopped, or taken over by the exit handling.
    void startFinished();

protected:
    explicit OpenClawService(QObject *parent = nullptr);

    bool m_isRunning = false;
    QString m_statusMessage = QStringLiteral("Not started");
    int m_port = defaultPort;
    QString m_token;

private:
    void setRunning(bool running);
    void setStatus(const QString &status);
    void writeDefaultWorkspaceFiles();
    QCoro::Task<std::optional<OpenClawError>> spawnGateway(quint64 startId);
    QCoro::Task<std::optional<OpenClawError>> waitForHealthy(QProcess *process, quint64 startId);
    void onProcessFinished(QProcess *process);
    void cancelPendingRestart();
    // Sends the stop signals to a process tree and waits for it; leaves the service's state alone.
    static void endProcessTree(QProcess *process);
    // Why the gateway cannot be launched on the port now, and whether --force is called for
    // (the port's holder is a gateway of ours).
    std::optional<OpenClawError> checkPort(bool &force) const;
    void recordGateway(qint64 pid);
    static void forgetRecordedGateway(qint64 pid);
    bool startIsCurrent(quint64 startId) const { return m_activeStart == startId; }
    // Ends the start under way, if any, and tells those who wait for it.
    void finishActiveStart();

    QPointer<QProcess> m_gatewayProcess;
    int m_restartCount = 0;
    QByteArray m_lastConfigHash;
    // Non-zero while a start is under way: the id of that start.
    quint64 m_activeStart = 0;
    quint64 m_startCounter = 0;
    QPointer<QTimer> m_pendingRestart;
    // Ends the gateway's group should this process die without stopping it.
    std::shared_ptr<GroupWatchdog> m_watchdog;
};
