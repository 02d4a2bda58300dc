#pragma once

#include "models/ScheduledTask.h"

#include <QFileSystemWatcher>
#include <QList>
#include <QTimer>
#include <QWidget>

#include <memory>

class DirectoryWatcher;
class QLabel;

// The task rows, drawn by one widget: a row holds no widgets of its own, and each row's text is
// laid out once per width, so a long list shows and reloads at the cost of what is on screen.
class ScheduledTaskList : public QWidget
{
    Q_OBJECT
public:
    explicit ScheduledTaskList(QWidget *parent = nullptr);

    void setTasks(const QList<ScheduledTask> &tasks);
    int count() const { return int(m_tasks.size()); }

    // What one row shows, as drawn at the list's width.
    struct RowLook
    {
        QString label; // empty: none shown
        QString time;
        QString badge;
        QStringList prompt;
        QString lastFired; // empty: no line
        QString toggleSymbol;
        double opacity = 1;
    };
    RowLook look(int index) const;
    QRect rowRect(int index) const;
    QRect toggleRect(int index) const;
    QRect deleteRect(int index) const;
    // What a screen reader says of a row: its whole label, time, badge, prompt and last firing.
    QString spokenRow(int index) const;
    bool isRowEnabled(int index) const;
    // The row's toggle or delete button pressed, as by a click.
    void pressToggle(int index);
    void pressDelete(int index);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void toggleClicked(const ScheduledTask &task);
    void deleteClicked(const ScheduledTask &task);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    enum class Part { none, toggle, remove };
    // Row tops and heights at a width; recomputed only when the width or the rows change.
    void ensureLayout(int width) const;
    int rowHeight(const ScheduledTask &task, int width) const;
    std::pair<int, Part> hit(const QPoint &pos) const;

    QList<ScheduledTask> m_tasks;
    mutable int m_layoutWidth = -1;
    mutable QList<int> m_tops;
    mutable int m_total = 0;
    std::pair<int, Part> m_pressed{-1, Part::none};
};

// The live list of the scheduled prompts in ~/.zoq/scheduled_tasks.json, with pause/resume and
// delete per task. Reads the file when shown and, while shown, whenever its folder's entries or
// the file's content change.
class ScheduledTasksEditor : public QWidget
{
    Q_OBJECT
public:
    explicit ScheduledTasksEditor(QWidget *parent = nullptr);
    ~ScheduledTasksEditor() override;

    const QList<ScheduledTask> &tasks() const { return m_tasks; }
    ScheduledTaskList *list() const { return m_list; }
    bool isWatching() const { return m_watcher != nullptr; }
    void reload();

    // Enabled tasks first, then by time; equal ones keep their file order.
    static QList<ScheduledTask> sorted(QList<ScheduledTask> tasks);
    static QString emptyStateText();

    void togglePause(const ScheduledTask &task);
    void remove(const ScheduledTask &task);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void armFileWatch();

    QList<ScheduledTask> m_tasks;
    std::unique_ptr<DirectoryWatcher> m_watcher;
    // The task file itself: the agent rewrites it in place, which changes no folder entry.
    std::unique_ptr<QFileSystemWatcher> m_fileWatch;
    QByteArray m_watchedNode;
    QTimer m_fileDebounce;
    QLabel *m_empty = nullptr;
    ScheduledTaskList *m_list = nullptr;
};
