#pragma once

#include "views/settings/EditorText.h"

#include <QDeadlineTimer>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// The editing half of the panes that edit workspace files: a plain-text editor that keeps the
// file's own text, and under it the action bar with a status that clears itself, CANCEL and SAVE.
// The pane owns the texts; this says what the user typed and which button was pressed.
class FileEditorPane : public QWidget
{
    Q_OBJECT
public:
    explicit FileEditorPane(QWidget *parent = nullptr);

    QPlainTextEdit *editor() const { return m_editor; }
    QPushButton *cancelButton() const { return m_cancelButton; }
    QPushButton *saveButton() const { return m_saveButton; }

    // Puts a file's text into the editor without reporting it as an edit; keepView leaves
    // cursor and scroll where they were.
    void load(const QString &fileText, bool keepView = false);
    // A button of the pane's own, placed in the bar before CANCEL.
    void addButton(QPushButton *button);
    // CANCEL and SAVE can be pressed exactly while there is something to cancel or save.
    void setHasChanges(bool changes);

    QString status() const { return m_status; }
    // Each status schedules its own clearing, which empties whatever shows by then.
    void setStatus(const QString &status, int clearAfterMs);

    // The pane's atomic writes come back as a change of its folder: marks one just made...
    void noteOwnWrite();
    // ...and tells, once, whether a change reported now may be its echo.
    bool takeOwnWriteEcho();

Q_SIGNALS:
    // The file's text after the user's edit (only the region changed is the editor's).
    void edited(const QString &fileText);
    void cancelClicked();
    void saveClicked();

private:
    void showStatus();

    QPlainTextEdit *m_editor = nullptr;
    QHBoxLayout *m_bar = nullptr;
    QLabel *m_statusLabel = nullptr;
    QPushButton *m_cancelButton = nullptr;
    QPushButton *m_saveButton = nullptr;
    EditorText m_text;
    bool m_loading = false;
    QString m_status;
    // How long after its own writes a folder report is taken as their echo.
    static constexpr int kOwnWriteEchoMs = 1000;
    QDeadlineTimer m_ownWriteEcho{0};
};

namespace panestyle {
// A 1-px line in cyberGreen at an opacity, across (horizontal) or along (vertical) a layout.
QWidget *rule(Qt::Orientation orientation, double opacity, QWidget *parent);
} // namespace panestyle
