#pragma once

#include <QCoroTask>

#include <QObject>
#include <QString>

#include <optional>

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
class AuthService : public QObject
{
    Q_OBJECT
public:
    static AuthService &shared();

    const std::optional<AuthSession> &session() const { return m_session; }

    QCoro::Task<> restoreSession();
    // Takes the link's raw text: routing and fragments are read before any URL normalisation.
    QCoro::Task<> handleDeepLink(const QString &url);
    QCoro::Task<> signOut();
    static void openLoginInBrowser();

    static QString sessionEstablishedNotification() { return QStringLiteral("zoq.sessionEstablished"); }

Q_SIGNALS:
    void sessionChanged();
    // The notification "zoq.sessionEstablished".
    void sessionEstablished();

protected:
    explicit AuthService(QObject *parent = nullptr);
    void setSession(std::optional<AuthSession> session);

    std::optional<AuthSession> m_session;
};
