#include "views/settings/CyberScheduledTasksPane.h"

#include "views/look/Palette.h"
#include "views/settings/ScheduledTasksEditor.h"
#include "views/look/SettingsLook.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace settingslook;

namespace {
const QColor kHeartbeatColor = palette::rgb(1.0, 0.4, 0.4);

QLabel *wrapped(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    QLabel *label = plainLabel(text, font, color, parent);
    label->setWordWrap(true);
    return label;
}
} // namespace

CyberScheduledTasksPane::CyberScheduledTasksPane(QWidget *parent) : QWidget(parent)
{
    QVBoxLayout *column = nullptr;
    scrollingPage(this, &column);
    QWidget *content = column->parentWidget();

    column->addWidget(sectionHeader(QStringLiteral("POWER FEATURES"), 11, 6, content));
    column->addWidget(powerFeatureCard(
        QStringLiteral("clock.badge.checkmark.fill"), QStringLiteral("Scheduled Tasks"), palette::cyberCyan,
        QStringLiteral("ZOQ runs prompts automatically on a half-hour schedule. Tasks fire on the :00 and :30 marks "
                       "when ZOQ is open. If your computer was asleep, she catches up when you return."),
        {QStringLiteral("\"Every morning at 7, summarize my emails and calendar.\""),
         QStringLiteral("\"Every weekday at 5:30pm, give me an end-of-day recap.\""),
         QStringLiteral("\"Tomorrow at 9am, remind me to call the dentist.\"")},
        QStringLiteral("ZOQ can't send push notifications \u2014 for exact-time alerts, she'll create a Google "
                       "Calendar event instead."),
        content));
    m_tasks = new ScheduledTasksEditor(content);
    column->addWidget(m_tasks);
    column->addWidget(powerFeatureCard(
        QStringLiteral("book.closed.fill"), QStringLiteral("Playbooks"), palette::cyberPurple,
        QStringLiteral("Step-by-step procedures ZOQ follows for complex tasks like replying to emails, creating "
                       "calendar events, or posting in Slack. ZOQ reads the playbook before acting \u2014 she doesn't "
                       "improvise."),
        {QStringLiteral("Pre-built: email replies, Slack messages, Notion pages, spreadsheets, CRM lookups"),
         QStringLiteral("\"No, do it like this: first get the thread ID, then...\" \u2014 ZOQ saves your correction "
                        "automatically"),
         QStringLiteral("ZOQ never mentions playbooks \u2014 she just quietly gets better")},
        QStringLiteral("When ZOQ gets something wrong, just tell her the right way. She'll remember permanently."),
        content));
    column->addWidget(powerFeatureCard(
        QStringLiteral("heart.fill"), QStringLiteral("Heartbeat"), kHeartbeatColor,
        QStringLiteral("Every 30 minutes, ZOQ checks your inbox, calendar, Slack, and Notion in the background. She "
                       "only interrupts you if something is urgent \u2014 otherwise she quietly logs it to memory."),
        {QStringLiteral("Alerts you if a meeting starts in < 30 minutes"),
         QStringLiteral("Surfaces urgent emails from real people (not newsletters)"),
         QStringLiteral("Keeps her memory files organized and up to date")},
        QStringLiteral("Stays quiet at night (11pm\u20138am) and when nothing's new."), content));
}

QWidget *CyberScheduledTasksPane::powerFeatureCard(const QString &icon, const QString &title, const QColor &color,
                                                   const QString &what, const QStringList &examples,
                                                   const QString &note, QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("powerFeatureCard"));
    card->setProperty("title", title);
    card->setStyleSheet(QStringLiteral("#powerFeatureCard { background: %1; border: 1px solid %2; border-radius: 8px; }")
                            .arg(css(withAlpha(color, 0.04)), css(withAlpha(color, 0.12))));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto *image = new QLabel(card);
    image->setObjectName(QStringLiteral("cardSymbol"));
    image->setProperty("symbol", icon);
    image->setPixmap(symbol(icon, 13, color).pixmap(13, 13));
    image->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    auto *heading = plainLabel(title, mono(12, QFont::Bold), color, card);
    heading->setObjectName(QStringLiteral("cardTitle"));
    titleRow->addWidget(image, 0, Qt::AlignVCenter);
    titleRow->addWidget(heading, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    layout->addLayout(titleRow);

    auto *description = wrapped(what, mono(10), withAlpha(Qt::white, 0.7), card);
    description->setObjectName(QStringLiteral("cardDescription"));
    // 2 px of extra line spacing.
    description->setText(QString());
    description->setTextFormat(Qt::RichText);
    description->setText(QStringLiteral("<div style=\"line-height: %1px;\">%2</div>")
                             .arg(QFontMetrics(mono(10)).lineSpacing() + 2)
                             .arg(what.toHtmlEscaped()));
    description->setProperty("plainText", what);
    layout->addWidget(description);

    auto *list = new QVBoxLayout;
    list->setSpacing(4);
    for (const QString &example : examples) {
        auto *line = new QHBoxLayout;
        line->setSpacing(6);
        auto *arrow = plainLabel(QStringLiteral("\u2192"), mono(9), withAlpha(color, 0.5), card);
        auto *text = wrapped(example, mono(9), palette::cyberDim, card);
        text->setObjectName(QStringLiteral("cardExample"));
        line->addWidget(arrow, 0, Qt::AlignTop);
        line->addWidget(text, 1, Qt::AlignTop);
        list->addLayout(line);
    }
    layout->addLayout(list);

    auto *footnote = wrapped(note, mono(9, QFont::Normal, true), withAlpha(Qt::white, 0.35), card);
    footnote->setObjectName(QStringLiteral("cardNote"));
    layout->addWidget(footnote);
    return card;
}
