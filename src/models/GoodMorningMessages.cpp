/*
 * Supplies the one-tap prompts and keeps the user's own list in QSettings as a JSON array of
 * [emoji, label, prompt] string arrays. load() checks the whole stored value before using it and
 * falls back to defaults(), while betterDefaults() is a separate list that load() does not use.
 * save() replaces the stored list and then signals through the shared notifier, so connected views
 * can call load() again.
 */
#include "models/GoodMorningMessages.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>

const QList<QuickPrompt> &GoodMorningMessages::defaults()
{
    static const QList<QuickPrompt> list = {
        {QStringLiteral("\U0001F4E7"), QStringLiteral("Important emails"),
         QStringLiteral("Summarize my most important emails from the last 12 hours")},
        {QStringLiteral("\U0001F4C5"), QStringLiteral("Today's schedule"),
         QStringLiteral("What events do I have on my calendar today?")},
        {QStringLiteral("\U0001F4AC"), QStringLiteral("Unread messages"),
         QStringLiteral("Check my unread text messages and summarize them")},
        {QStringLiteral("\U0001F4F0"), QStringLiteral("Morning briefing"),
         QStringLiteral("Give me a quick morning briefing \u2014 weather, top news, and anything I should know today")},
    };
    return list;
}

const QList<QuickPrompt> &GoodMorningMessages::betterDefaults()
{
    static const QList<QuickPrompt> list = {
        {QStringLiteral("\u2600\uFE0F"), QStringLiteral("Morning briefing"),
         QStringLiteral("Give me a quick rundown: any important emails, what's on my calendar today, and anything I "
                        "should know.")},
        {QStringLiteral("\U0001F4E7"), QStringLiteral("Inbox zero"),
         QStringLiteral("Show my unread emails, flag anything urgent, and draft quick replies for the easy ones.")},
        {QStringLiteral("\U0001F4C5"), QStringLiteral("What's next?"),
         QStringLiteral("What's coming up on my calendar in the next few hours? Any prep I should do?")},
        {QStringLiteral("\U0001F4AC"), QStringLiteral("Catch up on messages"),
         QStringLiteral("Check my unread texts and Slack messages. Summarize anything I missed.")},
        {QStringLiteral("\U0001F4DD"), QStringLiteral("End of day recap"),
         QStringLiteral("Summarize what I got done today based on my emails, calendar, and our conversations.")},
    };
    return list;
}

QList<QuickPrompt> GoodMorningMessages::load()
{
    const QVariant stored = QSettings(QStringLiteral("ZOQ"), QStringLiteral("ZOQ")).value(key());
    // save() stores a QByteArray, so a missing key or a value of another type means there is no
    // usable list.
    if (stored.typeId() != QMetaType::QByteArray)
        return defaults();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(stored.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return defaults();
    const QJsonArray outer = doc.array();
    // One element that is not an array, or one item that is not a string, rejects the whole value.
    // This pass runs first so that no partly converted list is returned.
    for (const QJsonValue &inner : outer) {
        if (!inner.isArray())
            return defaults();
        for (const QJsonValue &v : inner.toArray())
            if (!v.isString())
                return defaults();
    }
    QList<QuickPrompt> result;
    for (const QJsonValue &inner : outer) {
        const QJsonArray a = inner.toArray();
        // An array of strings with the wrong length is dropped without affecting the others:
        // [["a","b"],["c","d","e"]] gives one prompt. A stored [] gives an empty list, not the
        // defaults, so a user can keep no prompts.
        if (a.size() == 3)
            result.append({a.at(0).toString(), a.at(1).toString(), a.at(2).toString()});
    }
    return result;
}

void GoodMorningMessages::save(const QList<QuickPrompt> &prompts)
{
    QJsonArray outer;
    for (const QuickPrompt &p : prompts)
        outer.append(QJsonArray{p.emoji, p.label, p.prompt});
    QSettings(QStringLiteral("ZOQ"), QStringLiteral("ZOQ"))
        .setValue(key(), QJsonDocument(outer).toJson(QJsonDocument::Compact));
    // Emitted after the value is set, so a slot that calls load() gets the new list.
    Q_EMIT notifier().changed();
}

GoodMorningNotifier &GoodMorningMessages::notifier()
{
    // One instance for the process, created on first use, so save() and the listening views share
    // the same signal.
    static GoodMorningNotifier instance;
    return instance;
}
