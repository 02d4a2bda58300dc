/*
 * Converts scheduled tasks to and from JSON and keeps the whole list in one file under the app's
 * home folder. Reading is strict about types but fills in defaults for most absent fields, and one
 * bad entry rejects the entire file with a reason. Each change reads the full list, edits it in
 * memory and writes it all back through save(). Before writing, save() checks the file on disk
 * again and moves an undecodable one aside, so unreadable data is not overwritten. Times of day
 * are snapped to half hours and creation dates are held to what the written form can express.
 */
#include "models/ScheduledTask.h"

#include "utilities/Clock.h"
#include "utilities/Files.h"
#include "utilities/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

QString ScheduledTask::recurrenceRaw(Recurrence r)
{
    switch (r) {
    case Recurrence::once:
        return QStringLiteral("once");
    case Recurrence::daily:
        return QStringLiteral("daily");
    case Recurrence::weekdays:
        return QStringLiteral("weekdays");
    case Recurrence::weekends:
        return QStringLiteral("weekends");
    }
    // Reached only by a value outside the enumerators, which recurrenceFromRaw() would not accept
    // back.
    return {};
}

std::optional<ScheduledTask::Recurrence> ScheduledTask::recurrenceFromRaw(const QString &raw)
{
    // Searches through recurrenceRaw(), so both directions share one spelling. The match is exact:
    // "Daily" gives none. A new recurrence must be added to this list as well, or files using it
    // are refused.
    for (Recurrence r : {Recurrence::once, Recurrence::daily, Recurrence::weekdays, Recurrence::weekends})
        if (recurrenceRaw(r) == raw)
            return r;
    return std::nullopt;
}

namespace {

// Absent and null are the same; a present value of another type fails the entry.
enum class Field { absent, ok, wrongType };

// Writes to out only on ok, so callers keep their default when the field is absent.
Field stringField(const QJsonObject &o, const char *key, QString &out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return Field::absent;
    if (!v.isString())
        return Field::wrongType;
    out = v.toString();
    return Field::ok;
}

Field boolField(const QJsonObject &o, const char *key, bool &out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return Field::absent;
    if (!v.isBool())
        return Field::wrongType;
    out = v.toBool();
    return Field::ok;
}

// A whole base-10 number: optional sign, then digits only. None on overflow.
std::optional<qint64> parseWhole(const QString &s)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-'))) {
        negative = s[i] == QLatin1Char('-');
        ++i;
    }
    // Refuses an empty text and a lone sign.
    if (i == s.size())
        return std::nullopt;
    qint64 value = 0;
    for (; i < s.size(); ++i) {
        const char16_t c = s[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // Digits build up a non-negative number, so negating it at the end cannot overflow. The
        // price is that the lowest qint64 is refused.
        if (__builtin_mul_overflow(value, qint64(10), &value) || __builtin_add_overflow(value, qint64(c - u'0'), &value))
            return std::nullopt;
    }
    return negative ? -value : value;
}

} // namespace

// Stops at the first bad field and returns none; why, if given, is written only then. Unknown keys
// are ignored.
std::optional<ScheduledTask> ScheduledTask::fromJson(const QJsonObject &o, QString *why)
{
    auto fail = [why](const QString &reason) -> std::optional<ScheduledTask> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    auto wrongType = [&](const char *key) { return fail(QStringLiteral("\"%1\" has the wrong type").arg(QLatin1String(key))); };

    ScheduledTask t;
    // The two fields without a default. An empty string counts as present.
    for (const auto &[key, into] : {std::pair{"id", &t.id}, std::pair{"prompt", &t.prompt}}) {
        switch (stringField(o, key, *into)) {
        case Field::ok:
            break;
        case Field::absent:
            return fail(QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
        case Field::wrongType:
            return wrongType(key);
        }
    }

    // "windowStart" is looked at only when "fireAt" is absent or null, and 08:00 applies when both
    // are. Malformed text in either does not fail the entry, because roundToHalfHour() turns it
    // into 08:00 too.
    QString time;
    switch (stringField(o, "fireAt", time)) {
    case Field::ok:
        t.fireAt = roundToHalfHour(time);
        break;
    case Field::wrongType:
        return wrongType("fireAt");
    case Field::absent:
        switch (stringField(o, "windowStart", time)) {
        case Field::ok:
            t.fireAt = roundToHalfHour(time);
            break;
        case Field::wrongType:
            return wrongType("windowStart");
        case Field::absent:
            t.fireAt = QStringLiteral("08:00");
            break;
        }
        break;
    }

    QString raw;
    // Unlike a malformed time, an unknown recurrence fails the entry; only an absent one becomes
    // daily.
    switch (stringField(o, "recurrence", raw)) {
    case Field::ok: {
        const auto r = recurrenceFromRaw(raw);
        if (!r)
            return fail(QStringLiteral("\"recurrence\" is not once, daily, weekdays or weekends"));
        t.recurrence = *r;
        break;
    }
    case Field::wrongType:
        return wrongType("recurrence");
    case Field::absent:
        t.recurrence = Recurrence::daily;
        break;
    }

    // Absent flags keep the initial values of the new task.
    if (boolField(o, "catchUpIfMissed", t.catchUpIfMissed) == Field::wrongType)
        return wrongType("catchUpIfMissed");
    if (boolField(o, "enabled", t.enabled) == Field::wrongType)
        return wrongType("enabled");

    // Shared by the three fields below. Each reads it only after its own ok, so text left from an
    // earlier field is never taken for a later one.
    QString text;
    // Kept as the text found, without checking that it is a date.
    switch (stringField(o, "lastFiredDate", text)) {
    case Field::ok:
        t.lastFiredDate = text;
        break;
    case Field::wrongType:
        return wrongType("lastFiredDate");
    case Field::absent:
        break;
    }

    switch (stringField(o, "createdAt", text)) {
    case Field::ok: {
        const auto d = parseDate(text);
        if (!d)
            return fail(QStringLiteral("\"createdAt\" is not an RFC 3339 date-time"));
        t.createdAt = *d;
        break;
    }
    case Field::wrongType:
        return wrongType("createdAt");
    case Field::absent:
        // Such a record gets a new creation time on each read until a save writes one into the
        // file.
        t.createdAt = Clock::now().toUTC();
        break;
    }

    switch (stringField(o, "label", text)) {
    case Field::ok:
        t.label = text;
        break;
    case Field::wrongType:
        return wrongType("label");
    case Field::absent:
        break;
    }
    return t;
}

// The inverse of fromJson(), except that a time read from "windowStart" is written as "fireAt" and
// createdAt loses its milliseconds.
QJsonObject ScheduledTask::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("prompt"), prompt);
    o.insert(QStringLiteral("fireAt"), fireAt);
    o.insert(QStringLiteral("recurrence"), recurrenceRaw(recurrence));
    o.insert(QStringLiteral("catchUpIfMissed"), catchUpIfMissed);
    o.insert(QStringLiteral("enabled"), enabled);
    o.insert(QStringLiteral("createdAt"), formatDate(createdAt));
    // Unset optionals are left out, so they read back as unset and not as empty strings.
    if (lastFiredDate)
        o.insert(QStringLiteral("lastFiredDate"), *lastFiredDate);
    if (label)
        o.insert(QStringLiteral("label"), *label);
    return o;
}

// Gives "HH:MM" on a half hour, or 08:00 for text that is not two whole numbers around a colon.
// Fields are not range-checked: "8:75" is 555 minutes and becomes "09:30".
QString ScheduledTask::roundToHalfHour(const QString &text)
{
    const QString fallback = QStringLiteral("08:00");
    // Empty pieces are dropped before the count, so "9:" has one piece and falls back.
    const QStringList pieces = text.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return fallback;
    const auto hours = parseWhole(pieces[0]);
    const auto minutes = parseWhole(pieces[1]);
    if (!hours || !minutes)
        return fallback;
    qint64 total = 0;
    // Numbers that fit qint64 may still overflow as minutes; those fall back as well.
    if (__builtin_mul_overflow(*hours, qint64(60), &total) || __builtin_add_overflow(total, *minutes, &total))
        return fallback;
    // Negative times wrap onto the same day instead of printing negative fields.
    total = ((total % 1440) + 1440) % 1440;
    // Halves round up: "08:15" is 495 minutes, 16.5 steps, so 17 steps or "08:30", while "08:14"
    // gives "08:00". The last modulo wraps midnight: "23:50" rounds to 1440 and becomes "00:00".
    qint64 rounded = qint64(std::round(double(total) / 30.0)) * 30 % 1440;
    return QStringLiteral("%1:%2").arg(rounded / 60, 2, 10, QLatin1Char('0')).arg(rounded % 60, 2, 10, QLatin1Char('0'));
}

// Accepts a full date-time with a mandatory zone and returns it in UTC. Groups 1 to 6 are date and
// time, 7 the fraction, 8 the Z, and 9 to 11 the offset's sign, hours and minutes.
std::optional<QDateTime> ScheduledTask::parseDate(const QString &text)
{
    static const QRegularExpression re(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:([Zz])|([+-])(\d{2}):(\d{2}))$)"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    int ms = 0;
    // Padding makes short fractions count correctly, and longer ones are cut, not rounded: ".5"
    // gives 500 ms and ".123456" gives 123.
    if (m.hasCaptured(7))
        ms = (m.captured(7) + QStringLiteral("00")).left(3).toInt();
    const int second = m.captured(6).toInt();
    // A leap second (second 60, valid in RFC 3339) has no place in QTime: it is read as the last
    // second of its minute.
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), second == 60 ? 59 : second, ms);
    // The pattern checks digits only; impossible values such as month 13 or hour 24 are refused
    // here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    if (!m.hasCaptured(8)) {
        const int oh = m.captured(10).toInt();
        const int om = m.captured(11).toInt();
        if (oh > 23 || om > 59)
            return std::nullopt;
        // Seconds east of UTC: "-05:30" gives -19800. Thus 10:00 at "+02:00" becomes 08:00 UTC.
        offset = (oh * 60 + om) * 60 * (m.captured(9) == QLatin1String("-") ? -1 : 1);
    }
    return clampToWrittenRange(QDateTime(date, time, Qt::OffsetFromUTC, offset).toUTC());
}

QDateTime ScheduledTask::clampToWrittenRange(const QDateTime &date)
{
    // The written form has a four-digit year in UTC; an offset can carry a date in years 1 or
    // 9999 across that edge, which would be written as "-0001-…" or "10000-…" and never read back.
    static const QDateTime first(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    static const QDateTime last(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
    const QDateTime utc = date.toUTC();
    // For example, 9999-12-31T23:30:00-01:00 falls in year 10000 in UTC and becomes the last
    // millisecond of 9999.
    if (utc < first)
        return first;
    if (utc > last)
        return last;
    return utc;
}

QString ScheduledTask::formatDate(const QDateTime &date)
{
    // A record made in code without a date is written as now, as reading one without it gives.
    const QDateTime utc = clampToWrittenRange(date.isValid() ? date : Clock::now());
    // The Z is literal text, not a conversion, so the value must already be in UTC, as the clamp
    // guarantees.
    return utc.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

size_t qHash(const ScheduledTask &t, size_t seed)
{
    // The has_value() flags keep an unset optional apart from an empty string. The creation date
    // goes in as an instant, so its time zone does not affect the hash.
    return qHashMulti(seed, t.id, t.prompt, t.fireAt, int(t.recurrence), t.catchUpIfMissed,
                      t.lastFiredDate.value_or(QString()), t.lastFiredDate.has_value(), t.enabled,
                      t.createdAt.toMSecsSinceEpoch(), t.label.value_or(QString()), t.label.has_value());
}

QString ScheduledTaskStore::fileURL()
{
    // Derived from the home folder on each use so that a changed HOME (tests) is followed.
    return files::zoqHome() + QStringLiteral("/scheduled_tasks.json");
}

// All or nothing: one bad entry gives none, whereas an empty array gives an empty list. Entries
// are counted from 1 in the reason, so a second entry without a prompt reads: entry 2: "prompt" is
// missing.
std::optional<QList<ScheduledTask>> ScheduledTaskStore::decode(const QByteArray &json, QString *why)
{
    auto fail = [why](const QString &reason) -> std::optional<QList<ScheduledTask>> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return fail(QStringLiteral("not JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset));
    if (!doc.isArray())
        return fail(QStringLiteral("the top level is not an array"));
    QList<ScheduledTask> tasks;
    const QJsonArray array = doc.array();
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (!array.at(i).isObject())
            return fail(QStringLiteral("entry %1 is not an object").arg(i + 1));
        QString reason;
        auto t = ScheduledTask::fromJson(array.at(i).toObject(), &reason);
        if (!t)
            return fail(QStringLiteral("entry %1: %2").arg(i + 1).arg(reason));
        tasks.append(std::move(*t));
    }
    return tasks;
}

QByteArray ScheduledTaskStore::encode(const QList<ScheduledTask> &tasks)
{
    QJsonArray array;
    for (const ScheduledTask &t : tasks)
        array.append(t.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

// Leaves the list empty unless it returns decoded, which upsert() and remove() rely on. The reason
// is set only for undecodable.
ScheduledTaskStore::FileState ScheduledTaskStore::read(QList<ScheduledTask> &into, QString *why)
{
    into.clear();
    const QString path = fileURL();
    // Checked before reading, so a file that does not exist yet is not mistaken for one that
    // cannot be read.
    if (!QFileInfo::exists(path))
        return FileState::missing;
    const auto bytes = files::readAll(path);
    if (!bytes) {
        if (why)
            *why = QStringLiteral("the file cannot be read");
        return FileState::undecodable;
    }
    auto tasks = decode(*bytes, why);
    if (!tasks)
        return FileState::undecodable;
    into = std::move(*tasks);
    return FileState::decoded;
}

QList<ScheduledTask> ScheduledTaskStore::load(QString *problem)
{
    QList<ScheduledTask> tasks;
    QString why;
    const FileState state = read(tasks, &why);
    // A missing file is no problem: the text is emptied then, as it is after a successful read.
    if (problem)
        *problem = state == FileState::undecodable ? why : QString();
    return tasks;
}

// On false the file is still in place, and the caller must not write over it.
bool ScheduledTaskStore::setAsideUndecodable()
{
    const QString path = fileURL();
    const auto target = files::setAside(path);
    if (!target) {
        elog(QStringLiteral("Scheduled tasks: %1 could not be read and could not be moved aside; left it unchanged")
                 .arg(path));
        return false;
    }
    elog(QStringLiteral("Scheduled tasks: %1 could not be read; kept it as %2 and started a new file").arg(path, *target));
    return true;
}

bool ScheduledTaskStore::save(const QList<ScheduledTask> &tasks)
{
    // The list read here is thrown away; only the state matters. If the undecodable file cannot be
    // moved aside, nothing is written and the caller's change is not stored.
    QList<ScheduledTask> existing;
    if (read(existing) == FileState::undecodable && !setAsideUndecodable())
        return false;
    QString error;
    if (!files::writeAtomic(fileURL(), encode(tasks), &error)) {
        elog(QStringLiteral("Scheduled tasks: cannot write %1: %2").arg(fileURL(), error));
        return false;
    }
    return true;
}

bool ScheduledTaskStore::upsert(const ScheduledTask &task)
{
    QList<ScheduledTask> tasks;
    // The state can be ignored: after a failed read the list is empty, so the new file holds just
    // this task, and save() sets the old one aside first.
    read(tasks);
    bool replaced = false;
    for (ScheduledTask &t : tasks) {
        if (t.id == task.id) {
            // Replacing in place keeps the task's position in the file; a new id goes to the end.
            t = task;
            replaced = true;
            break;
        }
    }
    if (!replaced)
        tasks.append(task);
    return save(tasks);
}

bool ScheduledTaskStore::remove(const QString &id)
{
    QList<ScheduledTask> tasks;
    read(tasks);
    // Drops each entry with the id, should there be duplicates. The list is saved even when none
    // matched, so a missing file is created with an empty array.
    tasks.removeIf([&](const ScheduledTask &t) { return t.id == id; });
    return save(tasks);
}
