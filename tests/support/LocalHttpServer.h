#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>

#include <functional>

namespace testsupport {

// A scripted HTTP/1.1 server on 127.0.0.1 for network tests. Each request is answered by the
// handler's Response: a status, headers, and a body sent in timed pieces (for event streams).
class LocalHttpServer : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray method;
        QByteArray target; // path and query, raw
        QMap<QByteArray, QByteArray> headers; // names lower-cased
        QByteArray body;
    };
    struct Piece
    {
        int delayMs = 0;
        QByteArray bytes;
    };
    struct Response
    {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QList<Piece> pieces;
        // Without a length the body ends when the connection closes (how event streams end).
        bool withContentLength = true;
        // Close the connection after the pieces without ending the body properly.
        bool abortAfterPieces = false;
        // Read the request, then close the connection without sending a status line.
        bool closeWithoutStatus = false;

        static Response json(int status, const QByteArray &body);
        static Response text(int status, const QByteArray &body, const QByteArray &contentType = "text/plain");
        static Response eventStream(const QList<Piece> &pieces);
        static Response closedWithoutStatus();
    };
    using Handler = std::function<Response(const Request &)>;

    explicit LocalHttpServer(QObject *parent = nullptr);
    ~LocalHttpServer() override;

    bool listen();
    quint16 port() const { return m_server.serverPort(); }
    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port()); }
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    const QList<Request> &requests() const { return m_requests; }
    // Stops accepting; open connections are closed.
    void close();

Q_SIGNALS:
    void requestReceived();

private:
    void onConnection();

    QTcpServer m_server;
    Handler m_handler;
    QList<Request> m_requests;
};

// A port on 127.0.0.1 that refuses connections while this lives: bound without listening, so no
// server of a test running beside it is given the same port.
class RefusingPort
{
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;
    quint16 port() const { return m_port; }

private:
    int m_fd = -1;
    quint16 m_port = 0;
};

} // namespace testsupport
