// The two connector completion links, as far as the URL router needs them today: the failures
// are recorded as the connectors pane will show them; the OAuth code exchange is not here yet.
#include "services/ConnectorService.h"

#include "utilities/DeepLinkHandler.h"

QCoro::Task<> ConnectorService::handleOpenRouterCallback(const QString &url)
{
    const auto parts = rawurl::parse(url);
    const auto code = parts && parts->query ? rawurl::queryItem(*parts->query, QStringLiteral("code")) : std::nullopt;
    if (!code || !*code) {
        setError(QStringLiteral("No authorization code received from OpenRouter"));
        co_return;
    }
    // Nothing in ZOQ starts an OpenRouter sign-in, so there is never a verifier to finish one.
    setError(QStringLiteral("Missing PKCE code verifier — please try signing in again"));
}

QCoro::Task<> ConnectorService::handleOAuthCallback(const QString &url)
{
    const auto parts = rawurl::parse(url);
    if (!parts)
        co_return;
    const QString query = parts->query.value_or(QString());
    const auto error = rawurl::queryItem(query, QStringLiteral("error"));
    if (error && *error) {
        setError(QStringLiteral("OAuth denied: ") + **error);
        co_return;
    }
    const auto code = rawurl::queryItem(query, QStringLiteral("code"));
    if (!code || !*code) {
        setError(QStringLiteral("No authorization code received"));
        co_return;
    }
    setError(QStringLiteral("OAuth failed: the token exchange is not available in this version"));
}
