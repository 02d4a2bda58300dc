#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace files {
// ~/.zoq, following $HOME.
QString zoqHome();

// Creates the folder and any missing parents; folders made here are private (0700).
bool ensurePrivateDir(const QString &path);

// Replaces the file atomically. A new file is created private (0600); an existing file keeps
// its mode. Missing parent folders are created private. False (and nothing changed) on failure.
bool writeAtomic(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// The whole file, or none when it does not exist or cannot be read.
std::optional<QByteArray> readAll(const QString &path);
} // namespace files
