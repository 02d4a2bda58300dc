#pragma once

#include "support/LocalHttpServer.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace testsupport {

// A small OpenAI-compatible model provider on 127.0.0.1 for end-to-end tests: the real gateway
// is pointed at it as its "openai-http" provider.
//
//   ModelProviderStandIn provider;
//   ASSERT_TRUE(provider.start());                 // a free loopback port
//   provider.queueReply({"Hello", " there"});      // the next chat request streams these pieces
//   ... provider.origin() is "http://127.0.0.1:<port>"; the API lives under /v1 ...
//   provider.chatRequests().last().json            // what the gateway sent
//
// POST /v1/chat/completions (also under a prefix, such as OpenRouter's /api/v1/chat/completions)
// answers with the next queued reply (the last one again once the
// queue is empty; "OK" when nothing was queued), as server-sent events when the request asks
// for "stream": true and as one JSON completion otherwise. GET /v1/models lists the models the
// gateway configuration names. Anything else gets 404.
class ModelProviderStandIn : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names lower-cased
        QByteArray body;
        QJsonObject json; // the body when it is a JSON object
    };
    struct Reply
    {
        QStringList pieces; // one content delta each
        int pieceDelayMs = 20;
        int status = 200; // another status answers with an OpenAI-style error body
    };

    explicit ModelProviderStandIn(QObject *parent = nullptr);

    bool start();
    quint16 port() const { return m_server.port(); }
    QString origin() const { return m_server.baseUrl(); }

    void queueReply(const QStringList &pieces) { queueReply(Reply{pieces}); }
    void queueReply(const Reply &reply) { m_replies.append(reply); }

    QList<Request> requests() const;
    // Only the POSTs to .../v1/chat/completions.
    QList<Request> chatRequests() const;

Q_SIGNALS:
    void chatRequestReceived();

private:
    LocalHttpServer::Response answer(const LocalHttpServer::Request &request);

    LocalHttpServer m_server;
    QList<Reply> m_replies;
    Reply m_last{{QStringLiteral("OK")}};
};

} // namespace testsupport
