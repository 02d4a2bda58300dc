/*
 * Checks the pane that presents the power features: the order of its parts, the exact wording of
 * its cards, and how it behaves when narrow. Each test builds its own pane and finds the parts by
 * object name or type, so renaming an object breaks the lookup even if the pane looks the same.
 * The tests that depend on geometry resize and show the pane and let it settle before they look at
 * it.
 */
#include "SettingsTestSupport.h"
#include "support/TempHome.h"

#include "views/settings/CyberScheduledTasksPane.h"
#include "views/settings/ScheduledTasksEditor.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace settingstest;

namespace {

class Features : public testsupport::HomeTest
{
};

// Collects the texts of the labels with this object name. A label with a "plainText" property is
// read through it, so the wording can be compared even if the label's own text is set differently;
// the others give their text().
QStringList texts(QWidget *card, const char *name)
{
    QStringList out;
    for (auto *label : card->findChildren<QLabel *>(QString::fromLatin1(name)))
        out << (label->property("plainText").isValid() ? label->property("plainText").toString() : label->text());
    return out;
}

TEST_F(Features, HeaderThreeCardsAndTheTaskListUnderTheFirst)
{
    CyberScheduledTasksPane pane;
    pane.resize(620, 560);
    pane.show();
    settle();
    // The order is taken from the page inside the scroll area, not from the pane itself.
    QWidget *content = pane.findChild<QScrollArea *>()->widget();
    QStringList order;
    // Walks the layout from top to bottom and notes each known part: a card by its title, the task
    // list by its type, anything else by the section caption inside it. An item without a caption
    // adds nothing. The items must be widgets, as a spacer has no object name to ask for.
    for (int i = 0; i < content->layout()->count(); ++i) {
        QWidget *item = content->layout()->itemAt(i)->widget();
        if (item->objectName() == QLatin1String("powerFeatureCard"))
            order << item->property("title").toString();
        else if (qobject_cast<ScheduledTasksEditor *>(item))
            order << QStringLiteral("<tasks>");
        else if (auto *caption = item->findChild<QLabel *>(QStringLiteral("sectionCaption")))
            order << caption->text();
    }
    EXPECT_EQ(order, (QStringList{"POWER FEATURES", "Scheduled Tasks", "<tasks>", "Playbooks", "Heartbeat"}));
    EXPECT_NE(one(pane.tasksEditor(), QStringLiteral("emptyState")), nullptr) << "the empty list still stands there";
    EXPECT_EQ(pane.findChild<QScrollArea *>()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
}

TEST_F(Features, CardTextsVerbatim)
{
    CyberScheduledTasksPane pane;
    QList<QWidget *> cards = pane.findChildren<QWidget *>(QStringLiteral("powerFeatureCard"));
    // Fatal, because the indexed reads below need three cards.
    ASSERT_EQ(cards.size(), 3);
    // Only the first example of this card is pinned; for the second card the whole list is
    // compared, so an added or dropped example fails there.
    EXPECT_EQ(texts(cards.at(0), "cardExample").first(),
              QStringLiteral("\"Every morning at 7, summarize my emails and calendar.\""));
    EXPECT_EQ(texts(cards.at(1), "cardExample"),
              (QStringList{"Pre-built: email replies, Slack messages, Notion pages, spreadsheets, CRM lookups",
                           "\"No, do it like this: first get the thread ID, then...\" \u2014 ZOQ saves your correction "
                           "automatically",
                           "ZOQ never mentions playbooks \u2014 she just quietly gets better"}));
    EXPECT_EQ(texts(cards.at(2), "cardNote"), QStringList{"Stays quiet at night (11pm\u20138am) and when nothing's new."});
    EXPECT_TRUE(texts(cards.at(0), "cardDescription").first().contains(QStringLiteral("If your computer was asleep")));
    for (QWidget *card : cards)
        for (auto *label : card->findChildren<QLabel *>())
            if (label->objectName() == QLatin1String("cardExample") || label->objectName() == QLatin1String("cardNote"))
                EXPECT_TRUE(label->wordWrap() && label->textFormat() == Qt::PlainText);
}

TEST_F(Features, NarrowPaneWrapsInsteadOfCutting)
{
    CyberScheduledTasksPane pane;
    pane.resize(260, 400);
    pane.show();
    settle();
    QWidget *content = pane.findChild<QScrollArea *>()->widget();
    // A page wider than the pane would be cut off at the side. Held to 260, the texts must wrap,
    // and the extra lines make the page taller than the 400 available.
    EXPECT_LE(content->width(), 260);
    EXPECT_GT(content->height(), 400) << "taller than the pane, so the page scrolls";
}

} // namespace
