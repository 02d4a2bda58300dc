#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One scheduled prompt of ~/.zoq/scheduled_tasks.json.
struct ScheduledTask
{
    enum class Recurrence { once, daily, weekdays, weekends };
    static QString recurrenceRaw(Recurrence r);
    static std::optional<Recurrence> recurrenceFromRaw(const QString &raw);

    QString id;
    QString prompt;
    QString fireAt = QStringLiteral("08:00");
    Recurrence recurrence = Recurrence::daily;
    bool catchUpIfMissed = true;
    std::optional<QString> lastFiredDate;
    bool enabled = true;
    QDateTime createdAt;
    std::optional<QString> label;

    bool operator==(const ScheduledTask &) const = default;

    // None when the entry does not decode (why says which key failed); then the whole file
    // reads as empty.
    static std::optional<ScheduledTask> fromJson(const QJsonObject &object, QString *why = nullptr);
    QJsonObject toJson() const;

    // "HH:mm" on the :00/:30 grid; "08:00" for anything that is not two whole numbers.
    static QString roundToHalfHour(const QString &text);

    // RFC 3339: optional fraction, Z or a numeric offset. None for anything else. An instant
    // whose UTC year falls outside 1 to 9999 is moved to the nearest edge of that range.
    static std::optional<QDateTime> parseDate(const QString &text);
    // UTC, whole seconds, Z; always in a form that parseDate reads.
    static QString formatDate(const QDateTime &date);
    static QDateTime clampToWrittenRange(const QDateTime &date);
};

size_t qHash(const ScheduledTask &task, size_t seed = 0);

// The task file. Stateless: every call reads or writes the file afresh.
class ScheduledTaskStore
{
public:
    static QString fileURL();

    // The reading rule: a missing, unreadable or undecodable file is the empty list. The
    // problem is why a file that exists was not read (empty when it was, or is missing).
    static QList<ScheduledTask> load(QString *problem = nullptr);
    static std::optional<QList<ScheduledTask>> decode(const QByteArray &json, QString *why = nullptr);
    static QByteArray encode(const QList<ScheduledTask> &tasks);

    // Each returns whether the file now holds the list. A file that exists but does not decode
    // is never written over: it is moved aside next to the file first.
    static bool save(const QList<ScheduledTask> &tasks);
    static bool upsert(const ScheduledTask &task);
    static bool remove(const QString &id);

private:
    enum class FileState { missing, decoded, undecodable };
    static FileState read(QList<ScheduledTask> &into, QString *why = nullptr);
    static bool setAsideUndecodable();
};
