#pragma once

#include <QList>
#include <QObject>

class QSocketNotifier;

// Turns POSIX signals into a Qt signal on the GUI thread. The handler only writes the signal
// number into a pipe; a socket notifier reads it back in the event loop. Handlers (not SIG_IGN)
// are installed so that processes started later begin with the default dispositions.
class SignalPipe : public QObject
{
    Q_OBJECT
public:
    // One pipe per process; a second instance takes over the first one's signals.
    explicit SignalPipe(const QList<int> &signalNumbers, QObject *parent = nullptr);
    ~SignalPipe() override;

    bool isValid() const { return m_readFd >= 0; }

Q_SIGNALS:
    void signalReceived(int signalNumber);

private:
    void drain();

    QList<int> m_signals;
    int m_readFd = -1;
    int m_writeFd = -1;
    QSocketNotifier *m_notifier = nullptr;
};
