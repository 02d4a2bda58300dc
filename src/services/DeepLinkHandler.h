#pragma once

#include <QCoroTask>

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <optional>

class AuthService;
class ConnectorService;

// Links are read on their raw text: QUrl lower-cases the host and re-encodes escapes, and both
// the routing by host and the sign-in fragment depend on the text exactly as it was opened.
namespace rawurl {

struct Parts
{
    std::optional<QString> scheme;   // as written, without ":"
    std::optional<QString> host;     // none without an authority ("//"); may be empty
    QString path;
    std::optional<QString> query;    // without "?"
    std::optional<QString> fragment; // without "#", still percent-encoded
};

// None when the text is not a URL: empty, or holding spaces or control characters.
std::optional<Parts> parse(const QString &text);

// Decodes %XX escapes; none on a malformed escape or when the bytes are not UTF-8.
std::optional<QString> percentDecode(const QString &text);

// The query's items in order, names and values decoded ("+" stays "+"); a name without "="
// has no value. An item whose name or value cannot be decoded keeps its raw text.
QList<QPair<QString, std::optional<QString>>> queryItems(const QString &query);
// The first item of that name: none when absent, an empty optional inside when it has no value.
std::optional<std::optional<QString>> queryItem(const QString &query, const QString &name);

} // namespace rawurl

// Routes every zoq:// link that reaches the app to the service that owns it, by the link's host
// compared exactly: "openrouter" and "oauth" to the connectors, everything else to sign-in.
class DeepLinkHandler : public QObject
{
    Q_OBJECT
public:
    DeepLinkHandler(AuthService &authService, ConnectorService &connectorService, QObject *parent = nullptr);

    // Takes the text of a link handed to the app; returns at once and routes it from the event
    // loop. Text that is not a URL is dropped without a word.
    void handleURL(const QString &text);

    AuthService &authService() const { return m_authService; }
    ConnectorService &connectorService() const { return m_connectorService; }

protected:
    // The three destinations of the routing table; tests record what reaches them.
    virtual QCoro::Task<> routeToOpenRouter(const QString &url);
    virtual QCoro::Task<> routeToOAuth(const QString &url);
    virtual QCoro::Task<> routeToAuth(const QString &url);

private:
    QCoro::Task<> route(QString url, std::optional<QString> host);

    AuthService &m_authService;
    ConnectorService &m_connectorService;
};
