#pragma once

#include <QtGlobal>

// Ends a process group when this process dies, however it dies (SIGKILL included), where the
// parent-death signal would reach only the group's leader. A small process forked from this one
// (not exec'd, and no shell) waits on a socket whose only peer is this process: end of file means
// this process is gone, and the watchdog sends SIGTERM to the group, SIGKILL 2 s later, and ends.
// It belongs to no group of the watched tree and ignores the terminal's signals.
class GroupWatchdog
{
public:
    GroupWatchdog() = default;
    ~GroupWatchdog() { standDown(); }
    GroupWatchdog(const GroupWatchdog &) = delete;
    GroupWatchdog &operator=(const GroupWatchdog &) = delete;

    // Starts watching the group (ending any earlier watch). False when it could not start.
    bool watch(qint64 pgid);
    // Ends the watch without touching the group.
    void standDown();
    bool isWatching() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};
