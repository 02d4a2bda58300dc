/*
 * Waits on a single-shot timer after loading ends, then trims the heap on a pool thread, or calls
 * m_release directly when it is set. Loading that starts again before the timeout cancels the
 * pending trim.
 */
#include "platform/HeapTrim.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace heaptrim {
bool release()
{
#if defined(__GLIBC__)
    return malloc_trim(0) != 0;
#else
    return false;
#endif
}
} // namespace heaptrim

HeapTrim::HeapTrim(int delayMs, QObject *parent) : QObject(parent)
{
    m_delay.setSingleShot(true);
    m_delay.setInterval(delayMs);
    connect(&m_delay, &QTimer::timeout, this, &HeapTrim::trim);
}

void HeapTrim::loadingChanged(bool loading)
{
    if (loading)
        m_delay.stop();
    else
        m_delay.start();
}

void HeapTrim::trim()
{
    if (m_release) {
        m_release();
        Q_EMIT trimmed();
        return;
    }
    // This object may be destroyed while the worker trims, so the pointer is tested only back on
    // the application's thread, just before emitting.
    QPointer<HeapTrim> self(this);
    QThreadPool::globalInstance()->start([self] {
        heaptrim::release();
        QMetaObject::invokeMethod(
            qApp,
            [self] {
                if (self)
                    Q_EMIT self->trimmed();
            },
            Qt::QueuedConnection);
    });
}
