/*
 * Hands resident file pages back to the kernel after a span without activity. Input events seen by
 * an application-wide filter, and outside calls to noteActivity, restart an elapsed clock. A
 * single-shot timer compares its span with that clock and either re-arms itself for the rest or
 * starts a trim. The trim reads the process's own mapping list on a pool thread, then returns to
 * the application's thread to emit its signal. The application object must exist before a
 * MemoryTrim is constructed, because the filter is installed on it.
 */
#include "platform/MemoryTrim.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QPointer>
#include <QThreadPool>

#include <sys/mman.h>

#include <cerrno>

#ifndef MADV_PAGEOUT
#define MADV_PAGEOUT 21 // Linux 5.4
#endif

namespace memorytrim {
namespace {
// One entry of smaps. Its header line gives the range and the candidate flag; the field lines
// after it fill in the two sizes.
struct Mapping
{
    quintptr start = 0;
    quintptr end = 0;
    bool candidate = false; // file-backed and not writable
    qint64 rssKb = 0;
    qint64 anonymousKb = 0;
};

// "Rss:   123 kB" → 123
qint64 kilobytesOf(const QByteArray &line)
{
    const qsizetype colon = line.indexOf(':');
    return line.mid(colon + 1).trimmed().split(' ').value(0).toLongLong();
}
} // namespace

qint64 releaseFilePages()
{
    QFile file(QStringLiteral("/proc/self/smaps"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // Read whole before advising, so that the advice does not change what is being read.
    const QList<QByteArray> lines = file.readAll().split('\n');
    file.close();

    QList<Mapping> mappings;
    for (const QByteArray &line : lines) {
        if (line.isEmpty())
            continue;
        // Header lines start with a lowercase hex address and field names with a capital, so the
        // first character tells them apart.
        if (line.at(0) >= 'A' && line.at(0) <= 'Z') { // a field of the mapping above
            if (mappings.isEmpty())
                continue;
            if (line.startsWith("Rss:"))
                mappings.last().rssKb = kilobytesOf(line);
            else if (line.startsWith("Anonymous:"))
                mappings.last().anonymousKb = kilobytesOf(line);
            continue;
        }
        // start-end perms offset dev inode [path]
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5)
            continue;
        const QList<QByteArray> range = fields[0].split('-');
        Mapping mapping;
        bool startOk = false;
        bool endOk = false;
        mapping.start = range.value(0).toULongLong(&startOk, 16);
        mapping.end = range.value(1).toULongLong(&endOk, 16);
        if (!startOk || !endOk || mapping.end <= mapping.start)
            continue;
        const QByteArray &perms = fields[1];
        // In "r-xp" index 1 is the write flag. An inode of 0 means that no file is behind the
        // mapping.
        mapping.candidate = perms.size() >= 2 && perms.at(1) != 'w' && fields[4] != "0";
        mappings.append(mapping);
    }

    qint64 advisedKb = 0;
    for (const Mapping &mapping : mappings) {
        if (!mapping.candidate || mapping.anonymousKb != 0 || mapping.rssKb == 0)
            continue;
        if (madvise(reinterpret_cast<void *>(mapping.start), mapping.end - mapping.start, MADV_PAGEOUT) != 0) {
            if (errno == EINVAL)
                return -1; // a kernel without page-out
            continue;      // unmapped since it was read
        }
        // Counts what was resident when smaps was read, not what the kernel then took back.
        advisedKb += mapping.rssKb;
    }
    return advisedKb * 1024;
}
} // namespace memorytrim

// Starts the first quiet span itself, so a trim comes even if there is never any input.
MemoryTrim::MemoryTrim(int quietMs, QObject *parent) : QObject(parent), m_quietMs(quietMs)
{
    m_quiet.setSingleShot(true);
    connect(&m_quiet, &QTimer::timeout, this, &MemoryTrim::quietSpanEnded);
    qApp->installEventFilter(this);
    noteActivity();
}

MemoryTrim::~MemoryTrim()
{
    qApp->removeEventFilter(this);
}

void MemoryTrim::noteActivity()
{
    // Called for every input event and every piece of a streaming reply: only the time is kept
    // here, and the timer, once running, is moved on when it fires.
    m_sinceActivity.start();
    if (!m_quiet.isActive())
        m_quiet.start(m_quietMs);
}

void MemoryTrim::quietSpanEnded()
{
    // With a 30 s span and activity 20 s after the timer started, it fires at 30 s, finds 20 s
    // left and fires again at 50 s.
    const qint64 left = m_quietMs - m_sinceActivity.elapsed();
    if (left > 0)
        m_quiet.start(int(left));
    else
        trim();
}

bool MemoryTrim::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
        noteActivity();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void MemoryTrim::trim()
{
    if (m_release) {
        m_release();
        Q_EMIT trimmed();
        return;
    }
    // The object may be destroyed while the worker runs, so the reply is posted to the application
    // and the pointer is tested there, just before emitting.
    QPointer<MemoryTrim> self(this);
    QThreadPool::globalInstance()->start([self] {
        memorytrim::releaseFilePages();
        QMetaObject::invokeMethod(
            qApp,
            [self] {
                if (self)
                    Q_EMIT self->trimmed();
            },
            Qt::QueuedConnection);
    });
}
