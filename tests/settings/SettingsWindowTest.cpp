/*
 * Opens UnifiedSettingsView on fake services and checks how its sidebar and panes behave.
 * Selecting another tab destroys the current pane and builds a new one, so unsaved typing and a
 * running folder watch end with the old pane; selecting the same tab again keeps it. Tests reach
 * the pane through currentPane() and must ask for it again after a switch.
 */
#include "SettingsTestSupport.h"
#include "shell/Fakes.h"
#include "support/TempHome.h"

#include "models/AppState.h"
#include "views/settings/CyberGeneralView.h"
#include "views/settings/CyberScheduledTasksPane.h"
#include "views/settings/ScheduledTasksEditor.h"
#include "views/settings/UnifiedSettingsView.h"

#include <QLabel>
#include <QLineEdit>
#include "models/GoodMorningMessages.h"
#include "views/settings/GoodMorningEditor.h"
#include <QTest>

using namespace settingstest;
using shelltest::FakeAuth;
using shelltest::FakeChat;

namespace {

// The view in each test is a local and receives pointers to these members, which outlive it.
class Shell : public testsupport::HomeTest
{
protected:
    AppState state;
    FakeAuth auth;
    FakeChat chat;
};

TEST_F(Shell, SidebarRowsInOrderWithGeneralSelected)
{
    UnifiedSettingsView view(&state, &auth, &chat, nullptr);
    QStringList labels;
    for (SettingsTabRow *row : view.tabRows())
        labels << row->findChild<QLabel *>(QStringLiteral("tabLabel"))->text();
    EXPECT_EQ(labels, (QStringList{"General", "Personality", "Memory", "Features", "Past Chats", "Abilities"}));
    EXPECT_TRUE(view.tabRows().first()->isSelected());
    EXPECT_NE(qobject_cast<CyberGeneralView *>(view.currentPane()), nullptr);
    EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("sidebarVersion"))->text(), QStringLiteral("v1.0.0"));
    EXPECT_EQ(view.findChild<QWidget *>(QStringLiteral("settingsSidebar"))->width(), 160);
    EXPECT_EQ(settingsTabFromRaw(QStringLiteral("PAST CHATS")), std::nullopt);
}

TEST_F(Shell, EveryTabGivesAFreshPaneAndTheSameTabChangesNothing)
{
    UnifiedSettingsView view(&state, &auth, &chat, nullptr);
    view.resize(800, 560);
    view.show();
    settle();
    for (SettingsTab tab : settingsTabAllCases()) {
        QTest::mouseClick(view.tabRows().at(settingsTabAllCases().indexOf(tab)), Qt::LeftButton);
        EXPECT_EQ(view.selectedTab(), tab);
        ASSERT_NE(view.currentPane(), nullptr) << settingsTabRaw(tab).toStdString();
        EXPECT_TRUE(view.currentPane()->isVisible());
        for (SettingsTabRow *row : view.tabRows())
            EXPECT_EQ(row->isSelected(), row->tab() == tab);
    }

    view.setSelectedTab(SettingsTab::scheduled);
    // A QPointer becomes null when its object is deleted, which a plain pointer could not show. No
    // event processing follows the switch below, so the old pane must be gone by the time
    // setSelectedTab() returns.
    QPointer<QWidget> features = view.currentPane();
    auto *pane = qobject_cast<CyberScheduledTasksPane *>(features.data());
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->tasksEditor()->isWatching());
    view.setSelectedTab(SettingsTab::scheduled);
    EXPECT_EQ(view.currentPane(), features.data()) << "clicking the selected tab keeps its pane";

    view.setSelectedTab(SettingsTab::general);
    EXPECT_TRUE(features.isNull()) << "leaving a tab discards its pane and its watcher";
    view.setSelectedTab(SettingsTab::scheduled);
    EXPECT_NE(view.currentPane(), nullptr);
    EXPECT_NE(view.currentPane(), features.data());
}

TEST_F(Shell, LeavingATabDropsUnsavedTyping)
{
    GoodMorningMessages::save({{"A", "stored", "p"}});
    UnifiedSettingsView view(&state, &auth, &chat, nullptr);
    view.resize(800, 560);
    view.show();
    settle();
    // The search starts at the current pane, and one() requires a single match: the one stored
    // prompt gives a single row.
    auto *row = one<PromptRowButton>(view.currentPane(), QStringLiteral("promptRow"));
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton);
    settle();
    auto *label = one<QLineEdit>(view.currentPane(), QStringLiteral("cardLabel"));
    ASSERT_NE(label, nullptr);
    QTest::keyClicks(label, QStringLiteral(" typed"));

    // Going to another tab and back is what discards the card; selecting General while it is
    // already selected would keep the pane and the typing.
    view.setSelectedTab(SettingsTab::memory);
    view.setSelectedTab(SettingsTab::general);
    settle();
    auto *editor = view.currentPane()->findChild<GoodMorningEditor *>();
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(editor->expandedIdx()) << "a fresh pane, no open card";
    EXPECT_EQ(editor->prompts(), (QList<QuickPrompt>{{"A", "stored", "p"}}));
    EXPECT_EQ(GoodMorningMessages::load(), (QList<QuickPrompt>{{"A", "stored", "p"}}));
}

} // namespace
