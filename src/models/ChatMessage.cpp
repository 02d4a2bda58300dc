/*
 * Converts chat messages to JSON objects and back, and makes their ids. Both directions share the
 * role names and the reference date, so a change to either must keep the two in step or stored
 * messages stop loading correctly.
 */
#include "models/ChatMessage.h"

#include <QJsonValue>
#include <QTimeZone>
#include <QUuid>

namespace {
// Times are stored as seconds from this instant: midnight UTC on 2 January 2001 is 86400, and
// earlier times are negative.
const QDateTime &referenceDate()
{
    static const QDateTime d(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return d;
}
} // namespace

QString ChatMessage::roleRaw(Role role)
{
    switch (role) {
    case Role::user:
        return QStringLiteral("user");
    case Role::assistant:
        return QStringLiteral("assistant");
    case Role::system:
        return QStringLiteral("system");
    }
    return {};
}

// Exact, case-sensitive match; "User" gives nullopt, and fromJson then rejects the whole message.
std::optional<ChatMessage::Role> ChatMessage::roleFromRaw(const QString &raw)
{
    if (raw == QLatin1String("user"))
        return Role::user;
    if (raw == QLatin1String("assistant"))
        return Role::assistant;
    if (raw == QLatin1String("system"))
        return Role::system;
    return std::nullopt;
}

QString ChatMessage::newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

ChatMessage::ChatMessage(Role role_, QString content_, QString id_, bool hasScreenshot_,
                         std::optional<QString> screenshotURL_, QDateTime createdAt_)
    : id(std::move(id_)), role(role_), content(std::move(content_)), hasScreenshot(hasScreenshot_),
      screenshotURL(std::move(screenshotURL_)), createdAt(std::move(createdAt_))
{
}

QJsonObject ChatMessage::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("role"), roleRaw(role));
    o.insert(QStringLiteral("content"), content);
    o.insert(QStringLiteral("hasScreenshot"), hasScreenshot);
    // The key is left out when there is no URL; fromJson reads a missing key and null alike as
    // none.
    if (screenshotURL)
        o.insert(QStringLiteral("screenshotURL"), *screenshotURL);
    // Dividing by a double keeps the milliseconds: 1500 ms becomes 1.5.
    o.insert(QStringLiteral("createdAt"), referenceDate().msecsTo(createdAt) / 1000.0);
    return o;
}

std::optional<ChatMessage> ChatMessage::fromJson(const QJsonObject &o)
{
    const QJsonValue id = o.value(QStringLiteral("id"));
    const QJsonValue role = o.value(QStringLiteral("role"));
    const QJsonValue content = o.value(QStringLiteral("content"));
    const QJsonValue shot = o.value(QStringLiteral("hasScreenshot"));
    const QJsonValue url = o.value(QStringLiteral("screenshotURL"));
    const QJsonValue created = o.value(QStringLiteral("createdAt"));
    // A missing key yields an undefined value, which fails its type test, so one absent or
    // mistyped required field rejects the message.
    if (!id.isString() || !role.isString() || !content.isString() || !shot.isBool() || !created.isDouble())
        return std::nullopt;
    if (!url.isUndefined() && !url.isNull() && !url.isString())
        return std::nullopt;
    const auto r = roleFromRaw(role.toString());
    if (!r)
        return std::nullopt;
    std::optional<QString> screenshot;
    if (url.isString())
        screenshot = url.toString();
    // Rounding to the nearest millisecond undoes floating-point error; truncating could lose one
    // on a round trip.
    const QDateTime at = referenceDate().addMSecs(qRound64(created.toDouble() * 1000.0));
    return ChatMessage(*r, content.toString(), id.toString(), shot.toBool(), screenshot, at);
}
