#pragma once

#include <QCoroTask>

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

class QNetworkAccessManager;
class QTimer;

// One entry of ~/.zoq/connectors.json.
struct Connector
{
    QString connectorType;
    QString displayName;
    QMap<QString, QString> config;
    bool isActive = true;
};

// The user's connectors: the connector file, the keychain copy of their keys, the Maton sync
// and the OAuth completion links.
class ConnectorService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    static ConnectorService &shared();

    bool isLoading() const { return m_isLoading; }
    QString error() const { return m_error; }
    const QList<Connector> &connectors() const { return m_connectors; }
    const QSet<QString> &activeMatonApps() const { return m_activeMatonApps; }
    bool gogInstalled() const { return m_gogInstalled; }

    void setActiveMatonAppsForTesting(const QSet<QString> &apps);

    QCoro::Task<> loadConnectors();
    void startMatonPolling();
    // One query of the Maton control API; replaces activeMatonApps only when the answer differs.
    QCoro::Task<> syncMatonConnections();
    // The config of the first connector of the type, active or not.
    std::optional<QMap<QString, QString>> configFor(const QString &type) const;
    // The keychain account (environment-variable name) of a connector type, if it has one.
    static std::optional<QString> environmentVariableName(const QString &type);
    // MATON_CONTROL_API_URL of the configuration, or the public control API.
    static QString matonControlApiBase();
    // Take the links' raw text.
    QCoro::Task<> handleOpenRouterCallback(const QString &url);
    QCoro::Task<> handleOAuthCallback(const QString &url);

Q_SIGNALS:
    void isLoadingChanged();
    void errorChanged();
    void connectorsChanged();
    void activeMatonAppsChanged();

protected:
    explicit ConnectorService(QObject *parent = nullptr);
    void setError(const QString &error);

    bool m_isLoading = false;
    QString m_error;
    QList<Connector> m_connectors;
    QSet<QString> m_activeMatonApps;
    bool m_gogInstalled = false;
    QTimer *m_pollTimer = nullptr;

private:
    std::optional<QString> findGogPath();
    QNetworkAccessManager *m_network = nullptr;
};
