/*
 * Splits a link into raw parts and passes the unchanged text to the service that handles it.
 * handleURL parses once, to reject unusable text and to learn the host, then queues route on the
 * event loop; route compares the host and awaits one of three virtual steps. The connector service
 * parses the link again with the same rawurl functions to read its query items. The handler holds
 * plain references, so both services must outlive it.
 */
#include "services/DeepLinkHandler.h"

#include "services/AuthService.h"
#include "services/ConnectorService.h"
#include "utilities/Text.h"

#include <QTimer>

namespace rawurl {

namespace {
bool isSchemeStart(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isSchemeChar(QChar c)
{
    return isSchemeStart(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+')
        || c == QLatin1Char('-') || c == QLatin1Char('.');
}

// Gives 0 to 15 for a hex digit in either case and -1 for other characters, which percentDecode
// takes as a malformed escape.
int hexValue(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
        return c.unicode() - 'a' + 10;
    if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
        return c.unicode() - 'A' + 10;
    return -1;
}

// Drops user information and port: "user@host:80" gives "host".
QString hostOfAuthority(const QString &authority)
{
    QString hostPort = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
    // A bracketed IPv6 address has colons of its own, so it is cut at the bracket before the port
    // search: "[::1]:80" gives "[::1]".
    if (hostPort.startsWith(QLatin1Char('['))) {
        const qsizetype close = hostPort.indexOf(QLatin1Char(']'));
        return close < 0 ? hostPort : hostPort.left(close + 1);
    }
    const qsizetype colon = hostPort.lastIndexOf(QLatin1Char(':'));
    // A colon with nothing after it counts as an empty port and is dropped as well, while
    // "host:x1" stays whole because "x" is not a digit.
    if (colon >= 0) {
        bool digits = true;
        for (qsizetype i = colon + 1; i < hostPort.size(); ++i)
            digits = digits && hostPort.at(i).isDigit();
        if (digits)
            return hostPort.left(colon);
    }
    return hostPort;
}
} // namespace

std::optional<Parts> parse(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    for (const QChar c : text) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control)
            return std::nullopt;
    }
    Parts parts;
    QString rest = text;
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    // Without a valid scheme the whole text stays in rest: "a/b:c" has a "/" before its colon and
    // ends up as a path.
    if (colon > 0 && isSchemeStart(text.at(0))) {
        bool valid = true;
        for (qsizetype i = 1; i < colon && valid; ++i)
            valid = isSchemeChar(text.at(i));
        if (valid) {
            parts.scheme = text.left(colon);
            rest = text.mid(colon + 1);
        }
    }
    // The fragment is cut off before the query because it may hold a "?": "a#b?c" has the fragment
    // "b?c" and no query.
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        parts.fragment = rest.mid(hash + 1);
        rest.truncate(hash);
    }
    const qsizetype question = rest.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        parts.query = rest.mid(question + 1);
        rest.truncate(question);
    }
    // "//oauth/spotify/callback" gives the host "oauth" and the path "/spotify/callback";
    // "//oauth" gives an empty path.
    if (rest.startsWith(QLatin1String("//"))) {
        const qsizetype slash = rest.indexOf(QLatin1Char('/'), 2);
        const QString authority = slash < 0 ? rest.mid(2) : rest.mid(2, slash - 2);
        parts.host = hostOfAuthority(authority);
        rest = slash < 0 ? QString() : rest.mid(slash);
    }
    parts.path = rest;
    return parts;
}

std::optional<QString> percentDecode(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    qsizetype plainStart = 0;
    // The loop runs one step past the end so that the text after the last escape is added by the
    // same code.
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text.at(i) != QLatin1Char('%'))
            continue;
        // Plain runs are converted whole so that surrogate pairs stay together.
        bytes.append(text.mid(plainStart, i - plainStart).toUtf8());
        if (i == text.size())
            break;
        // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 rejects it.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int hi = hexValue(text.at(i + 1));
        const int lo = hexValue(text.at(i + 2));
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes.append(static_cast<char>(hi * 16 + lo));
        i += 2;
        plainStart = i + 1;
    }
    // UTF-8 is decoded only once all bytes are in, since "%C3%A9" is two escapes but one
    // character.
    return text::decodeUtf8Strict(bytes);
}

QList<QPair<QString, std::optional<QString>>> queryItems(const QString &query)
{
    QList<QPair<QString, std::optional<QString>>> items;
    if (query.isEmpty())
        return items;
    // Empty pieces are kept: "a=1&&b" gives three items, the middle one with an empty name and no
    // value.
    for (const QString &piece : query.split(QLatin1Char('&'))) {
        // Only the first "=" separates, so "a=b=c" has the value "b=c".
        const qsizetype eq = piece.indexOf(QLatin1Char('='));
        const QString rawName = eq < 0 ? piece : piece.left(eq);
        const QString name = percentDecode(rawName).value_or(rawName);
        if (eq < 0) {
            items.append({name, std::nullopt});
            continue;
        }
        const QString rawValue = piece.mid(eq + 1);
        items.append({name, percentDecode(rawValue).value_or(rawValue)});
    }
    return items;
}

std::optional<std::optional<QString>> queryItem(const QString &query, const QString &name)
{
    for (const auto &item : queryItems(query)) {
        if (item.first == name)
            return item.second;
    }
    return std::nullopt;
}

} // namespace rawurl

DeepLinkHandler::DeepLinkHandler(AuthService &authService, ConnectorService &connectorService, QObject *parent)
    : QObject(parent), m_authService(authService), m_connectorService(connectorService)
{
}

void DeepLinkHandler::handleURL(const QString &text)
{
    const auto parts = rawurl::parse(text);
    if (!parts)
        return;
    // One task per link, started from the event loop so the caller never waits on a handler.
    QTimer::singleShot(0, this, [this, text, host = parts->host] { route(text, host); });
}

// The arguments are taken by value so that they live in the coroutine while a destination is
// awaited; the steps below receive references to them. A link without a host matches neither
// comparison and goes to sign-in.
QCoro::Task<> DeepLinkHandler::route(QString url, std::optional<QString> host)
{
    if (host == QLatin1String("openrouter")) {
        co_await routeToOpenRouter(url);
        co_return;
    }
    if (host == QLatin1String("oauth")) {
        co_await routeToOAuth(url);
        co_return;
    }
    co_await routeToAuth(url);
}

QCoro::Task<> DeepLinkHandler::routeToOpenRouter(const QString &url)
{
    co_await m_connectorService.handleOpenRouterCallback(url);
}

QCoro::Task<> DeepLinkHandler::routeToOAuth(const QString &url)
{
    co_await m_connectorService.handleOAuthCallback(url);
}

QCoro::Task<> DeepLinkHandler::routeToAuth(const QString &url)
{
    co_await m_authService.handleDeepLink(url);
}
