#pragma once

#include <QCoroTask>

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <chrono>

// The desktop's screenshot portal: the one way to see the screen in a Wayland session, where an
// X client (scrot under XWayland) sees only other X clients.
class ScreenshotPortal : public QObject
{
    Q_OBJECT
public:
    struct Result
    {
        QString path;    // the picture the portal wrote; empty on failure
        QString failure; // why there is no picture, for the log
    };

    explicit ScreenshotPortal(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~ScreenshotPortal() override;

    // Asks for a non-interactive picture of the whole screen; never waits longer than `timeout`
    // for the answer.
    QCoro::Task<Result> take(std::chrono::milliseconds timeout);

    // The Request object the portal will answer on for `token`, which is known before the call,
    // so that an answer sent at once is not missed.
    QString requestPath(const QString &token) const;

    static const QString serviceName;
    static const QString objectPath;

private:
    QDBusConnection m_bus;
    quint64 m_requests = 0;
};
