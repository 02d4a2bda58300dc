/*
 * Creates private folders, replaces files so that a reader finds either the old or the new
 * content, and clears up what interrupted writes leave. writeAtomic prepares the parent with
 * ensurePrivateDir, fills a temporary file through writeAll and renames it over the target. The
 * temporary's name ends in temporaryMarker plus random characters and isTemporaryName tests for
 * that same shape, so the two must change together or removeStaleTemporaries no longer finds
 * leftovers. The replaceable write function is shared by the whole process and consulted for each
 * write of data.
 */
#include "utilities/Files.h"

#include "utilities/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

files::WriteFunction &writeFunction()
{
    static files::WriteFunction function;
    return function;
}

// A replacement function has to follow write(2): return the number of bytes taken, or a negative
// value with errno set, because writeAll reads errno afterwards.
ssize_t writeSome(int fd, const char *data, size_t size)
{
    if (const auto &f = writeFunction())
        return f(fd, data, size);
    return ::write(fd, data, size);
}

QString systemError(const QString &what, int error)
{
    return what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

// Writes all of it, or reports why not; a short write without an error code counts as a full disk.
bool writeAll(int fd, const QByteArray &bytes, QString *error)
{
    const char *data = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        const ssize_t n = writeSome(fd, data, left);
        // An interrupted call has written nothing, so the same range is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = systemError(QStringLiteral("write failed"), n < 0 ? errno : ENOSPC);
            return false;
        }
        // A partial write is normal: if 4 of 10 bytes are taken, the next round starts 4 bytes
        // further on with 6 left.
        data += n;
        left -= size_t(n);
    }
    return true;
}

bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool isAsciiLetterOrDigitOrUnderscore(QChar c)
{
    return isAsciiLetter(c) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_');
}

// Six letters as Qt's replacement files end in: mixed case, and not a capitalised word, so a
// user's "notes.md.backup" or "notes.md.Backup" is never taken for one.
bool looksRandom(const QString &suffix)
{
    // "aBcdef" passes. "Backup" fails because its only capital is the first letter, "BACKUP" for
    // want of a lower case letter, and "backup" for want of a capital.
    if (suffix.size() != 6)
        return false;
    bool upper = false, lower = false, upperAfterFirst = false;
    for (qsizetype i = 0; i < suffix.size(); ++i) {
        const QChar c = suffix.at(i);
        if (!isAsciiLetter(c))
            return false;
        if (c.isUpper()) {
            upper = true;
            upperAfterFirst = upperAfterFirst || i > 0;
        } else {
            lower = true;
        }
    }
    return upper && lower && upperAfterFirst;
}

} // namespace

QString files::zoqHome()
{
    return QDir::homePath() + QStringLiteral("/.zoq");
}

// Climbs to the nearest existing folder and creates downwards as the calls return: for /a/b/c with
// only /a present, b is made first, then c. Folders that already exist keep their mode.
bool files::ensurePrivateDir(const QString &path)
{
    QFileInfo info(path);
    if (info.isDir())
        return true;
    // Something other than a folder holds the name, so nothing can be created here.
    if (info.exists())
        return false;
    const QString parent = info.absolutePath();
    if (parent != info.absoluteFilePath() && !ensurePrivateDir(parent))
        return false;
    // mkdir also fails when another process made the folder since the check above. A new QFileInfo
    // looks at the disk again, so that case still counts as success.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        return QFileInfo(path).isDir();
    return true;
}

bool files::writeAtomic(const QString &path, const QByteArray &bytes, QString *error, Mode mode)
{
    QString why;
    // The caller may pass no error string, so each failure goes through here; writeAll writes to
    // its pointer unchecked and therefore gets the local string instead.
    auto fail = [&](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };

    QString target = QFileInfo(path).absoluteFilePath();
    const QFileInfo link(target);
    if (link.isSymLink()) {
        // As before with QSaveFile: the link stays and its target gets the new content.
        const QString resolved = link.canonicalFilePath();
        // The canonical path is empty when the link leads to nothing. The link's own target is
        // used then, and the write creates the file there.
        target = resolved.isEmpty() ? link.symLinkTarget() : resolved;
    }
    const QFileInfo info(target);
    if (!ensurePrivateDir(info.absolutePath()))
        return fail(QStringLiteral("cannot create folder ") + info.absolutePath());

    const QByteArray finalName = QFile::encodeName(target);
    mode_t permissions = 0600;
    struct stat existing {};
    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type
    // bits of st_mode.
    if (mode == Mode::keep && ::stat(finalName.constData(), &existing) == 0)
        permissions = existing.st_mode & 07777;

    // The temporary lies in the target's own folder because rename cannot cross file systems.
    // mkostemp replaces the six X in place, so this array then holds the real name for the later
    // unlink and rename.
    QByteArray temporary = finalName + temporaryMarker + "XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(systemError(QStringLiteral("cannot create a file in ") + info.absolutePath(), errno));
    // The reason is built from errno before this is called, so close and unlink cannot overwrite
    // the error that is reported.
    auto discard = [&](const QString &reason) {
        ::close(fd);
        ::unlink(temporary.constData());
        return fail(reason);
    };
    if (::fchmod(fd, permissions) != 0)
        return discard(systemError(QStringLiteral("cannot set the file's mode"), errno));
    if (!writeAll(fd, bytes, &why))
        return discard(why);
    // Space that the file system only allots on the way to the disk fails here.
    if (::fsync(fd) != 0)
        return discard(systemError(QStringLiteral("sync failed"), errno));
    if (::close(fd) != 0) {
        // Saved first, since unlink may change errno. The descriptor is not closed a second time
        // after a failed close.
        const int code = errno;
        ::unlink(temporary.constData());
        return fail(systemError(QStringLiteral("close failed"), code));
    }
    if (::rename(temporary.constData(), finalName.constData()) != 0) {
        const int code = errno;
        ::unlink(temporary.constData());
        return fail(systemError(QStringLiteral("cannot replace ") + target, code));
    }
    // The rename itself reaches the disk with the folder; a failure here loses nothing written.
    const int folder = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

std::optional<QByteArray> files::readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // An empty file gives an empty array, which differs from none.
    return file.readAll();
}

std::optional<QString> files::setAside(const QString &path)
{
    const QString stamp = Clock::now().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = path + QStringLiteral(".unreadable-") + stamp;
    // rename would replace an existing target, so a free name is sought: a second file within the
    // same second gets "-2", a third "-3". The link test is needed because exists() follows links
    // and reports a dangling one as absent.
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = path + QStringLiteral(".unreadable-") + stamp + QLatin1Char('-') + QString::number(n);
    if (::rename(QFile::encodeName(path).constData(), QFile::encodeName(target).constData()) != 0)
        return std::nullopt;
    // Setting permissions follows a link and would change the file it points to, so a moved link
    // is left alone.
    if (!QFileInfo(target).isSymLink())
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return target;
}

bool files::isTemporaryName(const QString &fileName, const std::function<bool(const QString &)> &siblingExists)
{
    const QString marker = QString::fromLatin1(temporaryMarker);
    const qsizetype at = fileName.lastIndexOf(marker);
    // Something must stand before the marker: a name that begins with it has position 0 and is
    // judged by the older pattern instead.
    if (at > 0) {
        const QString random = fileName.mid(at + marker.size());
        return random.size() >= 6 && random.size() <= 8
            && std::all_of(random.cbegin(), random.cend(), isAsciiLetterOrDigitOrUnderscore);
    }
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return false;
    const QString base = fileName.left(dot);
    if (!base.endsWith(QLatin1String(".json")) && !base.endsWith(QLatin1String(".md")))
        return false;
    // The pattern is tested first, so the sibling is looked up only for names that already fit.
    // "notes.md.aBcdef" counts only if "notes.md" is there.
    return looksRandom(fileName.mid(dot + 1)) && siblingExists(base);
}

QStringList files::removeStaleTemporaries(const QStringList &folders, int minimumAgeSeconds)
{
    QStringList removed;
    const time_t now = std::time(nullptr);
    for (const QString &folder : folders) {
        const QDir dir(folder);
        const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : names) {
            const auto exists = [&](const QString &sibling) { return QFileInfo(dir.filePath(sibling)).isFile(); };
            if (!isTemporaryName(name, exists))
                continue;
            const QByteArray path = QFile::encodeName(dir.filePath(name));
            // lstat looks at the entry itself, so a symbolic link fails the regular file test and
            // is not followed.
            struct stat st {};
            // Only plain files of ours, and none that a write may still be filling.
            if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
                continue;
            // With the default of 120, a file changed 119 seconds ago stays and one of 120 seconds
            // goes. A modification time in the future gives a negative age, and the file stays
            // too.
            if (now - st.st_mtime < minimumAgeSeconds)
                continue;
            if (::unlink(path.constData()) == 0)
                removed.append(dir.filePath(name));
        }
    }
    return removed;
}

void files::setWriteFunctionForTesting(WriteFunction write)
{
    writeFunction() = std::move(write);
}
