#pragma once

#include <QCoroTask>

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>
#include <variant>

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

// Why an OAuth code exchange failed; description() is the text that follows "OAuth failed: ".
class ConnectorError
{
public:
    enum class Kind { exchangeFailed, invalidResponse };

    static ConnectorError exchangeFailed(const QString &detail) { return {Kind::exchangeFailed, detail}; }
    static ConnectorError invalidResponse() { return {Kind::invalidResponse, {}}; }

    Kind kind() const { return m_kind; }
    QString description() const;

private:
    ConnectorError(Kind kind, QString detail) : m_kind(kind), m_detail(std::move(detail)) {}
    Kind m_kind;
    QString m_detail;
};

// The user's connectors: the connector file, the keychain copy of their keys, the Maton sync
// and the OAuth completion links.
class ConnectorService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    using LocalConnectorEntry = Connector;

    // The whole connector file.
    struct ConnectorFile
    {
        QList<LocalConnectorEntry> connectors;

        // The gateway's reading rules: one bad entry fails the whole file (why says where).
        static std::optional<ConnectorFile> decode(const QByteArray &json, QString *why = nullptr);
        // Compact JSON, "/" written as "\/", other text as plain UTF-8.
        QByteArray encode() const;
    };

    static ConnectorService &shared();

    bool isLoading() const { return m_isLoading; }
    QString error() const { return m_error; }
    const QList<Connector> &connectors() const { return m_connectors; }
    const QSet<QString> &activeMatonApps() const { return m_activeMatonApps; }
    bool gogInstalled() const { return m_gogInstalled; }

    void setActiveMatonAppsForTesting(const QSet<QString> &apps);
    // Keychain copies still under way (they run behind loads, saves and removals).
    bool keychainBusy() const { return m_keychainPending > 0; }

    QCoro::Task<> loadConnectors();
    // Replaces the first connector of the type in its place, or appends one; always active.
    QCoro::Task<> saveConnector(QString type, QString displayName, QMap<QString, QString> config);
    // Removes every connector of the type.
    QCoro::Task<> disconnectConnector(QString type);
    // Any active connector of the type.
    bool isConnected(const QString &type) const;
    void startMatonPolling();
    // One query of the Maton control API; replaces activeMatonApps only when the answer differs.
    QCoro::Task<> syncMatonConnections();
    // The config of the first connector of the type, active or not.
    std::optional<QMap<QString, QString>> configFor(const QString &type) const;
    // The keychain account (environment-variable name) of a connector type, if it has one.
    static std::optional<QString> environmentVariableName(const QString &type);
    // MATON_CONTROL_API_URL of the configuration, or the public control API.
    static QString matonControlApiBase();
    // MATON_WEB_URL of the configuration, or the public Maton web site.
    static QString matonWebsite();
    // SPOTIFY_ACCOUNTS_URL of the configuration, or Spotify's public account service.
    static QString spotifyAccountsBase();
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
    // The token response, or the text of why the exchange failed.
    using Exchange = std::variant<QJsonObject, QString>;

    std::optional<QString> findGogPath();
    // Keychain copies go to the Secret Service thread in order; nothing here waits for them.
    void syncKeychain(const QString &type, const QMap<QString, QString> &config, bool deleting);
    QCoro::Task<> writeKeychainCopy(QString name, std::optional<QString> key);
    // After a load: copies only the keys the keychain does not hold already.
    QCoro::Task<> copyKeysToKeychain();
    void persistAndRegenerate();
    // The connector file, or none when it is missing or does not decode (logged once per reason).
    std::optional<ConnectorFile> readConnectorFile();
    void loadBeforeFirstChange();
    // Whether the file may be replaced: it decodes, is missing, or was just moved aside.
    bool writableOver(const QString &path);
    QCoro::Task<Exchange> exchangeSpotifyCode(QString code, QString redirectURI);
    QNetworkAccessManager *network();
    QNetworkAccessManager *m_network = nullptr;
    bool m_loaded = false;
    QString m_loggedFileProblem;
    QHash<QString, QString> m_keychainCopies; // name -> key the keychain is known to hold
    quint64 m_keychainWrites = 0;
    int m_keychainPending = 0;
};
