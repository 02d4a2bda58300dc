#pragma once

#include "models/GoodMorningMessages.h"

#include <QFrame>
#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

// One collapsed quick prompt: the whole row is a button, with a delete button of its own.
class PromptRowButton : public QFrame
{
    Q_OBJECT
public:
    using QFrame::QFrame;
Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool m_pressed = false;
};

// Edits the home screen's quick prompts. Works on its own copy of the stored list and stores
// the whole list after every confirmed change (save, add, delete, reset).
class GoodMorningEditor : public QWidget
{
    Q_OBJECT
public:
    explicit GoodMorningEditor(QWidget *parent = nullptr);

    const QList<QuickPrompt> &prompts() const { return m_prompts; }
    std::optional<int> expandedIdx() const { return m_expandedIdx; }
    bool showAdd() const { return m_showAdd; }

    static QString newEmojiDefault() { return QStringLiteral("\u2728"); }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    QWidget *collapsedRow(int index, const QuickPrompt &prompt);
    // The one card for editing a row and for adding one; the fields are bound to the strings.
    QWidget *editCard(QString *emoji, QString *label, QString *prompt, std::function<void()> onCancel,
                      std::function<void()> onSave, const QString &saveLabel, const QString &name);
    void store();
    void resetAddFields();

    QList<QuickPrompt> m_prompts;
    std::optional<int> m_expandedIdx;
    QString m_editEmoji;
    QString m_editLabel;
    QString m_editPrompt;
    bool m_showAdd = false;
    QString m_newEmoji = newEmojiDefault();
    QString m_newLabel;
    QString m_newPrompt;

    QVBoxLayout *m_stack = nullptr;
};
