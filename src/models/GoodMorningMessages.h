#pragma once

#include <QList>
#include <QObject>
#include <QString>

// The home screen's one-tap prompts, stored as JSON in the user defaults.
struct QuickPrompt
{
    QString emoji;
    QString label;
    QString prompt;
    bool operator==(const QuickPrompt &) const = default;
};

// Tells the views showing the prompts that a save in this process changed them.
class GoodMorningNotifier : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void changed();
};

class GoodMorningMessages
{
public:
    static GoodMorningNotifier &notifier();
    static const QList<QuickPrompt> &defaults();
    static const QList<QuickPrompt> &betterDefaults();
    static QList<QuickPrompt> load();
    static void save(const QList<QuickPrompt> &prompts);

    static QString key() { return QStringLiteral("zoq_good_morning_prompts"); }
};
