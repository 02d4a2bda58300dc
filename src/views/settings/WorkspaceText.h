#pragma once

#include "utilities/Files.h"
#include "utilities/Text.h"

#include <QFileInfo>
#include <QString>

// Workspace files as the settings editors see them: whole UTF-8 texts.
namespace workspacetext {
// The file's text; empty when it is missing, unreadable or not valid UTF-8.
inline QString read(const QString &path)
{
    const auto bytes = files::readAll(path);
    if (!bytes)
        return {};
    return text::decodeUtf8Strict(*bytes).value_or(QString());
}

// Replaces the file atomically. A missing file is created, a missing folder is not.
inline bool write(const QString &path, const QByteArray &bytes)
{
    if (!QFileInfo(QFileInfo(path).absolutePath()).isDir())
        return false;
    return files::writeAtomic(path, bytes);
}
inline bool write(const QString &path, const QString &text)
{
    return write(path, text.toUtf8());
}
} // namespace workspacetext
