/*
 * Parses HTTP requests that arrive on loopback sockets, hands each complete one to the handler and
 * writes the answer, its body sent piece by piece from timers. Nothing moves unless the event loop
 * of the owning thread runs, so a test that blocks it gets no reply. Bytes of a connection gather
 * in a buffer until a whole request is there, and the flags of the Response decide whether the
 * body ends by its length or by the connection closing. RefusingPort is independent of this and
 * uses plain socket calls.
 */
#include "support/LocalHttpServer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {
QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// Sends one piece per timer shot and then calls itself with the rest, so delays add up: pieces
// with 20 and 30 ms leave after about 20 and 50 ms. The list is captured by value because the
// Response it came from is gone when the timer fires. The socket is both the timer's context and a
// QPointer, so a client that hangs up ends the chain.
void sendPieces(QPointer<QTcpSocket> socket, QList<LocalHttpServer::Piece> pieces, bool closeAtEnd)
{
    if (!socket)
        return;
    if (pieces.isEmpty()) {
        if (closeAtEnd) {
            socket->flush();
            socket->disconnectFromHost();
        }
        return;
    }
    const LocalHttpServer::Piece first = pieces.takeFirst();
    QTimer::singleShot(first.delayMs, socket, [socket, first, pieces, closeAtEnd] {
        if (!socket)
            return;
        socket->write(first.bytes);
        socket->flush();
        sendPieces(socket, pieces, closeAtEnd);
    });
}
} // namespace

LocalHttpServer::Response LocalHttpServer::Response::json(int status, const QByteArray &body)
{
    return text(status, body, "application/json");
}

LocalHttpServer::Response LocalHttpServer::Response::text(int status, const QByteArray &body,
                                                          const QByteArray &contentType)
{
    Response r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray(contentType)));
    r.pieces.append({0, body});
    return r;
}

LocalHttpServer::Response LocalHttpServer::Response::eventStream(const QList<Piece> &pieces)
{
    Response r;
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/event-stream")));
    r.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-cache")));
    r.pieces = pieces;
    // With no length announced, onConnection() closes the connection after the last piece, and
    // that tells the client the body is over.
    r.withContentLength = false;
    return r;
}

LocalHttpServer::Response LocalHttpServer::Response::closedWithoutStatus()
{
    Response r;
    r.closeWithoutStatus = true;
    return r;
}

LocalHttpServer::LocalHttpServer(QObject *parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &LocalHttpServer::onConnection);
}

LocalHttpServer::~LocalHttpServer()
{
    close();
}

bool LocalHttpServer::listen()
{
    // Port 0 lets the system choose a free port; port() and baseUrl() are meaningful only after
    // this has succeeded.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

void LocalHttpServer::close()
{
    m_server.close();
}

void LocalHttpServer::onConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // A request may arrive over several reads, so the bytes outlive one call of the slot; its
        // capture owns the buffer.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            // One read can hold several requests, hence the loop. An incomplete one stays in the
            // buffer until the next readyRead.
            for (;;) {
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                Request req;
                // Splitting at the line feed leaves a carriage return on each line, which
                // trimmed() removes; value() gives an empty string where a part is missing.
                const QList<QByteArray> lines = buffer->left(end).split('\n');
                const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                req.method = first.value(0);
                req.target = first.value(1);
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    const qsizetype colon = lines[i].indexOf(':');
                    if (colon > 0)
                        req.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
                }
                const qsizetype length = req.headers.value("content-length", "0").toLongLong();
                // The 4 is the blank-line separator: with the headers ending at 40 and a
                // Content-Length of 5, the request is complete at 49 bytes.
                if (buffer->size() < end + 4 + length)
                    return;
                req.body = buffer->mid(end + 4, length);
                buffer->remove(0, end + 4 + length);
                // Recorded before the signal and the handler, so both already find this request as
                // the last of requests().
                m_requests.append(req);
                Q_EMIT requestReceived();

                Response resp = m_handler ? m_handler(req) : Response::text(404, "no handler");
                if (resp.closeWithoutStatus) {
                    socket->disconnectFromHost();
                    return;
                }
                QByteArray head = "HTTP/1.1 " + QByteArray::number(resp.status) + ' ' + reason(resp.status) + "\r\n";
                for (const auto &[k, v] : resp.headers)
                    head += k + ": " + v + "\r\n";
                QByteArray whole;
                for (const Piece &p : resp.pieces)
                    whole += p.bytes;
                // An aborted body with a length announces 1000 bytes more than it sends: 12 bytes
                // go out as Content-Length 1012, and the close then reads as a cut-off body.
                const bool closeAtEnd = !resp.withContentLength || resp.abortAfterPieces;
                if (resp.withContentLength && !resp.abortAfterPieces)
                    head += "Content-Length: " + QByteArray::number(whole.size()) + "\r\n";
                else if (resp.abortAfterPieces && resp.withContentLength)
                    head += "Content-Length: " + QByteArray::number(whole.size() + 1000) + "\r\n";
                if (closeAtEnd)
                    head += "Connection: close\r\n";
                head += "\r\n";
                socket->write(head);
                sendPieces(socket, resp.pieces, closeAtEnd);
                if (closeAtEnd)
                    return;
            }
        });
    }
}

RefusingPort::RefusingPort()
{
    // The zeroed address asks for port 0, so the kernel picks one and getsockname() reads it back.
    // If a step fails, port() stays 0.
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        m_port = ntohs(address.sin_port);
}

RefusingPort::~RefusingPort()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace testsupport
