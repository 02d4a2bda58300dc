#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class QSocketNotifier;

// Watches one folder's own entries (created, removed or renamed in it; the folder itself
// renamed or removed) and calls onChange once per burst, debounce seconds after its last event.
// In-place rewrites of files inside the folder are not reported. GUI thread only.
class DirectoryWatcher : public QObject
{
    Q_OBJECT
public:
    DirectoryWatcher(const QString &path, double debounceSeconds, std::function<void()> onChange,
                     QObject *parent = nullptr);
    ~DirectoryWatcher() override;

    void stop();
    // The inotify descriptor, -1 while nothing is watched.
    int fileDescriptor() const { return m_fileDescriptor; }

private:
    void start(const QString &path);
    void readEvents();
    void trigger();

    QSocketNotifier *m_source = nullptr;
    int m_fileDescriptor = -1;
    std::function<void()> m_onChange;
    QTimer m_debounce;
    double m_debounceInterval;
};
