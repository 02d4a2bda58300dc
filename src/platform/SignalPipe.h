#pragma once

#include <QList>
#include <QObject>

#include <atomic>
#include <functional>
#include <thread>

// Turns POSIX signals into a Qt signal on the GUI thread, without depending on the GUI thread to
// notice them. The handler only writes the signal number into a pipe; a thread of its own reads
// it and hands it to the GUI thread. When a fallback is set and the GUI thread has not claimed
// the signal within the grace time (it is busy), the fallback runs on the signal thread instead.
// Handlers (not SIG_IGN) are installed so that processes started later begin with the default
// dispositions.
class SignalPipe : public QObject
{
    Q_OBJECT
public:
    // One pipe per process; a second instance takes over the first one's signals.
    explicit SignalPipe(const QList<int> &signalNumbers, QObject *parent = nullptr);
    ~SignalPipe() override;

    bool isValid() const { return m_readFd >= 0; }

    // Set before the first signal can arrive.
    void setFallback(std::function<void(int signalNumber)> fallback, int graceMs);
    // Called on the GUI thread when it takes a signal up. False when the fallback already has it:
    // the GUI thread must then leave the shutdown alone.
    bool claim();

Q_SIGNALS:
    void signalReceived(int signalNumber);

private:
    void run();

    QList<int> m_signals;
    int m_readFd = -1;
    int m_writeFd = -1;
    int m_stopFd = -1;
    std::function<void(int)> m_fallback;
    int m_graceMs = 0;
    // 0: nobody has a signal, 1: the GUI thread took it, 2: the fallback took it.
    std::atomic<int> m_owner{0};
    std::thread m_thread;
};
