#pragma once

#include "models/ScheduledTask.h"

#include <QList>
#include <QWidget>

#include <memory>

class DirectoryWatcher;
class QVBoxLayout;

// The live list of the scheduled prompts in ~/.zoq/scheduled_tasks.json, with pause/resume and
// delete per task. Reads the file when shown and whenever its folder changes while shown.
class ScheduledTasksEditor : public QWidget
{
    Q_OBJECT
public:
    explicit ScheduledTasksEditor(QWidget *parent = nullptr);
    ~ScheduledTasksEditor() override;

    const QList<ScheduledTask> &tasks() const { return m_tasks; }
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
    void rebuild();
    QWidget *taskRow(const ScheduledTask &task);

    QList<ScheduledTask> m_tasks;
    std::unique_ptr<DirectoryWatcher> m_watcher;
    QVBoxLayout *m_column = nullptr;
};
