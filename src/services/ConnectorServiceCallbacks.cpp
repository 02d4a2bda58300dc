// The two connector completion links: the OAuth code exchange and the OpenRouter redirect.
#include "services/ConnectorService.h"

#include "config/Environment.h"
#include "models/ConnectorRegistry.h"
#include "services/DeepLinkHandler.h"
#include "utilities/Text.h"

#include <QCoroNetworkReply>

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

namespace {
constexpr int kTokenTimeoutMs = 60 * 1000;

QByteArray formField(const char *name, const QString &value)
{
    // Only ASCII letters, digits and "-._~" stay as they are.
    return QByteArray(name) + '=' + QUrl::toPercentEncoding(value);
}

// The first path segment names the provider; "spotify" when the path has none.
QString providerOf(const QString &path)
{
    for (const QString &segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        return rawurl::percentDecode(segment).value_or(segment);
    return QStringLiteral("spotify");
}

// Any web page can open an OAuth link, and its "state" names the connector to store under: only
// a connector that signs in through OAuth may take the token, never one that holds a key the
// user typed (the Maton key, a provider's API key). The catalogue decides where it has an entry;
// otherwise the tool servers that run on the refresh token this exchange yields.
bool takesOAuthToken(const QString &type)
{
    if (const auto definition = ConnectorRegistry::connector(type))
        return definition->authType == ConnectorAuthType::oauth;
    return type == QLatin1String("spotify") || type == QLatin1String("outlook");
}
} // namespace

QString ConnectorError::description() const
{
    switch (m_kind) {
    case Kind::exchangeFailed:
        return QStringLiteral("Token exchange failed: ") + m_detail;
    case Kind::invalidResponse:
        return QStringLiteral("Invalid response from OAuth provider");
    }
    return {};
}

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
    // An empty "state" names no connector; a token stored under it would be lost.
    const auto state = rawurl::queryItem(query, QStringLiteral("state"));
    const QString type = state && *state && !(*state)->isEmpty() ? **state : QStringLiteral("spotify");
    if (!takesOAuthToken(type)) {
        setError(QStringLiteral("OAuth refused: \"%1\" is not a connector that signs in through OAuth").arg(type));
        co_return;
    }
    const QString provider = providerOf(parts->path);

    QPointer<ConnectorService> self(this);
    const Exchange result = co_await exchangeSpotifyCode(**code, QStringLiteral("zoq://oauth/") + provider + QStringLiteral("/callback"));
    if (!self)
        co_return;
    if (const QString *failure = std::get_if<QString>(&result)) {
        setError(QStringLiteral("OAuth failed: ") + *failure);
        co_return;
    }
    const QJsonValue refreshToken = std::get<QJsonObject>(result).value(QStringLiteral("refresh_token"));
    if (!refreshToken.isString()) {
        setError(QStringLiteral("No refresh token received."));
        co_return;
    }
    const auto definition = ConnectorRegistry::connector(type);
    QMap<QString, QString> config;
    config.insert(QString::fromLatin1("refresh_token"), refreshToken.toString());
    co_await saveConnector(type, definition ? definition->displayName : type, config);
}

QCoro::Task<ConnectorService::Exchange> ConnectorService::exchangeSpotifyCode(QString code, QString redirectURI)
{
    QNetworkRequest request(QUrl(spotifyAccountsBase() + QStringLiteral("/api/token")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(kTokenTimeoutMs);
    const QByteArray body = QByteArrayList{
        formField("grant_type", QStringLiteral("authorization_code")),
        formField("code", code),
        formField("redirect_uri", redirectURI),
        formField("client_id", Environment::value(QStringLiteral("SPOTIFY_CLIENT_ID")).value_or(QString())),
        formField("client_secret", Environment::value(QStringLiteral("SPOTIFY_CLIENT_SECRET")).value_or(QString())),
    }.join('&');

    QNetworkReply *reply = co_await network()->post(request, body);
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No HTTP answer at all: the transport's own description.
    if (!status.isValid())
        co_return Exchange(reply->errorString());
    const QByteArray answer = reply->readAll();
    if (status.toInt() < 200 || status.toInt() > 299) {
        const auto text = text::decodeUtf8Strict(answer);
        co_return Exchange(ConnectorError::exchangeFailed(text.value_or(QStringLiteral("Unknown"))).description());
    }
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(answer, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        co_return Exchange(parseError.errorString());
    if (!doc.isObject())
        co_return Exchange(ConnectorError::invalidResponse().description());
    co_return Exchange(doc.object());
}
