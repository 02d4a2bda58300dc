/*
 * Takes screenshots through the desktop portal on D-Bus, as a coroutine that does not block its
 * thread. The picture's location comes in a Response signal on a separate request object, not in
 * the reply to the call. So take first finds the portal's unique name, then subscribes with a
 * PortalRequest on the predicted path, sends the call and waits for the signal. A request that
 * gets no answer in time outlives take, to clean up after a late one. The portal object may be
 * destroyed during each wait, so take checks for that whenever it resumes.
 */
#include "platform/ScreenshotPortal.h"

#include <QCoreApplication>
#include <QCoroDBusPendingCall>
#include <QCoroSignal>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <memory>

const QString ScreenshotPortal::serviceName = QStringLiteral("org.freedesktop.portal.Desktop");
const QString ScreenshotPortal::objectPath = QStringLiteral("/org/freedesktop/portal/desktop");

namespace {
const QString screenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");
// How long a request that timed out still listens, to remove a picture that arrives late.
constexpr int lateAnswerGraceMs = 120000;

QDBusMessage busCall(const QString &method)
{
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), method);
}

// The portal's unique name, starting it if need be. Listening by the well-known name would have
// Qt look its owner up with a blocking call.
QCoro::Task<QDBusMessage> portalOwner(QDBusConnection bus, int timeoutMs)
{
    // Asks for the owner first, because a portal that already runs needs no start request.
    QDBusPendingCall owner = bus.asyncCall(busCall(QStringLiteral("GetNameOwner")) << ScreenshotPortal::serviceName, timeoutMs);
    QDBusMessage reply = co_await owner;
    if (reply.type() == QDBusMessage::ReplyMessage)
        co_return reply;
    QDBusPendingCall start =
        bus.asyncCall(busCall(QStringLiteral("StartServiceByName")) << ScreenshotPortal::serviceName << 0u, timeoutMs);
    reply = co_await start;
    if (reply.type() != QDBusMessage::ReplyMessage)
        co_return reply;
    // The reply to the start request carries only a status code, so the owner has to be asked for
    // again.
    QDBusPendingCall started = bus.asyncCall(busCall(QStringLiteral("GetNameOwner")) << ScreenshotPortal::serviceName, timeoutMs);
    co_return co_await started;
}

QString localFileOf(const QVariantMap &results)
{
    const QUrl url(results.value(QStringLiteral("uri")).toString());
    return url.isLocalFile() ? url.toLocalFile() : QString();
}
} // namespace

// One call's Request object: keeps the answer even when it comes before the call's reply.
class PortalRequest : public QObject
{
    Q_OBJECT
public:
    PortalRequest(QDBusConnection bus, QString sender, QString path)
        : m_bus(std::move(bus)), m_sender(std::move(sender)), m_path(std::move(path))
    {
        // Subscribing in the constructor means that a caller who creates the object before sending
        // the call cannot miss the signal.
        listen();
    }
    ~PortalRequest() override { stopListening(); }

    void moveTo(const QString &path)
    {
        if (path == m_path)
            return;
        // Must come before the path changes, since disconnect has to name the same path that
        // connect was given.
        stopListening();
        m_path = path;
        listen();
    }
    // The caller gave up: close the request, and remove the picture should it come after all.
    void abandon()
    {
        // From here on onResponse deletes the picture and the object itself instead of emitting
        // done.
        m_abandoned = true;
        m_bus.asyncCall(QDBusMessage::createMethodCall(ScreenshotPortal::serviceName, m_path, requestInterface,
                                                       QStringLiteral("Close")));
        // Ends the object after two minutes if no answer comes; an answer before that ends it
        // sooner.
        QTimer::singleShot(lateAnswerGraceMs, this, &QObject::deleteLater);
    }

    bool answered = false;
    // 0 is success and 1 a refusal. The start value is neither, so an unanswered request cannot
    // pass for a success.
    uint code = 2;
    QVariantMap results;

Q_SIGNALS:
    void done();

public Q_SLOTS:
    void onResponse(uint response, const QVariantMap &values)
    {
        // Only the first answer counts, so results cannot change while take is reading them.
        if (answered)
            return;
        answered = true;
        code = response;
        results = values;
        if (m_abandoned) {
            if (const QString file = localFileOf(values); !file.isEmpty() && QFileInfo(file).isFile())
                QFile::remove(file);
            // Deferred, because the object is still running its own slot here.
            deleteLater();
            return;
        }
        // Wakes take only if it is already waiting; for an earlier answer take looks at answered
        // instead.
        Q_EMIT done();
    }

private:
    void listen()
    {
        // Bound to the portal's unique name, so a Response sent by another bus client is not
        // delivered here.
        m_bus.connect(m_sender, m_path, requestInterface, QStringLiteral("Response"), this,
                      SLOT(onResponse(uint, QVariantMap)));
    }
    void stopListening()
    {
        m_bus.disconnect(m_sender, m_path, requestInterface, QStringLiteral("Response"), this,
                         SLOT(onResponse(uint, QVariantMap)));
    }

    QDBusConnection m_bus;
    QString m_sender;
    QString m_path;
    bool m_abandoned = false;
};

ScreenshotPortal::ScreenshotPortal(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus)) {}
ScreenshotPortal::~ScreenshotPortal() = default;

QString ScreenshotPortal::requestPath(const QString &token) const
{
    // The unique name becomes one path element: ":1.42" turns into "1_42", so token "zoq77_1"
    // gives a path ending in "/request/1_42/zoq77_1".
    QString sender = m_bus.baseService();
    if (sender.startsWith(QLatin1Char(':')))
        sender.remove(0, 1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + QLatin1Char('/') + token;
}

QCoro::Task<ScreenshotPortal::Result> ScreenshotPortal::take(std::chrono::milliseconds timeout)
{
    if (!m_bus.isConnected())
        co_return Result{{}, QStringLiteral("no session bus to reach the screenshot portal")};
    // Turns null when this object is destroyed during a wait. take then returns an empty result
    // without touching a member.
    QPointer<ScreenshotPortal> self(this);
    QElapsedTimer clock;
    clock.start();

    const QDBusMessage owner = co_await portalOwner(m_bus, static_cast<int>(timeout.count()));
    if (!self)
        co_return Result{};
    if (owner.type() != QDBusMessage::ReplyMessage)
        co_return Result{{}, QStringLiteral("the screenshot portal is not available (%1)").arg(owner.errorName())};
    const QString sender = owner.arguments().value(0).toString();

    // The counter gives overlapping calls different tokens, and so different request paths.
    const QString token = QStringLiteral("zoq%1_%2").arg(QCoreApplication::applicationPid()).arg(++m_requests);
    auto request = std::make_unique<PortalRequest>(m_bus, sender, requestPath(token));

    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, screenshotInterface,
                                                       QStringLiteral("Screenshot"));
    call << QString()
         << QVariantMap{{QStringLiteral("handle_token"), token}, {QStringLiteral("interactive"), false}};
    const auto beforeCall = timeout - std::chrono::milliseconds(clock.elapsed());
    // Passes on what is left of the time: 10000 ms with 300 spent gives 9700. The lower bound of 1
    // matters once the time is used up, because Qt D-Bus reads -1 as its own default timeout.
    QDBusPendingCall pending = m_bus.asyncCall(call, static_cast<int>(std::max<qint64>(1, beforeCall.count())));
    const QDBusMessage reply = co_await pending;
    if (!self)
        co_return Result{};
    if (reply.type() != QDBusMessage::ReplyMessage)
        co_return Result{{}, QStringLiteral("the screenshot portal is not available (%1)").arg(reply.errorName())};
    // Portals older than the request-path rule answer on the path they return.
    if (const QString handle = reply.arguments().value(0).value<QDBusObjectPath>().path(); !handle.isEmpty())
        request->moveTo(handle);

    const auto left = timeout - std::chrono::milliseconds(clock.elapsed());
    // The answer may have come before the reply. Its done signal is then already past, and waiting
    // for it would use up the whole remaining time.
    if (!request->answered && left.count() > 0) {
        PortalRequest *waiting = request.get();
        // Ends on the signal or on the timeout; answered tells below which of the two it was.
        co_await qCoro(waiting, &PortalRequest::done, left);
        if (!self)
            co_return Result{};
    }
    if (!request->answered) {
        // Ownership moves from the unique_ptr to this object as QObject parent. The request
        // survives the return but not the portal.
        PortalRequest *late = request.release();
        late->setParent(this);
        late->abandon();
        co_return Result{{}, QStringLiteral("the screenshot portal did not answer within %1 s").arg(timeout.count() / 1000.0)};
    }
    if (request->code == 1)
        co_return Result{{}, QStringLiteral("the screenshot portal refused the picture")};
    if (request->code != 0)
        co_return Result{{}, QStringLiteral("the screenshot portal failed (response %1)").arg(request->code)};
    const QString file = localFileOf(request->results);
    if (file.isEmpty())
        co_return Result{{}, QStringLiteral("the screenshot portal named no local file")};
    // The file now belongs to the caller; nothing here removes it.
    co_return Result{file, {}};
}

#include "ScreenshotPortal.moc"
