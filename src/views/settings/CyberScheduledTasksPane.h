#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

class ScheduledTasksEditor;

// The settings window's Features pane: three fixed cards that explain the agent's power
// features, with the scheduled-task list under the first.
class CyberScheduledTasksPane : public QWidget
{
    Q_OBJECT
public:
    explicit CyberScheduledTasksPane(QWidget *parent = nullptr);

    ScheduledTasksEditor *tasksEditor() const { return m_tasks; }

    static QWidget *powerFeatureCard(const QString &icon, const QString &title, const QColor &color,
                                     const QString &what, const QStringList &examples, const QString &note,
                                     QWidget *parent = nullptr);

private:
    ScheduledTasksEditor *m_tasks = nullptr;
};
