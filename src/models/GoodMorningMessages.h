#pragma once

#include <QList>
#include <QString>

// The home screen's one-tap prompts, stored as JSON in the user defaults.
struct QuickPrompt
{
    QString emoji;
    QString label;
    QString prompt;
    bool operator==(const QuickPrompt &) const = default;
};

class GoodMorningMessages
{
public:
    static const QList<QuickPrompt> &defaults();
    static const QList<QuickPrompt> &betterDefaults();
    static QList<QuickPrompt> load();
    static void save(const QList<QuickPrompt> &prompts);

    static QString key() { return QStringLiteral("zoq_good_morning_prompts"); }
};
