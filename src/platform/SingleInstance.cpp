#include "platform/SingleInstance.h"

#include "utilities/Log.h"
#include "utilities/Text.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSocketNotifier>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

// A hand-over is one frame: "ZOQ1", a kind byte ('A' activate, 'U' URL), the payload's length
// (4 bytes, big-endian) and the payload (the URL as UTF-8). The receiver answers "OK".
namespace {
constexpr char kMagic[] = "ZOQ1";
constexpr int kHeaderSize = 9;
constexpr quint32 kMaxPayload = 64 * 1024;
constexpr int kPeerTimeoutMs = 5000;
// Out of descriptors: accepting waits this long before it tries again.
constexpr int kAcceptRetryMs = 250;
// The listener itself failed: it is made again after this long.
constexpr int kRelistenMs = 1000;

bool peerIsSameUser(qintptr fd)
{
    struct ucred cred {};
    socklen_t length = sizeof cred;
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0)
        return false;
    return cred.uid == ::geteuid();
}

QByteArray frame(const QString &url)
{
    const QByteArray payload = url.toUtf8();
    QByteArray out(kMagic, 4);
    out.append(url.isEmpty() ? 'A' : 'U');
    char length[4];
    qToBigEndian<quint32>(static_cast<quint32>(payload.size()), length);
    out.append(length, 4);
    out.append(payload);
    return out;
}
} // namespace

SingleInstance::SingleInstance(QObject *parent) : QObject(parent)
{
    m_retry = new QTimer(this);
    m_retry->setSingleShot(true);
}

SingleInstance::~SingleInstance()
{
    if (m_listenFd >= 0) {
        closeListener();
        ::unlink(QFile::encodeName(socketPath()).constData());
    }
    if (m_lock)
        m_lock->unlock();
    delete m_lock;
}

QString SingleInstance::runtimeDir()
{
    // Qt checks that $XDG_RUNTIME_DIR is ours and 0700, and falls back to a private folder.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

QString SingleInstance::socketPath()
{
    return runtimeDir() + QStringLiteral("/zoq.sock");
}

QString SingleInstance::lockPath()
{
    return runtimeDir() + QStringLiteral("/zoq.lock");
}

QString SingleInstance::urlFromArguments(const QStringList &arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i).startsWith(QLatin1String("zoq:"), Qt::CaseInsensitive))
            return arguments.at(i);
    }
    return {};
}

bool SingleInstance::tryBecomePrimary()
{
    if (m_lock && m_lock->isLocked())
        return true;
    const QString dir = runtimeDir();
    if (dir.isEmpty() || !QDir().mkpath(dir)) {
        elog(QStringLiteral("Single instance: no runtime folder; running without hand-over"));
        return true;
    }
    delete m_lock;
    m_lock = new QLockFile(lockPath());
    // A lock is stale only when its process is gone, never by age: ZOQ runs for days.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(0)) {
        const bool held = m_lock->error() == QLockFile::LockFailedError;
        delete m_lock;
        m_lock = nullptr;
        if (held)
            return false;
        elog(QStringLiteral("Single instance: cannot take the lock; running without hand-over"));
        return true;
    }
    if (!listen()) {
        // Keep trying: a later `zoq` or sign-in link needs the socket.
        m_retry->disconnect();
        connect(m_retry, &QTimer::timeout, this, [this] {
            if (!listen())
                m_retry->start(kRelistenMs);
        });
        m_retry->start(kRelistenMs);
    }
    return true;
}

bool SingleInstance::listen()
{
    closeListener();
    const QByteArray path = QFile::encodeName(socketPath());
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Said once, not at every try.
    auto fail = [this](const QString &why) {
        if (!m_loggedListenError)
            elog(QStringLiteral("Single instance: cannot listen: ") + why);
        m_loggedListenError = true;
        return false;
    };
    if (size_t(path.size()) >= sizeof address.sun_path)
        return fail(QStringLiteral("the socket path is too long"));
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // Only the lock holder gets here, so a socket left behind is a dead instance's.
    ::unlink(path.constData());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    // The folder is the user's own (0700); the socket is too, and peers are checked as well.
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::chmod(path.constData(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(fd);
        return fail(QString::fromLocal8Bit(std::strerror(error)));
    }
    m_loggedListenError = false;
    m_listenFd = fd;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SingleInstance::onAcceptable);
    return true;
}

void SingleInstance::closeListener()
{
    delete m_notifier;
    m_notifier = nullptr;
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    m_listenFd = -1;
}

void SingleInstance::onAcceptable()
{
    while (m_listenFd >= 0) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            m_loggedAcceptError = false;
            adopt(fd);
            continue;
        }
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK)
            return;
        // The peer gave up before it was taken: the next one may be fine.
        if (error == EINTR || error == ECONNABORTED || error == EPROTO)
            continue;
        if (!m_loggedAcceptError) {
            elog(QStringLiteral("Single instance: cannot take a hand-over (%1); trying again")
                     .arg(QString::fromLocal8Bit(std::strerror(error))));
            m_loggedAcceptError = true;
        }
        m_retry->disconnect();
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
            // The peer waits in the queue: pause instead of spinning on a socket that stays ready.
            m_notifier->setEnabled(false);
            connect(m_retry, &QTimer::timeout, this, [this] {
                if (m_notifier) {
                    m_notifier->setEnabled(true);
                    onAcceptable();
                }
            });
            m_retry->start(kAcceptRetryMs);
        } else {
            closeListener();
            connect(m_retry, &QTimer::timeout, this, [this] {
                if (!listen())
                    m_retry->start(kRelistenMs);
            });
            m_retry->start(kRelistenMs);
        }
        return;
    }
}

void SingleInstance::adopt(int fd)
{
    auto *socket = new QLocalSocket(this);
    if (!socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState, QIODevice::ReadWrite)) {
        ::close(fd);
        delete socket;
        return;
    }
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (!peerIsSameUser(fd)) {
        elog(QStringLiteral("Single instance: refused a hand-over from another user"));
        socket->abort();
        socket->deleteLater();
        return;
    }
    QTimer::singleShot(kPeerTimeoutMs, socket, [socket] { socket->abort(); });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadable(socket); });
    if (socket->bytesAvailable() > 0)
        onReadable(socket);
}

void SingleInstance::onReadable(QLocalSocket *socket)
{
    if (socket->bytesAvailable() < kHeaderSize)
        return;
    const QByteArray header = socket->peek(kHeaderSize);
    const char kind = header.at(4);
    const quint32 length = qFromBigEndian<quint32>(header.constData() + 5);
    if (!header.startsWith(kMagic) || (kind != 'A' && kind != 'U') || length > kMaxPayload
        || (kind == 'A' && length != 0)) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < kHeaderSize + static_cast<qint64>(length))
        return;
    socket->read(kHeaderSize);
    const auto url = text::decodeUtf8Strict(socket->read(length));
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    if (!url) {
        socket->abort();
        return;
    }
    socket->write("OK");
    socket->flush();
    socket->disconnectFromServer();
    if (kind == 'A')
        Q_EMIT activationRequested();
    else
        Q_EMIT urlReceived(*url);
}

bool SingleInstance::sendToPrimary(const QString &url)
{
    // The primary may still be on its way to listening: try for a short while.
    QElapsedTimer clock;
    clock.start();
    QLocalSocket socket;
    while (true) {
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(1000))
            break;
        if (clock.elapsed() > 3000)
            return false;
        QThread::msleep(100);
    }
    if (!peerIsSameUser(socket.socketDescriptor()))
        return false;
    socket.write(frame(url));
    if (!socket.waitForBytesWritten(2000))
        return false;
    QByteArray answer;
    while (answer.size() < 2 && socket.waitForReadyRead(3000))
        answer += socket.readAll();
    return answer.startsWith("OK");
}
