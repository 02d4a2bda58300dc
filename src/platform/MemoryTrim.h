#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

namespace memorytrim {
// Asks the kernel to take back the resident pages of this process's read-only file mappings
// (code, constant data, fonts) that no other process maps. Much of what the app holds once it
// has started is code and data it needed only to start and to draw its first screens, which the
// kernel would reclaim only under pressure. Pages used again are read back on first use.
// Mappings holding any anonymous page (relocated data) are left alone, so nothing goes to swap.
// Returns the resident bytes of the mappings it advised, or -1 when the kernel cannot do it.
// Safe on any thread.
qint64 releaseFilePages();
} // namespace memorytrim

// Runs `memorytrim::releaseFilePages` on a worker thread once the app has been quiet for a while:
// no input to any of its windows and no `noteActivity()` call. It runs again only after new
// activity and another quiet span, so an app left alone trims once.
class MemoryTrim : public QObject
{
    Q_OBJECT
public:
    static constexpr int kQuietMs = 30'000;

    explicit MemoryTrim(int quietMs = kQuietMs, QObject *parent = nullptr);
    ~MemoryTrim() override;

    // Tests count the runs; the release then runs on the GUI thread.
    void setReleaseForTesting(std::function<void()> release) { m_release = std::move(release); }
    bool isArmed() const { return m_quiet.isActive(); }

public Q_SLOTS:
    // Something happened that will likely be followed by more (a message, a streaming reply).
    void noteActivity();

Q_SIGNALS:
    void trimmed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void quietSpanEnded();
    void trim();

    int m_quietMs;
    QElapsedTimer m_sinceActivity;
    QTimer m_quiet;
    std::function<void()> m_release;
};
