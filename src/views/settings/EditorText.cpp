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
// The line end that typed breaks take at `at`: the file's nearest one before it (or after it,
// at the top), so that a typed break never reads differently from the lines around it.
QStringView lineEndNear(const QString &file, qsizetype at)
{
    static const QString crlf = QStringLiteral("\r\n");
    const auto form = [&](qsizetype i) -> QStringView {
        if (file.at(i) == QLatin1Char('\r'))
            return (i + 1 < file.size() && file.at(i + 1) == QLatin1Char('\n')) ? QStringView(crlf) : QStringView(crlf).left(1);
        if (file.at(i) == QLatin1Char('\n'))
            return (i > 0 && file.at(i - 1) == QLatin1Char('\r')) ? QStringView(crlf) : QStringView(crlf).mid(1);
        return QStringView(crlf).mid(1, 0);
    };
    for (qsizetype i = at - 1; i >= 0; --i) {
        if (file.at(i) == QLatin1Char('\r') || file.at(i) == QLatin1Char('\n'))
            return form(i);
    }
    for (qsizetype i = at; i < file.size(); ++i) {
        if (file.at(i) == QLatin1Char('\r') || file.at(i) == QLatin1Char('\n'))
            return form(i);
    }
    return QStringView(crlf).mid(1);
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
    qsizetype end = backward(fileText, suffix);
    const QStringView typed = QStringView(after).mid(prefix, after.size() - prefix - suffix);
    const QStringView lineEnd = lineEndNear(fileText, start);
    QString middle;
    middle.reserve(typed.size() * 2);
    for (const QChar c : typed) {
        if (c == QLatin1Char('\n'))
            middle.append(lineEnd);
        else
            middle.append(c);
    }
    // A CR and an LF that meet at a seam would read as one CRLF: one break lost.
    const auto endsInCr = [](QStringView v) { return !v.isEmpty() && v.back() == QLatin1Char('\r'); };
    const bool rightOpensWithLf = end < fileText.size() && fileText.at(end) == QLatin1Char('\n');
    if (middle.isEmpty() && endsInCr(QStringView(fileText).left(start)) && rightOpensWithLf) {
        // Two kept breaks made neighbours by a deletion: the second takes the first one's form.
        middle = QStringLiteral("\r");
        ++end;
    } else if (endsInCr(middle) && rightOpensWithLf) {
        middle.back() = QLatin1Char('\n');
    }
    QString out;
    out.reserve(start + middle.size() + (fileText.size() - end));
    out.append(QStringView(fileText).left(start));
    out.append(middle);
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
