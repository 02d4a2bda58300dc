/*
 * Carries signals from a handler to a thread, and from there to the thread this object lives in.
 * The handler writes the signal number as one byte into a pipe; run() polls the pipe together with
 * an eventfd that the destructor uses to stop it, and posts signalReceived for each byte. With a
 * fallback set, run() then waits out the grace time, and an atomic owner lets either claim() or
 * the fallback win.
 */
#include "platform/SignalPipe.h"

#include <QMetaObject>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {
std::atomic<int> g_writeFd{-1};

// May interrupt any code, so it sticks to an atomic load and write(), and puts errno back for the
// code it interrupted.
extern "C" void onSignal(int number)
{
    const int saved = errno;
    const int fd = g_writeFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(number);
        // A full pipe drops the byte: the reader is already behind on earlier signals.
        [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

// Waits until the descriptor is readable or the time is up (-1: no limit); true when readable.
bool readable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, timeoutMs);
        if (n >= 0)
            return n > 0;
        if (errno != EINTR)
            return false;
    }
}
} // namespace

SignalPipe::SignalPipe(const QList<int> &signalNumbers, QObject *parent)
    : QObject(parent), m_signals(signalNumbers)
{
    int fds[2];
    // Non-blocking, so a full pipe cannot hang the handler. On failure m_readFd stays -1, no
    // handler is installed and isValid() is false.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopFd < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    m_readFd = fds[0];
    m_writeFd = fds[1];
    g_writeFd.store(m_writeFd);

    // The thread must not take the signals itself: they are meant for the handler below.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &previous);
    m_thread = std::thread([this] { run(); });
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    for (int number : m_signals) {
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(number, &action, nullptr);
    }
}

SignalPipe::~SignalPipe()
{
    if (m_readFd < 0)
        return;
    // The handlers go first, then the thread, and the descriptors last, since both of the others
    // use them.
    for (int number : m_signals)
        ::signal(number, SIG_DFL);
    int expected = m_writeFd;
    // Clears the descriptor only while it is still this object's; a later instance's is left in
    // place.
    g_writeFd.compare_exchange_strong(expected, -1);
    const quint64 one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_stopFd, &one, sizeof one);
    if (m_thread.joinable())
        m_thread.join();
    ::close(m_readFd);
    ::close(m_writeFd);
    ::close(m_stopFd);
}

void SignalPipe::setFallback(std::function<void(int)> fallback, int graceMs)
{
    m_fallback = std::move(fallback);
    m_graceMs = graceMs;
}

bool SignalPipe::claim()
{
    int expected = 0;
    // Also true when the GUI thread already has it. Nothing sets the owner back to 0, so one claim
    // keeps the fallback from running for later signals too.
    return m_owner.compare_exchange_strong(expected, 1) || expected == 1;
}

void SignalPipe::run()
{
    pollfd fds[2] = {{m_readFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        unsigned char buffer[64];
        const ssize_t n = ::read(m_readFd, buffer, sizeof buffer);
        for (ssize_t i = 0; i < n; ++i) {
            const int number = buffer[i];
            QMetaObject::invokeMethod(this, [this, number] { Q_EMIT signalReceived(number); }, Qt::QueuedConnection);
            if (!m_fallback)
                continue;
            // The GUI thread has the grace time to take the signal up; a busy one does not.
            if (readable(m_stopFd, m_graceMs))
                return;
            int expected = 0;
            if (m_owner.compare_exchange_strong(expected, 2))
                m_fallback(number);
        }
    }
}
