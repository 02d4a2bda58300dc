#pragma once

#include <QString>

class QPlainTextEdit;

// A file's text behind a plain-text editor. The editor turns CRLF, lone CR and U+2029 into its
// own paragraph breaks (and its plain text turns U+2028 and no-break spaces into others); the text kept here stays the file's, and an edit replaces only the
// region the user changed, so a save rewrites nothing the user did not touch.
class EditorText
{
public:
    // What the editor shows for a file's text: each paragraph break as "\n".
    static QString shown(const QString &fileText);
    // The file's text after the editor's text went from `before` to `after`, where `before` is
    // shown(fileText): the common start and end keep the file's own characters, typed breaks take
    // the form of the nearest line end, and no two breaks merge into one.
    static QString splice(const QString &fileText, const QString &before, const QString &after);
    // The editor's text as the user sees it, no-break spaces and U+2028 included.
    static QString of(const QPlainTextEdit *editor);

    // Puts a file's text into the editor and keeps it; keepView leaves cursor and scroll where
    // they were, as near as the new text allows.
    void load(QPlainTextEdit *editor, const QString &fileText, bool keepView = false);
    // Follows an edit of the editor; returns the file's text now.
    const QString &edited(const QPlainTextEdit *editor);
    const QString &text() const { return m_file; }

private:
    QString m_file;
    QString m_shown;
};
