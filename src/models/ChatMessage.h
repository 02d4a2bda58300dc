#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

// One line of the conversation. Identity is the id alone; only content changes after creation.
struct ChatMessage
{
    enum class Role { user, assistant, system };

    static QString roleRaw(Role role);
    static std::optional<Role> roleFromRaw(const QString &raw);
    // A new UUID in upper-case standard text form.
    static QString newId();

    ChatMessage(Role role, QString content, QString id = newId(), bool hasScreenshot = false,
                std::optional<QString> screenshotURL = std::nullopt, QDateTime createdAt = QDateTime::currentDateTimeUtc());

    QString id;
    Role role;
    QString content;
    bool hasScreenshot = false;
    std::optional<QString> screenshotURL;
    QDateTime createdAt;

    // Keys equal the field names; createdAt as seconds since 2001-01-01 00:00:00 UTC.
    QJsonObject toJson() const;
    static std::optional<ChatMessage> fromJson(const QJsonObject &object);
};
