/*
 * Gives Qt's accessibility layer interfaces for the sidebar's tab rows and for the drawn task
 * list. install() registers factory(), which picks the interface by class name when Qt asks for
 * one. The list's interface makes a row interface when a row is first asked for, and each row
 * makes its two buttons at once. Rows and buttons are no QObjects, so their owners keep them by
 * registered id and delete them by that id. Texts, rectangles and presses are read from or passed
 * to the ScheduledTaskList by row index at the moment of the call, so nothing about a task is
 * stored here.
 */
#include "views/settings/SettingsAccessible.h"

#include "views/settings/ScheduledTasksEditor.h"
#include "views/settings/UnifiedSettingsView.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>

namespace settingsaccessible {
namespace {

// A sidebar row: a page tab, selected while its pane shows, pressed to show it.
class TabRowAccessible : public QAccessibleWidget
{
public:
    explicit TabRowAccessible(SettingsTabRow *row) : QAccessibleWidget(row, QAccessible::PageTab) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return row()->label();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // Selected and checked both follow isSelected(), so they cannot disagree.
        // SettingsTabRow::setSelected announces both flags together for the same reason.
        s.selectable = true;
        s.selected = row()->isSelected();
        s.checkable = true;
        s.checked = row()->isSelected();
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &action) override
    {
        // Emits clicked() directly, so no mouse press or release is needed; any other action name
        // is ignored.
        if (action == pressAction())
            row()->click();
    }

private:
    // The cast relies on factory() making this interface for SettingsTabRow objects alone.
    SettingsTabRow *row() const { return static_cast<SettingsTabRow *>(widget()); }
};

class TaskRowAccessible;

// One of a drawn row's two buttons.
class TaskButtonAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    // The row owns its buttons and deletes them in its destructor, so the plain pointer to the row
    // stays good for the button's lifetime.
    TaskButtonAccessible(TaskRowAccessible *row, bool toggle) : m_row(row), m_toggle(toggle) {}

    bool isValid() const override;
    QObject *object() const override { return nullptr; }
    QWindow *window() const override;
    QAccessibleInterface *focusChild() const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *parent() const override;
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override { return {}; }
    // Qt finds the press action through this call. The cast matters: with two base classes the
    // action part lies at another address than the object, and a void pointer would lose that
    // difference.
    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &action) override;
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    TaskRowAccessible *m_row;
    bool m_toggle;
};

// A drawn task row; it lives while the list's interface does and reads the row at its index.
class TaskRowAccessible : public QAccessibleInterface
{
public:
    TaskRowAccessible(ScheduledTaskList *list, int index) : m_list(list), m_index(index)
    {
        // Registering hands the interface to Qt's cache and returns the id that finds and deletes
        // it. The order is the child order: 0 is the toggle button, 1 the delete button.
        m_buttons[0] = QAccessible::registerAccessibleInterface(new TaskButtonAccessible(this, true));
        m_buttons[1] = QAccessible::registerAccessibleInterface(new TaskButtonAccessible(this, false));
    }
    ~TaskRowAccessible() override
    {
        // The buttons point back to this row, so they must go with it.
        for (QAccessible::Id id : m_buttons)
            QAccessible::deleteAccessibleInterface(id);
    }

    ScheduledTaskList *list() const { return m_list; }
    int index() const { return m_index; }

    // The list pointer turns null when the widget is destroyed, and the index falls out of range
    // when the list shrinks. With 2 tasks left, the row for index 2 is invalid; it becomes valid
    // again if a third task arrives.
    bool isValid() const override { return m_list && m_index < m_list->count(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }
    // The point is in screen coordinates, as are the buttons' rectangles, so no mapping is needed
    // here.
    QAccessibleInterface *childAt(int x, int y) const override
    {
        for (int i = 0; i < 2; ++i) {
            QAccessibleInterface *button = child(i);
            if (button && button->rect().contains(x, y))
                return button;
        }
        return nullptr;
    }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_list.data()); }
    QAccessibleInterface *child(int i) const override
    {
        return i >= 0 && i < 2 ? QAccessible::accessibleInterface(m_buttons[i]) : nullptr;
    }
    int childCount() const override { return 2; }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (int i = 0; i < 2; ++i)
            if (QAccessible::accessibleInterface(m_buttons[i]) == child)
                return i;
        return -1;
    }
    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name && isValid() ? m_list->spokenRow(m_index) : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        if (!isValid())
            return {};
        // rowRect() is in the list's own coordinates while accessibility works in screen
        // coordinates; only the corner needs mapping, since the size stays the same.
        const QRect r = m_list->rowRect(m_index);
        return QRect(m_list->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override { return {}; }

private:
    QPointer<ScheduledTaskList> m_list;
    int m_index;
    QAccessible::Id m_buttons[2]{};
};

bool TaskButtonAccessible::isValid() const
{
    return m_row->isValid();
}
QWindow *TaskButtonAccessible::window() const
{
    return m_row->window();
}
QAccessibleInterface *TaskButtonAccessible::parent() const
{
    return m_row;
}
// The toggle is named after what a press would do now: an enabled row gives "Pause", a disabled
// one "Resume".
QString TaskButtonAccessible::text(QAccessible::Text t) const
{
    if (t != QAccessible::Name || !isValid())
        return {};
    if (!m_toggle)
        return QStringLiteral("Delete");
    return m_row->list()->isRowEnabled(m_row->index()) ? QStringLiteral("Pause") : QStringLiteral("Resume");
}
QRect TaskButtonAccessible::rect() const
{
    if (!isValid())
        return {};
    ScheduledTaskList *list = m_row->list();
    const QRect r = m_toggle ? list->toggleRect(m_row->index()) : list->deleteRect(m_row->index());
    return QRect(list->mapToGlobal(r.topLeft()), r.size());
}
void TaskButtonAccessible::doAction(const QString &action)
{
    // Validity is checked at the time of the press, because the task list may have shrunk since
    // the screen reader fetched this button.
    if (action != pressAction() || !isValid())
        return;
    if (m_toggle)
        m_row->list()->pressToggle(m_row->index());
    else
        m_row->list()->pressDelete(m_row->index());
}

// The list: one child per row, made when first asked for.
class TaskListAccessible : public QAccessibleWidget
{
public:
    explicit TaskListAccessible(ScheduledTaskList *list) : QAccessibleWidget(list, QAccessible::List) {}
    ~TaskListAccessible() override
    {
        // Deleting a row's interface runs its destructor, which in turn deletes the row's two
        // buttons.
        for (QAccessible::Id id : std::as_const(m_rows))
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return list()->count(); }
    // Caches by index, so repeated calls give the same interface and id. The cache is mutable
    // because Qt's child() is const.
    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        if (!m_rows.contains(index))
            m_rows.insert(index, QAccessible::registerAccessibleInterface(new TaskRowAccessible(list(), index)));
        return QAccessible::accessibleInterface(m_rows.value(index));
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        // Cached rows are kept when the list shrinks, so a row past the present count is reported
        // as no child instead of by its old index.
        for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it)
            if (QAccessible::accessibleInterface(it.value()) == child)
                return it.key() < childCount() ? it.key() : -1;
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        // The row test needs the point in list coordinates, but the row's childAt() below gets the
        // unmapped screen point. A hit on a button gives the button, a hit elsewhere in the row
        // gives the row.
        const QPoint local = list()->mapFromGlobal(QPoint(x, y));
        for (int i = 0; i < childCount(); ++i)
            if (list()->rowRect(i).contains(local)) {
                QAccessibleInterface *row = child(i);
                QAccessibleInterface *button = row->childAt(x, y);
                return button ? button : row;
            }
        return nullptr;
    }

private:
    ScheduledTaskList *list() const { return static_cast<ScheduledTaskList *>(widget()); }
    mutable QHash<int, QAccessible::Id> m_rows;
};

// The names must match the widgets' meta-object class names exactly. Null tells Qt that this
// factory does not handle the class, and Qt goes on looking.
QAccessibleInterface *factory(const QString &className, QObject *object)
{
    if (className == QLatin1String("SettingsTabRow"))
        return new TabRowAccessible(static_cast<SettingsTabRow *>(object));
    if (className == QLatin1String("ScheduledTaskList"))
        return new TaskListAccessible(static_cast<ScheduledTaskList *>(object));
    return nullptr;
}

} // namespace

void install()
{
    // A local static is initialised on the first call only, so the call made by every tab row's
    // constructor registers the factory once.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace settingsaccessible
