#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

// Word-wrapped plain text cut after a number of lines, the last one ending in an ellipsis.
namespace elidedtext {

// The lines of text at the given width, hard line breaks included. Each text is laid out once
// per font, width and line limit: the result is cached (GUI thread only).
QStringList lines(const QString &text, const QFont &font, int width, int maxLines);

} // namespace elidedtext
