/*
 * Keeps the one current session and announces when it changes. It is replaced by the start-up
 * restore, by a sign-in link and by a sign-out, each of which waits for the backend client first,
 * and quietly by token renewals. Since those waits can overlap, m_changes lets the restore notice
 * that something newer has happened. A link counts only while a sign-in opened by
 * openLoginInBrowser() is pending, a time kept per process and not per object.
 */
#include "services/AuthService.h"

#include "config/Environment.h"
#include "platform/SupabaseClient.h"
#include "utilities/Clock.h"
#include "services/DeepLinkHandler.h"
#include "utilities/Log.h"

#include <QDesktopServices>
#include <QHash>
#include <QTimer>

namespace {
AuthSession fromBackend(const BackendSession &s)
{
    return AuthSession{s.accessToken, s.refreshToken, s.expiresAt, s.userId, s.email};
}

// Empty means that no sign-in is open. It lives outside the class instance because
// openLoginInBrowser() and signInPending() are static.
std::optional<QDateTime> &pendingSince()
{
    static std::optional<QDateTime> since;
    return since;
}

AuthService::UrlOpener &urlOpener()
{
    static AuthService::UrlOpener opener;
    return opener;
}

bool sameSession(const std::optional<AuthSession> &a, const std::optional<AuthSession> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    // Here both are set or both are empty, and two empty ones are equal. The expiry is not
    // compared, so a session that differs in nothing else causes no signal.
    return !a
        || (a->accessToken == b->accessToken && a->refreshToken == b->refreshToken && a->userId == b->userId
            && a->email == b->email);
}
} // namespace

bool AuthService::isBackendConfigured() const
{
    return m_supabase && m_supabase->isConfigured();
}

AuthService::AuthService(QObject *parent) : QObject(parent), m_supabase(SupabaseClient::fromEnvironment())
{
    m_supabase->setAutoRefresh(true);
    connect(m_supabase.get(), &SupabaseClient::sessionRefreshed, this, &AuthService::adoptRefreshed);
    // As a task of its own, so that whoever created the service can connect to it first.
    QTimer::singleShot(0, this, [this] { restoreSession(); });
}

AuthService::~AuthService() = default;

AuthService &AuthService::shared()
{
    // Never deleted, so its destructor does not run during static destruction, when the
    // application object may be gone.
    static AuthService *instance = new AuthService;
    return *instance;
}

void AuthService::setSession(std::optional<AuthSession> session)
{
    if (sameSession(m_session, session))
        return;
    // Stored before the signal, so that observers calling session() already see the new value.
    m_session = std::move(session);
    Q_EMIT sessionChanged();
}

void AuthService::adoptRefreshed(const BackendSession &session)
{
    // Fresh tokens for the same user replace the old ones quietly: the user is no more or less
    // signed in than before, and observers of `session` react to sign-in and sign-out only.
    if (!m_session || m_session->userId != session.userId)
        return;
    m_session = fromBackend(session);
}

QCoro::Task<> AuthService::restoreSession()
{
    // Remembers the count from before the wait. If a link completes meanwhile, the count goes from
    // 0 to 1, the stored session is dropped, and restored() is still emitted.
    const quint64 before = m_changes;
    const auto result = co_await m_supabase->currentSession();
    // A callback or a sign-out that finished meanwhile is newer than what was stored.
    if (m_changes == before)
        setSession(result.ok() ? std::optional<AuthSession>(fromBackend(*result.value)) : std::nullopt);
    Q_EMIT restored();
}

QCoro::Task<> AuthService::handleDeepLink(const QString &url)
{
    const auto parts = rawurl::parse(url);
    if (!parts || parts->scheme != QLatin1String("zoq") || parts->host != QLatin1String("auth") || !parts->fragment)
        co_return;
    QHash<QString, QString> pairs;
    for (const QString &piece : parts->fragment->split(QLatin1Char('&'))) {
        // A piece must split into exactly two parts: "a" and "a=b=c" are both skipped. A value
        // that cannot be decoded is kept as written, and of two equal keys the later one wins.
        const QStringList kv = piece.split(QLatin1Char('='));
        if (kv.size() != 2)
            continue;
        pairs.insert(kv.at(0), rawurl::percentDecode(kv.at(1)).value_or(kv.at(1)));
    }
    if (pairs.isEmpty() || !pairs.contains(QStringLiteral("access_token"))
        || !pairs.contains(QStringLiteral("refresh_token")))
        co_return;
    // Checked before the tokens reach the client, so an unrequested link leaves its session alone.
    // The time the client then takes does not count against the limit.
    if (!signInPending()) {
        elog(QStringLiteral("Auth callback ignored: no sign-in opened by ZOQ is pending"));
        co_return;
    }
    const auto result = co_await m_supabase->setSession(pairs.value(QStringLiteral("access_token")),
                                                        pairs.value(QStringLiteral("refresh_token")));
    if (!result.ok()) {
        elog(QStringLiteral("Auth error: ") + result.error);
        co_return;
    }
    // Cleared only on success: after a failed attempt the link can be opened again within the time
    // limit, while a later link needs a new sign-in.
    pendingSince().reset();
    ++m_changes;
    setSession(fromBackend(*result.value));
    Q_EMIT activationRequested();
    Q_EMIT sessionEstablished();
}

QCoro::Task<> AuthService::signOut()
{
    const auto result = co_await m_supabase->signOut();
    // On failure the local session stays, so the user still counts as signed in and can try again.
    if (!result.ok()) {
        elog(QStringLiteral("Sign out error: ") + result.error);
        co_return;
    }
    ++m_changes;
    setSession(std::nullopt);
}

bool AuthService::signInPending()
{
    const auto &since = pendingSince();
    if (!since)
        return false;
    const qint64 age = since->secsTo(Clock::now());
    // The limit is inclusive: 1800 seconds pass, 1801 do not. A negative age means the clock was
    // set back, and the sign-in then no longer counts.
    return age >= 0 && age <= kPendingSignInSeconds;
}

void AuthService::openLoginInBrowser()
{
    const auto &env = Environment::env();
    const QString base = env.contains(QStringLiteral("WEB_URL")) ? env.value(QStringLiteral("WEB_URL")) : defaultWebBase();
    // Letters, digits, ":" and "/" are allowed in a query: the callback goes in as written.
    const QString callback = QString::fromLatin1(
        QUrl::toPercentEncoding(QStringLiteral("zoq://auth/callback"), QByteArrayLiteral(":/?@!$&'()*+,;=-._~")));
    const QUrl address(base + QStringLiteral("/auth/login?redirect=") + callback, QUrl::StrictMode);
    if (!address.isValid() || address.scheme().isEmpty())
        return;
    // Noted before the browser opens, so that even an immediate callback finds the sign-in
    // pending.
    pendingSince() = Clock::now();
    if (urlOpener())
        urlOpener()(address);
    else
        QDesktopServices::openUrl(address);
}

void AuthService::setUrlOpenerForTesting(UrlOpener opener)
{
    urlOpener() = std::move(opener);
}

void AuthService::resetPendingSignInForTesting()
{
    pendingSince().reset();
}
