#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

namespace heaptrim {
// Hands the heap's free pages back to the kernel (glibc's malloc_trim). The C library keeps
// what a long reply freed (thousands of small blocks between live ones, and up to tens of MB at
// the heap's top) as its own; only the pages wholly free go, and nothing that is in use.
// Returns whether anything was given back. Safe on any thread.
bool release();
} // namespace heaptrim

// Gives the heap's free pages back a moment after a reply has ended, on a worker thread, once
// per reply: while a reply streams its pieces are freed and allocated again, and trimming then
// would only hand the pages back to be faulted in again.
class HeapTrim : public QObject
{
    Q_OBJECT
public:
    static constexpr int kDelayMs = 3000;

    explicit HeapTrim(int delayMs = kDelayMs, QObject *parent = nullptr);

    // Tests count the runs; the release then runs on the GUI thread.
    void setReleaseForTesting(std::function<void()> release) { m_release = std::move(release); }
    bool isArmed() const { return m_delay.isActive(); }

public Q_SLOTS:
    // A reply began (the trim waits) or ended (the trim comes after the delay).
    void loadingChanged(bool loading);

Q_SIGNALS:
    void trimmed();

private:
    void trim();

    QTimer m_delay;
    std::function<void()> m_release;
};
