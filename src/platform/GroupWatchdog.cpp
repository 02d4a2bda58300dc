#include "platform/GroupWatchdog.h"

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Everything below runs in a child of a multi-threaded process: system calls only.
[[noreturn]] void watchdogMain(int readFd, pid_t pgid)
{
    ::setsid();
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_IGN;
    ::sigaction(SIGHUP, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    action.sa_handler = SIG_DFL;
    ::sigaction(SIGTERM, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // Keep only the socket: every other descriptor of the parent (its sockets, the display, the
    // other end of this very pair) is closed, so the parent's death is seen and nothing leaks.
    const int keep = ::fcntl(readFd, F_DUPFD, 3);
    const int null = ::open("/dev/null", O_RDWR);
    for (int fd = 0; fd < 3; ++fd)
        if (null >= 0 && null != fd)
            ::dup2(null, fd);
    if (keep < 0)
        ::_exit(1);
    if (keep != 3)
        ::dup2(keep, 3);
    ::close_range(4, ~0U, 0);

    char byte = 0;
    for (;;) {
        const ssize_t n = ::read(3, &byte, 1);
        if (n == 1)
            ::_exit(0); // told to stand down
        if (n == 0)
            break; // the parent is gone
        if (errno != EINTR)
            ::_exit(1);
    }
    ::kill(-pgid, SIGTERM);
    for (int i = 0; i < 40 && ::kill(-pgid, 0) == 0; ++i) {
        timespec t{0, 50 * 1000 * 1000};
        ::nanosleep(&t, nullptr);
    }
    ::kill(-pgid, SIGKILL);
    ::_exit(0);
}

} // namespace

bool GroupWatchdog::watch(qint64 pgid)
{
    standDown();
    if (pgid < 2)
        return false;
    // A socket pair rather than a pipe: a send to a watchdog that has already ended must not
    // raise SIGPIPE here.
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return false;
    // Forked twice so that the watchdog is nobody's child here: it needs no collecting.
    const pid_t middle = ::_Fork();
    if (middle == 0) {
        ::close(fds[1]);
        const pid_t watchdog = ::_Fork();
        if (watchdog == 0)
            watchdogMain(fds[0], pid_t(pgid));
        ::_exit(watchdog > 0 ? 0 : 1);
    }
    ::close(fds[0]);
    if (middle < 0) {
        ::close(fds[1]);
        return false;
    }
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ::close(fds[1]);
        return false;
    }
    m_fd = fds[1];
    return true;
}

void GroupWatchdog::standDown()
{
    if (m_fd < 0)
        return;
    const char byte = 'q';
    [[maybe_unused]] const ssize_t n = ::send(m_fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    ::close(m_fd);
    m_fd = -1;
}
