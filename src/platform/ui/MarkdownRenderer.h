#pragma once

#include <QString>

// GitHub-flavoured Markdown (tables, strikethrough, task lists, autolinks, tag filter) through
// cmark-gfm, and the HTML adjusted for Qt's rich-text engine.
namespace markdown {

// cmark-gfm's HTML. Raw HTML passes, minus the tags the tag filter disarms.
QString toHtml(const QString &markdown);

// The HTML made to look right in a QTextDocument: task-list boxes become check marks, struck
// text is struck, tables get borders, and pictures become their alternative text (the bubble
// shows them under the text; the document never fetches anything).
QString forRichText(const QString &html);

// Both steps.
inline QString toRichText(const QString &md) { return forRichText(toHtml(md)); }

// The style sheet the rich text is shown with.
QString richTextStyleSheet();

} // namespace markdown
