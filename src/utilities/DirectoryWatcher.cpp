/*
 * Turns inotify events on one folder into a single delayed callback. The descriptor wakes a socket
 * notifier, readEvents drains it, and trigger restarts a single-shot timer whose timeout calls
 * onChange. If the watch cannot be set up, the object stays inert with descriptor -1.
 */
#include "utilities/DirectoryWatcher.h"

#include <QFile>
#include <QSocketNotifier>

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace {
// The folder's own node: entries added, removed or renamed, and the folder renamed or deleted.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF | IN_DELETE_SELF;
} // namespace

DirectoryWatcher::DirectoryWatcher(const QString &path, double debounceSeconds, std::function<void()> onChange,
                                   QObject *parent)
    : QObject(parent), m_onChange(std::move(onChange)), m_debounceInterval(debounceSeconds)
{
    m_debounce.setSingleShot(true);
    m_debounce.setTimerType(Qt::PreciseTimer);
    connect(&m_debounce, &QTimer::timeout, this, [this] {
        if (m_onChange)
            m_onChange();
    });
    start(path);
}

DirectoryWatcher::~DirectoryWatcher()
{
    stop();
}

void DirectoryWatcher::start(const QString &path)
{
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return;
    if (inotify_add_watch(fd, QFile::encodeName(path).constData(), kMask) < 0) {
        ::close(fd);
        return; // inert: no folder, no callback, nothing reported
    }
    m_fileDescriptor = fd;
    m_source = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_source, &QSocketNotifier::activated, this, &DirectoryWatcher::readEvents);
}

void DirectoryWatcher::readEvents()
{
    // Aligned because the bytes are read in place as inotify_event structures.
    alignas(inotify_event) char buffer[4096];
    bool relevant = false;
    for (;;) {
        // The descriptor is non-blocking, so the loop ends with a failed read once the queue is
        // empty.
        const ssize_t n = ::read(m_fileDescriptor, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t off = 0; off < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + off);
            if (event->mask & kMask)
                relevant = true;
            // Events vary in size: the fixed header plus len bytes of name.
            off += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (relevant)
        trigger();
}

void DirectoryWatcher::trigger()
{
    // Starting a running timer restarts it: with 0.5 seconds, events at 0 and 300 ms give one call
    // at about 800 ms.
    m_debounce.start(static_cast<int>(m_debounceInterval * 1000.0));
}

void DirectoryWatcher::stop()
{
    // Drops a callback still waiting. The notifier goes before the descriptor is closed, so it
    // never watches a closed one; the resets make a second stop harmless.
    m_debounce.stop();
    if (m_source) {
        m_source->setEnabled(false);
        delete m_source;
        m_source = nullptr;
    }
    if (m_fileDescriptor >= 0) {
        ::close(m_fileDescriptor);
        m_fileDescriptor = -1;
    }
}
