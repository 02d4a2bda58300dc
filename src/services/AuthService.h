#pragma once

#include <QCoroTask>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class SupabaseClient;
struct BackendSession;

// The backend session of the signed-in user.
struct AuthSession
{
    QString accessToken;
    QString refreshToken;
    qint64 expiresAt = 0; // seconds since the epoch
    QString userId;       // upper-case UUID text
    std::optional<QString> email;
};

// Holds the user's account session with the backend; the only place that changes it.
// Sign-in happens in the browser, which hands the session back as a zoq://auth/callback link.
class AuthService : public QObject
{
    Q_OBJECT
public:
    static AuthService &shared();
    ~AuthService() override;

    const std::optional<AuthSession> &session() const { return m_session; }
    // Whether an account backend is configured here (SUPABASE_URL usable); without one nobody
    // can sign in, so the panel does not wait for a session.
    virtual bool isBackendConfigured() const;

    QCoro::Task<> restoreSession();
    // Takes the link's raw text: routing and fragments are read before any URL normalisation.
    QCoro::Task<> handleDeepLink(const QString &url);
    QCoro::Task<> signOut();
    static void openLoginInBrowser();

    static QString sessionEstablishedNotification() { return QStringLiteral("zoq.sessionEstablished"); }

    // A link's session is taken only this long after this run opened the sign-in page, so that
    // no other page can sign the user into an account of its choosing.
    static constexpr qint64 kPendingSignInSeconds = 30 * 60;
    static bool signInPending();
    // The web site's address when WEB_URL is not set.
    static QString defaultWebBase() { return QStringLiteral("https://zoq.app"); }

    // Tests see the address instead of a browser opening it.
    using UrlOpener = std::function<void(const QUrl &)>;
    static void setUrlOpenerForTesting(UrlOpener opener);
    static void resetPendingSignInForTesting();

Q_SIGNALS:
    // `session` was published anew (not on a background renewal of its tokens).
    void sessionChanged();
    // The notification "zoq.sessionEstablished".
    void sessionEstablished();
    // A sign-in completed: the app comes to the front, whatever else is active.
    void activationRequested();
    // The start-up restore has finished, with or without a session.
    void restored();

protected:
    explicit AuthService(QObject *parent = nullptr);
    void setSession(std::optional<AuthSession> session);

    std::optional<AuthSession> m_session;

private:
    void adoptRefreshed(const BackendSession &session);

    std::unique_ptr<SupabaseClient> m_supabase;
    quint64 m_changes = 0; // bumped by every change a restore must not undo
};
