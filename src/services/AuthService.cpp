// Placeholder until account sign-in lands: nobody is ever signed in.
#include "services/AuthService.h"

AuthService::AuthService(QObject *parent) : QObject(parent) {}

AuthService &AuthService::shared()
{
    static AuthService *instance = new AuthService;
    return *instance;
}

void AuthService::setSession(std::optional<AuthSession> session)
{
    m_session = std::move(session);
    Q_EMIT sessionChanged();
}

QCoro::Task<> AuthService::restoreSession()
{
    co_return;
}

QCoro::Task<> AuthService::handleDeepLink(const QString &)
{
    co_return;
}

QCoro::Task<> AuthService::signOut()
{
    setSession(std::nullopt);
    co_return;
}

void AuthService::openLoginInBrowser() {}
