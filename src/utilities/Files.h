#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include <sys/types.h>

namespace files {
// ~/.zoq, following $HOME.
QString zoqHome();

// Creates the folder and any missing parents; folders made here are private (0700).
bool ensurePrivateDir(const QString &path);

enum class Mode {
    keep,      // an existing file keeps its mode; a new one is private (0600)
    ownerOnly, // the file is private (0600) whatever it was before
};

// Replaces the file atomically: the bytes go to a temporary file beside it, every write and the
// sync to disk are checked, and only then is it renamed over the file. A symbolic link is
// written through to its target. Missing parent folders are created private. False (and the
// old file untouched) unless every byte reached the disk.
bool writeAtomic(const QString &path, const QByteArray &bytes, QString *error = nullptr, Mode mode = Mode::keep);

// The whole file, or none when it does not exist or cannot be read.
std::optional<QByteArray> readAll(const QString &path);

// Moves a file that cannot be read aside, next to itself ("<name>.unreadable-<stamp>", made
// private as it may hold keys), so that a new file can take its place. The new path, or none
// when the move failed (the file is then left where it was).
std::optional<QString> setAside(const QString &path);

// The name of the temporary file of a write to <name> carries this marker after the name.
inline constexpr char temporaryMarker[] = ".zoq-tmp.";

// Whether a file name is one of our temporary files: "<name>.zoq-tmp.<random>", or the older
// "<name>.<six random letters>" of a replacement of <name> when <name> is a .json or .md file
// that exists beside it.
bool isTemporaryName(const QString &fileName, const std::function<bool(const QString &)> &siblingExists);

// Removes our temporary files that are older than the given age from these folders (not below
// them): what interrupted writes left behind. Returns the paths removed.
QStringList removeStaleTemporaries(const QStringList &folders, int minimumAgeSeconds = 120);

// Tests: every write(2) of writeAtomic goes through this function instead; empty restores it.
using WriteFunction = std::function<ssize_t(int fd, const char *data, size_t size)>;
void setWriteFunctionForTesting(WriteFunction write);
} // namespace files
