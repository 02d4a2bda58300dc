#include "views/settings/EditorText.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>

#include <algorithm>

namespace {
bool isBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator;
}

// The file offset that the first `count` characters of shown(file) come from.
qsizetype forward(const QString &file, qsizetype count)
{
    qsizetype i = 0;
    for (qsizetype j = 0; j < count; ++j)
        i += (file.at(i) == QLatin1Char('\r') && i + 1 < file.size() && file.at(i + 1) == QLatin1Char('\n')) ? 2 : 1;
    return i;
}

// The file offset where the last `count` characters of shown(file) begin.
qsizetype backward(const QString &file, qsizetype count)
{
    qsizetype i = file.size();
    for (qsizetype j = 0; j < count; ++j)
        i -= (file.at(i - 1) == QLatin1Char('\n') && i >= 2 && file.at(i - 2) == QLatin1Char('\r')) ? 2 : 1;
    return i;
}
} // namespace

QString EditorText::shown(const QString &fileText)
{
    QString out;
    out.reserve(fileText.size());
    for (qsizetype i = 0; i < fileText.size(); ++i) {
        const QChar c = fileText.at(i);
        if (c == QLatin1Char('\r') && i + 1 < fileText.size() && fileText.at(i + 1) == QLatin1Char('\n'))
            continue;
        out.append(isBreak(c) ? QChar(QLatin1Char('\n')) : c);
    }
    return out;
}

QString EditorText::splice(const QString &fileText, const QString &before, const QString &after)
{
    if (shown(fileText) != before)
        return after; // Not the text the editor was given: nothing of the file can be matched.
    const qsizetype limit = std::min(before.size(), after.size());
    qsizetype prefix = 0;
    while (prefix < limit && before.at(prefix) == after.at(prefix))
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < limit - prefix && before.at(before.size() - 1 - suffix) == after.at(after.size() - 1 - suffix))
        ++suffix;
    const qsizetype start = forward(fileText, prefix);
    const qsizetype end = backward(fileText, suffix);
    QString out;
    out.reserve(start + (after.size() - prefix - suffix) + (fileText.size() - end));
    out.append(QStringView(fileText).left(start));
    out.append(QStringView(after).mid(prefix, after.size() - prefix - suffix));
    out.append(QStringView(fileText).mid(end));
    return out;
}

QString EditorText::of(const QPlainTextEdit *editor)
{
    QString raw = editor->document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return raw;
}

void EditorText::load(QPlainTextEdit *editor, const QString &fileText, bool keepView)
{
    m_file = fileText;
    if (!keepView) {
        editor->setPlainText(fileText);
        m_shown = of(editor);
        return;
    }
    // The view stays where the reader was, as near as the new text allows.
    const int scroll = editor->verticalScrollBar()->value();
    const int cursor = editor->textCursor().position();
    editor->setPlainText(fileText);
    m_shown = of(editor);
    QTextCursor c = editor->textCursor();
    c.setPosition(std::min<int>(cursor, editor->document()->characterCount() - 1));
    editor->setTextCursor(c);
    editor->verticalScrollBar()->setValue(scroll);
}

const QString &EditorText::edited(const QPlainTextEdit *editor)
{
    const QString now = of(editor);
    if (now != m_shown) {
        m_file = splice(m_file, m_shown, now);
        m_shown = now;
    }
    return m_file;
}
