#pragma once

#include <QCoroTask>

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <optional>

// A session of the account backend as its auth API hands it out.
struct BackendSession
{
    QString accessToken;
    QString refreshToken;
    qint64 expiresAt = 0; // seconds since the epoch
    QString userId;       // upper-case UUID text
    std::optional<QString> email;

    QByteArray toJson() const;
    static std::optional<BackendSession> fromJson(const QByteArray &json);
};

// What a backend call gives back: a value, or a description of why there is none. The
// description never carries a token or a response body that could echo one.
template<typename T>
struct BackendResult
{
    std::optional<T> value;
    QString error;
    int status = 0; // HTTP status of a refused request, 0 otherwise
    bool ok() const { return value.has_value(); }
    static BackendResult success(T v) { return {std::move(v), {}, 0}; }
    static BackendResult failure(QString e, int s = 0) { return {std::nullopt, std::move(e), s}; }
};
struct BackendDone {};

// A small client of the account backend's public HTTP API (auth and table endpoints). Every
// request carries the project's public key as "apikey" and a bearer token: the stored session's
// access token when there is one, the public key otherwise. The session is shared through
// SecretSessionStore with every other client of the same backend address. Without a configured
// address no request is ever sent. A client must outlive the operations it has started.
class SupabaseClient : public QObject
{
    Q_OBJECT
public:
    SupabaseClient(std::optional<QUrl> backend, QString anonKey, QObject *parent = nullptr);
    // From SUPABASE_URL and SUPABASE_ANON_KEY of the configuration.
    static std::unique_ptr<SupabaseClient> fromEnvironment(QObject *parent = nullptr);
    // An http(s) address with a host; none when the text is absent, empty or anything else.
    static std::optional<QUrl> parseBackendUrl(const std::optional<QString> &text);

    bool isConfigured() const { return m_backend.has_value(); }

    // The stored session, renewed first when its access token has expired.
    QCoro::Task<BackendResult<BackendSession>> currentSession();
    // Installs a session from a pair of tokens: an expired access token is refreshed, otherwise
    // the user is fetched with it. The session is stored on success.
    QCoro::Task<BackendResult<BackendSession>> setSession(QString accessToken, QString refreshToken);
    QCoro::Task<BackendResult<BackendSession>> refreshSession();
    // Ends every session of the account and forgets the stored one.
    QCoro::Task<BackendResult<BackendDone>> signOut();

    // GET /rest/v1/<table>?select=…&<column>=eq.<value>…&order=…&limit=…
    struct Select
    {
        QString table;
        QString columns;
        QList<QPair<QString, QString>> equals;
        QString orderBy;
        bool ascending = true;
        std::optional<int> limit;
    };
    QCoro::Task<BackendResult<QJsonArray>> select(Select query);
    // DELETE /rest/v1/<table>?<column>=eq.<value>
    QCoro::Task<BackendResult<BackendDone>> deleteWhere(QString table, QString column, QString value);

    // Renews the stored session shortly before its access token expires, for as long as the
    // client lives. Off by default: only the sign-in service keeps the session fresh.
    void setAutoRefresh(bool on);

    // Reads the expiry ("exp") of an access token without checking its signature.
    static std::optional<qint64> tokenExpiry(const QString &accessToken);

Q_SIGNALS:
    // A renewal in the background stored this session.
    void sessionRefreshed(const BackendSession &session);

private:
    struct Reply
    {
        int status = 0;
        QByteArray body;
        QString networkError; // empty when an HTTP answer arrived
    };
    QCoro::Task<Reply> send(QByteArray method, QString pathAndQuery, QString bearer, QByteArray body = {},
                            QList<QPair<QByteArray, QByteArray>> extraHeaders = {});
    QCoro::Task<BackendResult<BackendSession>> refreshWith(QString refreshToken);
    QCoro::Task<std::optional<QString>> bearerForTables(QString *error);
    QString describe(const Reply &reply, const QStringList &secrets) const;
    QString storeKey() const;
    void store(const BackendSession &session);
    void scheduleRefresh(const BackendSession &session);
    QCoro::Task<> backgroundRefresh();

    std::optional<QUrl> m_backend;
    QString m_anonKey;
    QNetworkAccessManager m_network;
    QTimer m_refreshTimer;
    bool m_autoRefresh = false;
};
