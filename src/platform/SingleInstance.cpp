#include "platform/SingleInstance.h"

#include "utilities/Log.h"
#include "utilities/Text.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// A hand-over is one frame: "ZOQ1", a kind byte ('A' activate, 'U' URL), the payload's length
// (4 bytes, big-endian) and the payload (the URL as UTF-8). The receiver answers "OK".
namespace {
constexpr char kMagic[] = "ZOQ1";
constexpr int kHeaderSize = 9;
constexpr quint32 kMaxPayload = 64 * 1024;
constexpr int kPeerTimeoutMs = 5000;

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

SingleInstance::SingleInstance(QObject *parent) : QObject(parent) {}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
    delete m_server;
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
    // Only the lock holder gets here, so a socket left behind is a dead instance's.
    QLocalServer::removeServer(socketPath());
    m_server = new QLocalServer;
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    if (!m_server->listen(socketPath()))
        elog(QStringLiteral("Single instance: cannot listen: ") + m_server->errorString());
    return true;
}

void SingleInstance::onConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(socket->socketDescriptor())) {
            elog(QStringLiteral("Single instance: refused a hand-over from another user"));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        QTimer::singleShot(kPeerTimeoutMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { onReadable(socket); });
        if (socket->bytesAvailable() > 0)
            onReadable(socket);
    }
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
