/*
 * Answers questions about processes and sockets by reading /proc anew on each call, so nothing is
 * cached and an answer can be out of date as soon as it is returned. The single-process queries go
 * through Qt file reads, while groupHasLiving takes its own path through plain system calls.
 * endGroup signals a group and polls groupHasLiving until nothing but zombies is left or its time
 * runs out. listenersOn joins two sources: socket inodes from the kernel's TCP tables and the
 * descriptor links of each process.
 */
#include "platform/Processes.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray readProcFile(qint64 pid, const char *file)
{
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(file)));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The fields after the parenthesised command name of /proc/<pid>/stat, which may itself hold
// ')' and spaces. Field 3 (the state) is the first.
QList<QByteArray> statFields(qint64 pid)
{
    const QByteArray line = readProcFile(pid, "stat");
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return {};
    // Skips ") " after the last parenthesis: "7 (a) b) S 1 7" gives "S", "1", "7", so field N of
    // the stat line is at index N - 3.
    return line.mid(close + 2).split(' ');
}

// The same read with system calls only, for use on any thread: the state letter and the group.
bool rawStateAndGroup(const char *pidText, char &state, long &pgrp)
{
    char path[64] = "/proc/";
    // At most 6 + 32 + 5 characters and the terminator, which fits the 64 bytes.
    std::strncat(path, pidText, 32);
    std::strncat(path, "/stat", 8);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[512];
    // The wanted fields are at the start of the line, so one read is enough. One byte stays free
    // for the terminator that strrchr and strtol rely on.
    const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    buffer[n] = '\0';
    char *close = std::strrchr(buffer, ')');
    if (!close || close[1] != ' ' || !close[2])
        return false;
    state = close[2];
    // ") S ppid pgrp ..."
    char *p = close + 3;
    char *end = nullptr;
    std::strtol(p, &end, 10); // ppid
    if (end == p)
        return false;
    p = end;
    pgrp = std::strtol(p, &end, 10);
    return end != p;
}

void sleepMs(int ms)
{
    timespec t{ms / 1000, long(ms % 1000) * 1000000L};
    // An interrupted nanosleep stores the remaining time in t, so the loop sleeps only the rest.
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

bool waitForGroupEnd(qint64 pgid, int ms)
{
    // Checks before it sleeps, and once more after the last sleep: 50 ms gives checks at 0, 20, 40
    // and 60. Only the sleeps are counted, so the scans of /proc come on top.
    for (int waited = 0;; waited += 20) {
        if (!processes::groupHasLiving(pgid))
            return true;
        if (waited >= ms)
            return false;
        sleepMs(20);
    }
}

} // namespace

bool processes::isAlive(qint64 pid)
{
    if (pid <= 0)
        return false;
    const QList<QByteArray> fields = statFields(pid);
    return !fields.isEmpty() && fields.first() != "Z" && fields.first() != "X";
}

std::optional<quint64> processes::startTime(qint64 pid)
{
    // Field 22 of the stat line.
    const QList<QByteArray> fields = statFields(pid);
    // Field 22 is at index 19, because the list starts with field 3.
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const quint64 ticks = fields.at(19).toULongLong(&ok);
    return ok ? std::optional<quint64>(ticks) : std::nullopt;
}

std::optional<uint> processes::ownerUid(qint64 pid)
{
    struct stat info;
    if (pid <= 0 || ::stat(QByteArray("/proc/" + QByteArray::number(pid)).constData(), &info) != 0)
        return std::nullopt;
    return uint(info.st_uid);
}

QByteArray processes::commandLine(qint64 pid)
{
    return pid > 0 ? readProcFile(pid, "cmdline") : QByteArray();
}

QString processes::name(qint64 pid)
{
    // The kernel ends comm with a newline, which trimmed() takes off.
    return pid > 0 ? QString::fromUtf8(readProcFile(pid, "comm")).trimmed() : QString();
}

QString processes::executable(qint64 pid)
{
    return pid > 0 ? QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) : QString();
}

QByteArray processes::startEnvironment(qint64 pid)
{
    return pid > 0 ? readProcFile(pid, "environ") : QByteArray();
}

bool processes::groupHasLiving(qint64 pgid)
{
    if (pgid < 2)
        return false;
    DIR *proc = ::opendir("/proc");
    // Without /proc, signal 0 delivers nothing and only tests whether the group can be signalled.
    // This cannot tell zombies from living members.
    if (!proc)
        return ::kill(pid_t(-pgid), 0) == 0;
    bool found = false;
    while (dirent *entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        char state = 0;
        long group = 0;
        // A process that ends between readdir and this read makes the call return false and is
        // passed over.
        if (rawStateAndGroup(entry->d_name, state, group) && group == pgid && state != 'Z' && state != 'X') {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

void processes::endGroup(qint64 pgid, int termMs, int killMs)
{
    // For kill, a target of 0 means the caller's own group and -1 every process it may signal, so
    // group ids 0 and 1 must not get through.
    if (pgid < 2)
        return;
    ::kill(pid_t(-pgid), SIGTERM);
    if (waitForGroupEnd(pgid, termMs))
        return;
    ::kill(pid_t(-pgid), SIGKILL);
    waitForGroupEnd(pgid, killMs);
}

processes::PortListeners processes::listenersOn(quint16 port)
{
    PortListeners result;
    // Lines: "sl local_address rem_address st ... uid timeout inode"; st 0A is LISTEN.
    QSet<QByteArray> inodes;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        file.readLine();
        while (!file.atEnd()) {
            const QList<QByteArray> fields = file.readLine().simplified().split(' ');
            if (fields.size() < 10 || fields.at(3) != "0A")
                continue;
            const QByteArray local = fields.at(1);
            bool ok = false;
            // The port is the hexadecimal part after the last colon: "0100007F:1F90" is port 8080.
            // A failed parse yields 0, and ok keeps that from matching port 0.
            if (local.mid(local.lastIndexOf(':') + 1).toUInt(&ok, 16) != port || !ok)
                continue;
            result.listening = true;
            // Built in the form that readlink gives for a socket descriptor, so the two can be
            // compared as plain bytes.
            inodes.insert("socket:[" + fields.at(9) + "]");
        }
    }
    if (inodes.isEmpty())
        return result;
    const QStringList pids = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pidText : pids) {
        bool ok = false;
        const qint64 pid = pidText.toLongLong(&ok);
        if (!ok)
            continue;
        const QString fdDir = QStringLiteral("/proc/") + pidText + QStringLiteral("/fd");
        // The links point to names such as "socket:[123]" that are no real files, and QDir lists
        // such dangling links only with the System filter. A folder that may not be read gives an
        // empty list.
        const QStringList fds = QDir(fdDir).entryList(QDir::System | QDir::NoDotAndDotDot);
        for (const QString &fd : fds) {
            char target[128];
            const QByteArray path = (fdDir + QLatin1Char('/') + fd).toLocal8Bit();
            // readlink adds no terminator, so the length n bounds the comparison below.
            const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
            if (n > 0 && inodes.contains(QByteArray(target, n))) {
                result.pids.append(pid);
                // One match is enough, so a process with several matching descriptors is listed
                // once.
                break;
            }
        }
    }
    return result;
}
