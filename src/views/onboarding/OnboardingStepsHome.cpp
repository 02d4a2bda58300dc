/*
 * Builds two onboarding steps, the home screen prompts and the power features, and keeps the
 * prompt rows in line with the state. Text typed in the add form goes to OnboardingState through
 * setters, so the Add button only has to call addPrompt(). rebuildPromptRows() discards the rows
 * and makes them again from editablePrompts(); it needs the layout that stepHomeMessages() creates
 * and returns at once without it. The second step is fixed text and ends in a finish button of its
 * own instead of a shared footer.
 */
#include "views/onboarding/OnboardingView.h"

#include "views/onboarding/OnboardingState.h"
#include "views/onboarding/OnboardingViewParts.h"
#include "views/look/Palette.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace onboardingview;

namespace {
const QColor heartbeatRed = palette::rgb(1.0, 0.4, 0.4);
} // namespace

QWidget *OnboardingView::stepHomeMessages()
{
    QVBoxLayout *layout = nullptr;
    QWidget *box = headedStep(QStringLiteral("Customize your home screen"),
                              QStringLiteral("These quick actions appear when you open ZOQ. Tap to edit, swipe to "
                                             "remove, or add your own."),
                              &layout);
    // A container of its own lets rebuildPromptRows() empty this layout without touching the form
    // or the footer, and it also serves there as the parent of the new rows.
    auto *rows = new QWidget(box);
    m_promptRows = new QVBoxLayout(rows);
    m_promptRows->setContentsMargins(0, 0, 0, 0);
    m_promptRows->setSpacing(6);
    layout->addWidget(rows);

    auto *form = new Panel(palette::darkBg, alpha(Qt::white, 0.06), 6, box);
    {
        auto *formLayout = new QVBoxLayout(form);
        formLayout->setContentsMargins(12, 12, 12, 12);
        formLayout->setSpacing(8);
        formLayout->addWidget(text(QStringLiteral("ADD YOUR OWN"), mono(9, QFont::Bold), palette::cyberCyan, form));
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        const QColor border = alpha(Qt::white, 0.1);
        m_newEmoji = field(QStringLiteral("\U0001F60A"), onboardingkit::emoji(14), Qt::white, palette::pureBlack, border, 4, 6, form);
        m_newEmoji->setObjectName(QStringLiteral("newEmoji"));
        m_newEmoji->setAccessibleName(QStringLiteral("Emoji"));
        // The inset of 6 on both sides takes 12 px, border included, which leaves 32 px for the
        // emoji.
        m_newEmoji->setFixedWidth(32 + 12);
        row->addWidget(m_newEmoji, 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(4);
        m_newLabel =
            field(QStringLiteral("Label"), mono(11), palette::cyberGreen, palette::pureBlack, border, 4, 6, form);
        m_newLabel->setObjectName(QStringLiteral("newLabel"));
        m_newLabel->setAccessibleName(QStringLiteral("Label"));
        texts->addWidget(m_newLabel);
        m_newPrompt = field(QStringLiteral("What should ZOQ do?"), mono(10), palette::cyberGreen, palette::pureBlack,
                            border, 4, 6, form);
        m_newPrompt->setObjectName(QStringLiteral("newPrompt"));
        m_newPrompt->setAccessibleName(QStringLiteral("Prompt"));
        texts->addWidget(m_newPrompt);
        row->addLayout(texts, 1);
        Button::Look look = plainLook(system(20), palette::cyberGreen);
        look.symbol = QStringLiteral("plus.circle.fill");
        look.symbolSide = 20;
        auto *add = new Button(QString(), look, form);
        add->setObjectName(QStringLiteral("addPrompt"));
        add->setAccessibleName(QStringLiteral("Add"));
        connect(add, &QAbstractButton::clicked, m_state, &OnboardingState::addPrompt);
        row->addWidget(add, 0, Qt::AlignVCenter);
        formLayout->addLayout(row);
        // The state follows each change of the three fields, so it already has their text when Add
        // is clicked.
        connect(m_newEmoji, &QLineEdit::textChanged, m_state, &OnboardingState::setNewEmoji);
        connect(m_newLabel, &QLineEdit::textChanged, m_state, &OnboardingState::setNewLabel);
        connect(m_newPrompt, &QLineEdit::textChanged, m_state, &OnboardingState::setNewPrompt);
    }
    layout->addWidget(form);
    layout->addWidget(continueRow());
    layout->addStretch(1);
    // Has to come after m_promptRows and m_newEmoji are set: the first receives the rows, the
    // second takes the focus when no row is left.
    rebuildPromptRows();
    return box;
}

// Does not use navRow(), so it offers no Skip and adds nothing to m_footers; the button at the
// bottom is wired to OnboardingState::finish() directly.
QWidget *OnboardingView::stepScheduling()
{
    QVBoxLayout *layout = nullptr;
    QWidget *box = headedStep(
        QStringLiteral("Power features"),
        QStringLiteral("ZOQ gets smarter and more useful over time. Here's what's running under the hood."), &layout);
    layout->addWidget(powerFeature(
        QStringLiteral("clock.badge.checkmark.fill"), QStringLiteral("Scheduled Tasks"), palette::cyberCyan,
        QStringLiteral(
            "ZOQ runs prompts automatically on a half-hour schedule. Tasks fire on the :00 and :30 marks when ZOQ "
            "is open. If your computer was asleep, she catches up when you return."),
        {QStringLiteral("\"Every morning at 7, summarize my emails and calendar.\""),
         QStringLiteral("\"Every weekday at 5:30pm, give me an end-of-day recap.\""),
         QStringLiteral("\"Tomorrow at 9am, remind me to call the dentist.\"")},
        QStringLiteral(
            "ZOQ can't send push notifications \u2014 for exact-time alerts, she'll create a Google Calendar event "
            "instead.")));
    layout->addWidget(powerFeature(
        QStringLiteral("book.closed.fill"), QStringLiteral("Playbooks"), palette::cyberPurple,
        QStringLiteral(
            "Step-by-step procedures ZOQ follows for complex tasks like replying to emails, creating calendar "
            "events, or posting in Slack. ZOQ reads the playbook before acting \u2014 she doesn't improvise."),
        {QStringLiteral("Pre-built: email replies, Slack messages, Notion pages, spreadsheets, CRM lookups"),
         QStringLiteral("\"No, do it like this: first get the thread ID, then...\" \u2014 ZOQ saves your correction "
                        "automatically"),
         QStringLiteral("ZOQ never says \"playbook\" \u2014 she just quietly gets better")},
        QStringLiteral("When ZOQ gets something wrong, just tell her the right way. She'll remember permanently.")));
    layout->addWidget(powerFeature(
        QStringLiteral("heart.fill"), QStringLiteral("Heartbeat"), heartbeatRed,
        QStringLiteral(
            "Every 30 minutes, ZOQ checks your inbox, calendar, Slack, and Notion in the background. She only "
            "interrupts you if something is urgent \u2014 otherwise she quietly logs it to memory."),
        {QStringLiteral("Alerts you if a meeting starts in < 30 minutes"),
         QStringLiteral("Surfaces urgent emails from real people (not newsletters)"),
         QStringLiteral("Keeps her memory files organized and up to date")},
        QStringLiteral("Stays quiet at night (11pm\u20138am) and when nothing's new.")));

    auto *finish = new Button(QStringLiteral("Start using ZOQ \u2192"), wideLook(mono(13, QFont::Bold), 8, 12, 260), box);
    finish->setObjectName(QStringLiteral("onboardingFinish"));
    glow(finish, alpha(palette::cyberGreen, 0.4), 8);
    connect(finish, &QAbstractButton::clicked, m_state, &OnboardingState::finish);
    layout->addLayout(centred(finish));
    m_focusTarget[8] = finish;
    layout->addStretch(1);
    return box;
}

// Makes all rows anew instead of patching one, which keeps the index held by each remove button
// equal to the prompt's position in the list. It has to run after each change to the prompts,
// otherwise a button could remove the wrong one.
void OnboardingView::rebuildPromptRows()
{
    if (!m_promptRows)
        return;
    // takeAt() hands over the item, which must be deleted here; that leaves its widget alive. The
    // widgets go through deleteLater() because a rebuild started by a click on a remove button
    // would otherwise destroy that button while its signal is still being delivered.
    while (QLayoutItem *item = m_promptRows->takeAt(0)) {
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    QWidget *owner = m_promptRows->parentWidget();
    // A row removed from the keyboard hands the focus to the row that takes its place.
    int focusedRow = -1;
    // The old rows still exist here, since deleteLater() waits for the event loop, so the focused
    // remove button can still be asked for its index. With the focus outside the rows the value
    // stays -1. A focused widget without the property would read as 0.
    if (QWidget *focused = QApplication::focusWidget(); focused && owner->isAncestorOf(focused))
        focusedRow = focused->property("promptIndex").toInt();
    const QList<QuickPrompt> &prompts = m_state->editablePrompts();
    for (int i = 0; i < prompts.size(); ++i) {
        const QuickPrompt &prompt = prompts.at(i);
        auto *row = new Panel(palette::darkBg, alpha(Qt::white, 0.06), 6, owner);
        row->setObjectName(QStringLiteral("promptRow"));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(10, 10, 10, 10);
        layout->setSpacing(10);
        auto *emoji = text(prompt.emoji, onboardingkit::emoji(16), Qt::white, row);
        emoji->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        layout->addWidget(emoji, 0, Qt::AlignVCenter);
        auto *words = new QVBoxLayout;
        words->setSpacing(2);
        words->addWidget(text(prompt.label, mono(11, QFont::DemiBold), palette::cyberGreen, row));
        auto *line = text(prompt.prompt, mono(9), palette::cyberDim, row);
        line->setElided(true);
        // Ignored makes the layout disregard the text's preferred width, so a long prompt is
        // elided instead of widening the row.
        line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        words->addWidget(line);
        layout->addLayout(words, 1);
        Button::Look look = plainLook(system(9, QFont::Bold), alpha(Qt::white, 0.3));
        look.symbol = QStringLiteral("xmark");
        look.symbolSide = 9;
        look.padH = 2;
        look.padV = 2;
        auto *remove = new Button(QString(), look, row);
        remove->setObjectName(QStringLiteral("removePrompt"));
        remove->setAccessibleName(QStringLiteral("Remove ") + prompt.label);
        remove->setProperty("promptIndex", i);
        connect(remove, &QAbstractButton::clicked, m_state, [this, i] { m_state->removePrompt(i); });
        layout->addWidget(remove, 0, Qt::AlignVCenter);
        m_promptRows->addWidget(row);
        // The index is capped at the new last row. If row 2 of three prompts is removed, two
        // remain and qMin(2, 1) puts the focus on row 1; if row 0 is removed, qMin(0, 1) keeps it
        // on row 0, which now shows the next prompt. A value of -1 matches no row, so focus held
        // elsewhere is left alone.
        if (i == qMin<int>(focusedRow, prompts.size() - 1))
            remove->setFocus(Qt::OtherFocusReason);
    }
    // With no prompts the loop above does not run, so the focus goes to the first field of the
    // form instead of being lost with the deleted button.
    if (focusedRow >= 0 && prompts.isEmpty() && m_newEmoji)
        m_newEmoji->setFocus(Qt::OtherFocusReason);
}
