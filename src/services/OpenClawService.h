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
#include <QString>
#include <QStringList>

#include <optional>

class QProcess;
class QTimer;

// Why a gateway start failed; description() is the text shown after "Failed: ".
class OpenClawError
{
public:
    enum class Kind { openclawNotFound, nodeNotFound, healthTimeout, launchFailed };

    static OpenClawError openclawNotFound(const QString &path) { return {Kind::openclawNotFound, path}; }
    static OpenClawError nodeNotFound() { return {Kind::nodeNotFound, {}}; }
    static OpenClawError healthTimeout() { return {Kind::healthTimeout, {}}; }
    static OpenClawError launchFailed(const QString &reason) { return {Kind::launchFailed, reason}; }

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
    // The whole configuration tree for the current keys, connectors, port and token. May start
    // a free-model refresh in the background.
    QJsonObject buildConfig();

    // Where Node.js and the gateway script are looked for.
    std::optional<QString> findNode() const;
    QString openclawMjsPath() const;
    // All descendants of a process: children first, then grandchildren, and so on.
    static QList<qint32> descendants(qint32 pid);

    // The process id of the held gateway, 0 when none.
    qint64 gatewayPid() const;

    // The HTTPS origin of an outside service ("openai-http", "anthropic", "google",
    // "openrouter", "xai", "mistral", "groq", "deepseek", "together", "gitlab"); tests point
    // one at a local stand-in.
    static QString serviceOrigin(const QString &id);
    static void setServiceOriginForTesting(const QString &id, const QString &origin);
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
};
