#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <optional>

// What /proc tells about processes and listening sockets. None of these start a process, and
// the functions marked as such use only system calls, so that they are safe on any thread.
namespace processes {
// True while the process exists and is not a zombie waiting to be collected.
bool isAlive(qint64 pid);

// The process's start time in clock ticks after boot; with the pid it names one process for good.
std::optional<quint64> startTime(qint64 pid);
// The user that owns the process.
std::optional<uint> ownerUid(qint64 pid);
// The raw command line, arguments separated by NUL bytes.
QByteArray commandLine(qint64 pid);
// The short process name ("python3"), empty when it cannot be read.
QString name(qint64 pid);
// The file the process runs (the target of /proc/<pid>/exe), empty when it cannot be read.
QString executable(qint64 pid);
// The environment the process was started with, "NAME=value" entries separated by NUL bytes.
QByteArray startEnvironment(qint64 pid);

// Processes of the group that are alive (zombies do not count). Safe on any thread.
bool groupHasLiving(qint64 pgid);
// SIGTERM to the group, up to termMs for it to end, then SIGKILL and up to killMs more.
// Returns at once for a group id below 2. Safe on any thread.
void endGroup(qint64 pgid, int termMs, int killMs);

// The process ids that hold a TCP socket listening on the port (IPv4 or IPv6, any local
// address), as far as this user may look; listening is true when any socket listens there,
// including sockets of processes that cannot be looked at.
struct PortListeners
{
    bool listening = false;
    QList<qint64> pids;
};
PortListeners listenersOn(quint16 port);
} // namespace processes
