// What a screen reader hears: every control that shows only a symbol, and every field, has a
// name; the settings window's tabs and its drawn task rows read as tabs and rows.
#include "models/AppState.h"
#include "models/ChatMessage.h"
#include "views/panel/ChatWindow.h"
#include "views/panel/CollapsedView.h"
#include "views/panel/ExpandedChatView.h"
#include "views/panel/WindowManager.h"
#include "views/settings/ScheduledTasksEditor.h"
#include "views/settings/UnifiedSettingsView.h"

#include "../shell/PanelScreens.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <ostream>

using shelltest::PanelScreenTest;

// Stands outside the unnamed namespace because gtest looks for it in the namespace of QString, the
// global one. The quotes make an empty name or a space at its end visible in a failure.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace {

// Gives the path from the outermost parent down to the widget, such as "QWidget#box >
// QPushButton", so that a failure tells where an unnamed control sits even if it has no object
// name.
QString describe(const QWidget *w)
{
    QStringList chain;
    for (const QWidget *p = w; p; p = p->parentWidget())
        chain.prepend(QString::fromLatin1(p->metaObject()->className())
                      + (p->objectName().isEmpty() ? QString() : QLatin1Char('#') + p->objectName()));
    return chain.join(QStringLiteral(" > "));
}

// A widget without an accessible interface gives an empty name and so counts as unnamed, as does a
// name of spaces only. The interface belongs to Qt and is not deleted here.
QString nameOf(QWidget *w)
{
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Name).trimmed() : QString();
}

// The controls on screen in root that a screen reader would announce without a name: buttons
// without words and editable fields.
QStringList unnamedControls(QWidget *root, int *controls = nullptr)
{
    QStringList out;
    int seen = 0;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        // Asks whether the widget would show whenever root does, so hidden pages and closed cards
        // are left out. A test therefore has to open them before it looks.
        if (!w->isVisibleTo(root))
            continue;
        const auto *button = qobject_cast<QAbstractButton *>(w);
        const bool iconOnly = button && button->text().trimmed().isEmpty();
        const auto *line = qobject_cast<QLineEdit *>(w);
        const auto *plain = qobject_cast<QPlainTextEdit *>(w);
        const auto *rich = qobject_cast<QTextEdit *>(w);
        // Text edits count only when they can be edited, since a read-only one merely shows text;
        // line edits count in either case. Buttons with words are left out above because their
        // words can serve as the name.
        const bool field = line || (plain && !plain->isReadOnly()) || (rich && !rich->isReadOnly());
        if (!iconOnly && !field)
            continue;
        ++seen;
        if (nameOf(w).isEmpty())
            out << describe(w);
    }
    // The count lets a caller tell "all named" from "nothing found", as both give an empty list.
    // It is set anew on each call, not added up.
    if (controls)
        *controls = seen;
    return out;
}

// Gives these tests a suite name of their own; the state, home, auth and chat they use come from
// the panel fixture.
class AccessibleNames : public PanelScreenTest
{
};

TEST_F(AccessibleNames, EveryIconButtonAndFieldOfThePanelHasAName)
{
    const auto windows = openPanel();
    KeyablePanel *panel = windows->chatPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    int controls = 0;
    EXPECT_EQ(unnamedControls(panel, &controls), QStringList());
    EXPECT_GE(controls, 5) << "the header's and the input bar's buttons and the field";

    // Three exchanges are put on screen and the search is repeated, so that controls which come
    // with messages are covered too.
    for (int i = 0; i < 3; ++i) {
        state.appendMessage(ChatMessage(ChatMessage::Role::user, QStringLiteral("Hello %1").arg(i)));
        state.appendMessage(ChatMessage(ChatMessage::Role::assistant, QStringLiteral("Hi! `code` and **bold**.")));
    }
    QTest::qWait(100);
    EXPECT_EQ(unnamedControls(panel), QStringList());

    // The switches are named by their tooltips' words, also after they change.
    for (bool on : {true, false}) {
        state.setIsContextEnabled(on);
        for (QWidget *w : panel->findChildren<QAbstractButton *>()) {
            if (w->isVisibleTo(panel) && nameOf(w).contains(QLatin1String("screen context")))
                EXPECT_EQ(nameOf(w), on ? QStringLiteral("Disable screen context") : QStringLiteral("Enable screen context"));
        }
    }

    state.setIsExpanded(false);
    // The collapsed view may not exist yet right after the change, so each try looks for it afresh
    // and checks for null before asking whether it is visible.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->findChild<CollapsedView *>() && panel->findChild<CollapsedView *>()->isVisible(); }, 3000));
    auto *collapsed = panel->findChild<CollapsedView *>();
    EXPECT_EQ(unnamedControls(collapsed, &controls), QStringList());
    EXPECT_GE(controls, 4);
    auto *field = collapsed->findChild<QLineEdit *>();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(nameOf(field), QStringLiteral("Message"));
}

TEST_F(AccessibleNames, TheSettingsWindowReadsAsTabsWithNamedControls)
{
    // Written before the window opens, so the list finds it. The second task has no label and is
    // disabled, which is why its row below is expected to show only time and prompt and to offer
    // "Resume".
    home->write(QStringLiteral(".zoq/scheduled_tasks.json"),
                R"([{"id":"a","label":"Morning","prompt":"Summarize my inbox","fireAt":"07:00","enabled":true,)"
                R"("recurrence":"weekdays"},)"
                R"({"id":"b","prompt":"Call the dentist","fireAt":"09:30","enabled":false}])");
    WindowManager windows(&auth);
    windows.showUnifiedSettings(&state, &auth, &chat, nullptr);
    QWidget *window = windows.unifiedSettingsWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto *view = window->findChild<UnifiedSettingsView *>();
    ASSERT_NE(view, nullptr);

    // Each tab is shown in turn because only visible controls are checked. The general tab gets a
    // second look with its editors open, as their fields are hidden until then.
    for (SettingsTab tab : settingsTabAllCases()) {
        SCOPED_TRACE(settingsTabRaw(tab).toStdString());
        view->setSelectedTab(tab);
        QTest::qWait(50);
        EXPECT_EQ(unnamedControls(window), QStringList());
        if (tab == SettingsTab::general) {
            // A home message open for editing and the add card open, with their fields.
            for (const char *name : {"promptRow", "addButton"}) {
                auto *button = window->findChild<QWidget *>(QString::fromLatin1(name));
                ASSERT_NE(button, nullptr) << name;
                QTest::mouseClick(button, Qt::LeftButton);
                QTest::qWait(50);
            }
            int controls = 0;
            EXPECT_EQ(unnamedControls(window, &controls), QStringList());
            EXPECT_GE(controls, 6);
        }
        // The sidebar: one tab per row, named by its label, the shown one selected.
        const QList<SettingsTabRow *> rows = window->findChildren<SettingsTabRow *>();
        ASSERT_EQ(rows.size(), settingsTabAllCases().size());
        for (SettingsTabRow *row : rows) {
            QAccessibleInterface *a = QAccessible::queryAccessibleInterface(row);
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->role(), QAccessible::PageTab);
            EXPECT_EQ(a->text(QAccessible::Name), settingsTabRaw(row->tab()));
            // The selected flag is a one-bit field, made a bool here to compare with one. Checking
            // every row proves both that the shown tab is selected and that no other is.
            EXPECT_EQ(bool(a->state().selected), row->tab() == tab);
        }
    }

    // A tab is chosen through its accessible action as by a click.
    SettingsTabRow *memory = nullptr;
    for (SettingsTabRow *row : window->findChildren<SettingsTabRow *>())
        if (row->tab() == SettingsTab::memory)
            memory = row;
    ASSERT_NE(memory, nullptr);
    QAccessibleInterface *memoryTab = QAccessible::queryAccessibleInterface(memory);
    ASSERT_NE(memoryTab->actionInterface(), nullptr);
    memoryTab->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(view->selectedTab(), SettingsTab::memory);

    // The drawn task rows: a list of rows, each named by what it shows, with its two buttons.
    view->setSelectedTab(SettingsTab::scheduled);
    auto *list = window->findChild<ScheduledTaskList *>();
    ASSERT_NE(list, nullptr);
    // The rows are waited for, since they need not be there as soon as the tab is shown; the
    // indexes used below need both.
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->count() == 2; }, 3000));
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::List);
    ASSERT_EQ(a->childCount(), 2);
    struct Row
    {
        QStringList words;
        QString toggle;
    };
    const std::vector<Row> expected = {
        {{QStringLiteral("Morning"), QStringLiteral("07:00"), QStringLiteral("Summarize my inbox")}, QStringLiteral("Pause")},
        {{QStringLiteral("09:30"), QStringLiteral("Call the dentist")}, QStringLiteral("Resume")},
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        QAccessibleInterface *row = a->child(i);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->role(), QAccessible::ListItem);
        EXPECT_EQ(row->parent(), a);
        EXPECT_EQ(a->indexOfChild(row), i);
        // Accessible rectangles are in screen coordinates while rowRect is relative to the list,
        // so the corner is mapped and the size kept. The rows are drawn and not widgets, so the
        // list itself has to provide this geometry.
        EXPECT_EQ(row->rect(), QRect(list->mapToGlobal(list->rowRect(i).topLeft()), list->rowRect(i).size()));
        // Each word has to occur somewhere in the name; its order and the text between are left
        // open.
        for (const QString &word : expected[i].words)
            EXPECT_TRUE(row->text(QAccessible::Name).contains(word)) << row->text(QAccessible::Name).toStdString();
        ASSERT_EQ(row->childCount(), 2);
        EXPECT_EQ(row->child(0)->role(), QAccessible::Button);
        EXPECT_EQ(row->child(0)->text(QAccessible::Name), expected[i].toggle);
        EXPECT_EQ(row->child(1)->text(QAccessible::Name), QStringLiteral("Delete"));
    }
    // Pausing through the row's button is the toggle's click.
    QSignalSpy toggled(list, &ScheduledTaskList::toggleClicked);
    // Row 0, button 0 is the "Pause" of the first task. The signal is counted straight afterwards
    // without waiting, so the action has to emit it before it returns.
    a->child(0)->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_EQ(toggled.count(), 1);
}

} // namespace
