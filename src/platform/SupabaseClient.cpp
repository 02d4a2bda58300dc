/*
 * Talks to the account backend over HTTP: keeps one session alive, signs out, and reads or deletes
 * table rows. Every request goes through send(), which turns the outcome into a Reply, where
 * status 0 means no HTTP answer. Sessions live as JSON in SecretSessionStore under storeKey() and
 * are read back from there when needed, not kept in the object. Each new one passes through
 * store(), which saves it and arms the renewal timer; refreshWith() is the one place that trades a
 * refresh token for a new session, for the timer, expired sessions and sign-out alike.
 */
#include "platform/SupabaseClient.h"

#include "config/Environment.h"
#include "platform/SecretSessionStore.h"
#include "utilities/Clock.h"

#include <QCoroNetworkReply>

#include <QJsonDocument>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUuid>

#include <algorithm>
#include <chrono>

namespace {
constexpr qint64 kExpiryMarginSeconds = 10;  // a token this close to its end counts as expired
constexpr qint64 kRefreshAheadSeconds = 60;  // background renewal this long before the end
constexpr int kRetryMs = 30'000;
constexpr int kTimeoutMs = 30'000;

QString upperUuid(const QString &id)
{
    const QUuid uuid(id);
    return uuid.isNull() ? id.toUpper() : uuid.toString(QUuid::WithoutBraces).toUpper();
}

// Reads both a token answer from the backend and the JSON written by BackendSession::toJson(), so
// the field names must stay the same in both. Broken JSON parses to an empty object and ends at
// the check for missing tokens or user id.
std::optional<BackendSession> sessionFromTokenAnswer(const QByteArray &body)
{
    const QJsonObject o = QJsonDocument::fromJson(body).object();
    const QString access = o.value(QLatin1String("access_token")).toString();
    const QString refresh = o.value(QLatin1String("refresh_token")).toString();
    const QJsonObject user = o.value(QLatin1String("user")).toObject();
    if (access.isEmpty() || refresh.isEmpty() || user.value(QLatin1String("id")).toString().isEmpty())
        return std::nullopt;
    BackendSession s;
    s.accessToken = access;
    s.refreshToken = refresh;
    const qint64 now = Clock::nowMs() / 1000;
    // The absolute time comes first, then the exp claim inside the token; the relative expires_in,
    // or 3600 seconds without it, counts from now and is the last resort. toJson() always writes
    // expires_at, so a session read back later does not get a new lease of life.
    if (o.value(QLatin1String("expires_at")).isDouble())
        s.expiresAt = static_cast<qint64>(o.value(QLatin1String("expires_at")).toDouble());
    else if (const auto exp = SupabaseClient::tokenExpiry(access))
        s.expiresAt = *exp;
    else
        s.expiresAt = now + static_cast<qint64>(o.value(QLatin1String("expires_in")).toDouble(3600));
    s.userId = upperUuid(user.value(QLatin1String("id")).toString());
    if (user.value(QLatin1String("email")).isString())
        s.email = user.value(QLatin1String("email")).toString();
    return s;
}

// With the margin of 10 seconds, a session ending at 1000 counts as expired from 990 on and as
// live at 989.
bool expired(const BackendSession &s)
{
    return s.expiresAt - kExpiryMarginSeconds <= Clock::nowMs() / 1000;
}

// A refusal by the auth API (as opposed to no answer or a server fault) means the refresh token
// is spent: the stored session cannot come back.
bool refused(int status)
{
    // 408 and 429 are a timeout and a rate limit, which may pass, so they count like a server
    // fault. Status 0, no answer, is not a refusal either.
    return status >= 400 && status < 500 && status != 408 && status != 429;
}
} // namespace

QByteArray BackendSession::toJson() const
{
    QJsonObject user{{QStringLiteral("id"), userId}};
    if (email)
        user.insert(QStringLiteral("email"), *email);
    const QJsonObject o{{QStringLiteral("access_token"), accessToken},
                        {QStringLiteral("refresh_token"), refreshToken},
                        {QStringLiteral("expires_at"), static_cast<double>(expiresAt)},
                        {QStringLiteral("user"), user}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<BackendSession> BackendSession::fromJson(const QByteArray &json)
{
    return sessionFromTokenAnswer(json);
}

SupabaseClient::SupabaseClient(std::optional<QUrl> backend, QString anonKey, QObject *parent)
    : QObject(parent), m_backend(std::move(backend)), m_anonKey(std::move(anonKey))
{
    m_network.setProxy(QNetworkProxy::NoProxy);
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { backgroundRefresh(); });
}

std::unique_ptr<SupabaseClient> SupabaseClient::fromEnvironment(QObject *parent)
{
    const auto &env = Environment::env();
    const auto url = env.contains(QStringLiteral("SUPABASE_URL"))
        ? std::optional<QString>(env.value(QStringLiteral("SUPABASE_URL")))
        : std::nullopt;
    return std::make_unique<SupabaseClient>(parseBackendUrl(url), env.value(QStringLiteral("SUPABASE_ANON_KEY")),
                                            parent);
}

std::optional<QUrl> SupabaseClient::parseBackendUrl(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    // A query or fragment is refused because send() appends the path to this URL as plain text,
    // and it would end up inside them.
    if (!url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))
        || url.hasQuery() || url.hasFragment())
        return std::nullopt;
    return url;
}

// Takes exp, in seconds since 1970, from the middle of the token's three dot-separated parts. The
// signature is not looked at; setSession() leaves judging the token to the backend.
std::optional<qint64> SupabaseClient::tokenExpiry(const QString &accessToken)
{
    const QStringList parts = accessToken.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return std::nullopt;
    QByteArray payload = parts.at(1).toLatin1();
    // JWTs leave out the base64 padding: 43 characters get one '=' to reach 44, 42 get two.
    while (payload.size() % 4 != 0)
        payload.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(
        payload, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QJsonValue exp = QJsonDocument::fromJson(*decoded).object().value(QLatin1String("exp"));
    if (!exp.isDouble())
        return std::nullopt;
    return static_cast<qint64>(exp.toDouble());
}

// Both the key of the stored session and the base of each request address, so a changed backend
// URL starts without the old one's session.
QString SupabaseClient::storeKey() const
{
    return m_backend ? m_backend->toString(QUrl::StripTrailingSlash) : QString();
}

// The save is not awaited. It has already put the session into the in-memory copy when the call
// returns, so a load right after sees the new tokens even while the Secret Service is still
// working.
void SupabaseClient::store(const BackendSession &session)
{
    SecretSessionStore::save(storeKey(), session.toJson());
    scheduleRefresh(session);
}

// Switching on only sets the flag; the timer starts with the next session that goes through
// scheduleRefresh(). Switching off stops a pending renewal but not one already running.
void SupabaseClient::setAutoRefresh(bool on)
{
    m_autoRefresh = on;
    if (!on)
        m_refreshTimer.stop();
}

void SupabaseClient::scheduleRefresh(const BackendSession &session)
{
    if (!m_autoRefresh)
        return;
    const qint64 dueSeconds = session.expiresAt - kRefreshAheadSeconds - Clock::nowMs() / 1000;
    // A session with 3600 seconds left is renewed after 3540. One with 30 left gives -30 and waits
    // the minimum of 5 seconds, which keeps short-lived tokens from causing a tight loop; the
    // upper bound of a day also keeps the value within int milliseconds.
    const qint64 ms = std::clamp<qint64>(dueSeconds * 1000, 5'000, 24LL * 3600 * 1000);
    m_refreshTimer.start(static_cast<int>(ms));
}

QCoro::Task<> SupabaseClient::backgroundRefresh()
{
    const auto result = co_await refreshSession();
    if (result.ok()) {
        Q_EMIT sessionRefreshed(*result.value);
        co_return;
    }
    // No answer or a server fault: try again later. A refusal leaves the session to expire.
    if (m_autoRefresh && !refused(result.status) && (co_await SecretSessionStore::load(storeKey())))
        m_refreshTimer.start(kRetryMs);
}

// pathAndQuery must be percent-encoded already, since the address is parsed strictly. HTTP error
// codes are not failures here: callers get status and body and decide. The parameters are taken by
// value because the coroutine can outlive the arguments it was called with.
QCoro::Task<SupabaseClient::Reply> SupabaseClient::send(QByteArray method, QString pathAndQuery, QString bearer,
                                                       QByteArray body, QList<QPair<QByteArray, QByteArray>> extraHeaders)
{
    Reply out;
    if (!m_backend) {
        out.networkError = QStringLiteral("No account backend is configured (SUPABASE_URL)");
        co_return out;
    }
    QNetworkRequest request(QUrl(storeKey() + pathAndQuery, QUrl::StrictMode));
    request.setTransferTimeout(kTimeoutMs);
    request.setRawHeader("apikey", m_anonKey.toUtf8());
    request.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    request.setRawHeader("Accept", "application/json");
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    for (const auto &h : extraHeaders)
        request.setRawHeader(h.first, h.second);
    QNetworkReply *reply = m_network.sendCustomRequest(request, method, body);
    co_await qCoro(reply).waitForFinished();
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    if (out.status == 0)
        out.networkError = reply->errorString();
    reply->deleteLater();
    co_return out;
}

// Builds the text for a failed reply: status 400 with the message "bad code" gives "HTTP 400: bad
// code".
QString SupabaseClient::describe(const Reply &reply, const QStringList &secrets) const
{
    if (!reply.networkError.isEmpty())
        return reply.networkError;
    // Only the backend's short message is kept, and only when it repeats no token.
    const QJsonObject o = QJsonDocument::fromJson(reply.body).object();
    QString message;
    for (const char *key : {"msg", "error_description", "message", "error"}) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isString() && !v.toString().isEmpty()) {
            message = v.toString();
            break;
        }
    }
    const bool echoes = message.contains(QLatin1String("eyJ"))
        || std::any_of(secrets.begin(), secrets.end(),
                       [&](const QString &s) { return !s.isEmpty() && message.contains(s); });
    // Dropped whole rather than shortened, since a cut message could still hold part of a token;
    // the text is then the bare status.
    if (echoes || message.size() > 200)
        message.clear();
    QString text = QStringLiteral("HTTP %1").arg(reply.status);
    if (!message.isEmpty())
        text += QStringLiteral(": ") + message;
    return text;
}

// Gives the stored session while it is live and renews it first when it is not. Handing out a live
// one also arms the renewal timer, which is how a session from an earlier run gets its background
// refresh.
QCoro::Task<BackendResult<BackendSession>> SupabaseClient::currentSession()
{
    using R = BackendResult<BackendSession>;
    if (!m_backend)
        co_return R::failure(QStringLiteral("No account backend is configured (SUPABASE_URL)"));
    const auto stored = co_await SecretSessionStore::load(storeKey());
    const auto session = stored ? BackendSession::fromJson(*stored) : std::nullopt;
    if (!session)
        co_return R::failure(QStringLiteral("No stored session"));
    if (!expired(*session)) {
        scheduleRefresh(*session);
        co_return R::success(*session);
    }
    co_return co_await refreshWith(session->refreshToken);
}

// Renews even when the token is still live, unlike currentSession(); the timer relies on this, as
// it normally fires 60 seconds before the end.
QCoro::Task<BackendResult<BackendSession>> SupabaseClient::refreshSession()
{
    using R = BackendResult<BackendSession>;
    const auto stored = co_await SecretSessionStore::load(storeKey());
    const auto session = stored ? BackendSession::fromJson(*stored) : std::nullopt;
    if (!session)
        co_return R::failure(QStringLiteral("No stored session"));
    co_return co_await refreshWith(session->refreshToken);
}

QCoro::Task<BackendResult<BackendSession>> SupabaseClient::refreshWith(QString refreshToken)
{
    using R = BackendResult<BackendSession>;
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("refresh_token"), refreshToken}})
                                .toJson(QJsonDocument::Compact);
    const Reply reply = co_await send("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"), m_anonKey, body);
    if (reply.status < 200 || reply.status >= 300) {
        // A refused refresh token is spent for good: forget the session it belonged to.
        const auto stored = co_await SecretSessionStore::load(storeKey());
        // Read again, because a sign-in or another renewal may have stored a newer session during
        // the request; only the one with this very refresh token is removed.
        const auto session = stored ? BackendSession::fromJson(*stored) : std::nullopt;
        if (refused(reply.status) && session && session->refreshToken == refreshToken)
            SecretSessionStore::remove(storeKey());
        co_return R::failure(describe(reply, {refreshToken}), reply.status);
    }
    const auto session = sessionFromTokenAnswer(reply.body);
    if (!session)
        co_return R::failure(QStringLiteral("Invalid session answer from the account backend"), reply.status);
    store(*session);
    co_return R::success(*session);
}

QCoro::Task<BackendResult<BackendSession>> SupabaseClient::setSession(QString accessToken, QString refreshToken)
{
    using R = BackendResult<BackendSession>;
    if (!m_backend)
        co_return R::failure(QStringLiteral("No account backend is configured (SUPABASE_URL)"));
    if (accessToken.isEmpty() || refreshToken.isEmpty())
        co_return R::failure(QStringLiteral("Missing access or refresh token"));
    const auto exp = tokenExpiry(accessToken);
    if (!exp)
        co_return R::failure(QStringLiteral("Invalid JWT structure"));
    // An expired token cannot be checked with the user request, so the refresh token is traded at
    // once. A live one is checked by the backend below, and nothing is stored until that succeeds.
    if (*exp <= Clock::nowMs() / 1000)
        co_return co_await refreshWith(refreshToken);
    const Reply reply = co_await send("GET", QStringLiteral("/auth/v1/user"), accessToken);
    if (reply.status < 200 || reply.status >= 300)
        co_return R::failure(describe(reply, {accessToken, refreshToken}), reply.status);
    const QJsonObject user = QJsonDocument::fromJson(reply.body).object();
    if (user.value(QLatin1String("id")).toString().isEmpty())
        co_return R::failure(QStringLiteral("Invalid user answer from the account backend"), reply.status);
    BackendSession session;
    session.accessToken = accessToken;
    session.refreshToken = refreshToken;
    session.expiresAt = *exp;
    session.userId = upperUuid(user.value(QLatin1String("id")).toString());
    if (user.value(QLatin1String("email")).isString())
        session.email = user.value(QLatin1String("email")).toString();
    store(session);
    co_return R::success(session);
}

// Ends the session on the backend first and forgets it locally after. With no answer or a server
// fault the stored session stays, so that sign-out can be tried again.
QCoro::Task<BackendResult<BackendDone>> SupabaseClient::signOut()
{
    using R = BackendResult<BackendDone>;
    if (!m_backend)
        co_return R::failure(QStringLiteral("No account backend is configured (SUPABASE_URL)"));
    const auto stored = co_await SecretSessionStore::load(storeKey());
    auto session = stored ? BackendSession::fromJson(*stored) : std::nullopt;
    if (!session) {
        m_refreshTimer.stop();
        co_return R::success({});
    }
    // The logout must carry a live token, or the account's other sessions would survive it.
    if (expired(*session)) {
        const auto renewed = co_await refreshWith(session->refreshToken);
        if (!renewed.ok()) {
            if (!refused(renewed.status))
                co_return R::failure(renewed.error, renewed.status);
            // The session was already ended elsewhere; nothing is left to end from here.
            m_refreshTimer.stop();
            SecretSessionStore::remove(storeKey());
            co_return R::success({});
        }
        session = renewed.value;
    }
    const Reply reply = co_await send("POST", QStringLiteral("/auth/v1/logout?scope=global"), session->accessToken);
    // 401, 403 and 404 say this session no longer exists on the backend: it is over either way.
    const bool over = reply.status == 401 || reply.status == 403 || reply.status == 404;
    if ((reply.status < 200 || reply.status >= 300) && !over)
        co_return R::failure(describe(reply, {session->accessToken, session->refreshToken}), reply.status);
    m_refreshTimer.stop();
    SecretSessionStore::remove(storeKey());
    co_return R::success({});
}

// Writes *error only when it returns nothing, so error must point to a live string until the task
// ends. A failed renewal does not fall back to the anon key: a signed-in user gets an error, not
// the answer meant for an anonymous one.
QCoro::Task<std::optional<QString>> SupabaseClient::bearerForTables(QString *error)
{
    const auto stored = co_await SecretSessionStore::load(storeKey());
    const auto session = stored ? BackendSession::fromJson(*stored) : std::nullopt;
    if (!session)
        co_return QString(m_anonKey); // a copy: the promise may move from what it is given
    if (!expired(*session))
        co_return session->accessToken;
    const auto renewed = co_await refreshWith(session->refreshToken);
    if (!renewed.ok()) {
        *error = renewed.error;
        co_return std::nullopt;
    }
    co_return renewed.value->accessToken;
}

namespace {
// Leaves only letters, digits and - . _ ~ as they are, so a value such as "a&b" becomes "a%26b"
// and cannot start another parameter.
QString encoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}
} // namespace

QCoro::Task<BackendResult<QJsonArray>> SupabaseClient::select(Select query)
{
    using R = BackendResult<QJsonArray>;
    if (!m_backend)
        co_return R::failure(QStringLiteral("No account backend is configured (SUPABASE_URL)"));
    QString error;
    const auto bearer = co_await bearerForTables(&error);
    if (!bearer)
        co_return R::failure(error);
    // Columns given as "id, name" become "id%2Cname"; the space would otherwise go into the
    // request as part of the list.
    QString target = QStringLiteral("/rest/v1/") + encoded(query.table) + QStringLiteral("?select=")
        + encoded(QString(query.columns).remove(QLatin1Char(' ')));
    for (const auto &eq : query.equals)
        target += QLatin1Char('&') + encoded(eq.first) + QStringLiteral("=eq.") + encoded(eq.second);
    // PostgreSQL puts nulls first when descending, so nullslast is spelled out to keep rows
    // without a value at the end in both directions.
    if (!query.orderBy.isEmpty())
        target += QStringLiteral("&order=") + encoded(query.orderBy)
            + (query.ascending ? QStringLiteral(".asc.nullslast") : QStringLiteral(".desc.nullslast"));
    if (query.limit)
        target += QStringLiteral("&limit=") + QString::number(*query.limit);
    const Reply reply = co_await send("GET", target, *bearer);
    if (reply.status < 200 || reply.status >= 300)
        co_return R::failure(describe(reply, {*bearer}), reply.status);
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isArray())
        co_return R::failure(QStringLiteral("The answer is not a list of rows"), reply.status);
    co_return R::success(doc.array());
}

// Deletes each row whose column equals the value. Success means the backend accepted the request;
// how many rows matched is not looked at, so no match succeeds as well.
QCoro::Task<BackendResult<BackendDone>> SupabaseClient::deleteWhere(QString table, QString column, QString value)
{
    using R = BackendResult<BackendDone>;
    if (!m_backend)
        co_return R::failure(QStringLiteral("No account backend is configured (SUPABASE_URL)"));
    QString error;
    const auto bearer = co_await bearerForTables(&error);
    if (!bearer)
        co_return R::failure(error);
    const QString target = QStringLiteral("/rest/v1/") + encoded(table) + QLatin1Char('?') + encoded(column)
        + QStringLiteral("=eq.") + encoded(value);
    const Reply reply = co_await send("DELETE", target, *bearer);
    if (reply.status < 200 || reply.status >= 300)
        co_return R::failure(describe(reply, {*bearer}), reply.status);
    co_return R::success({});
}
