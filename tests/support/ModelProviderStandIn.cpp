/*
 * Plays a chat completion API by turning queued replies into scripted HTTP responses. The embedded
 * server calls answer() for each request, which picks the reply and builds either one JSON body or
 * a series of timed events. The request lists are rebuilt from the server's own record at each
 * call, so there is no second list to keep in step. A reply must be queued before the chat request
 * it is meant for arrives.
 */
#include "support/ModelProviderStandIn.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace testsupport {

namespace {

ModelProviderStandIn::Request toRequest(const LocalHttpServer::Request &r)
{
    ModelProviderStandIn::Request out;
    out.method = r.method;
    // Drops the query, so /v1/models?limit=5 is matched as /v1/models.
    out.path = r.target.left(r.target.indexOf('?') < 0 ? r.target.size() : r.target.indexOf('?'));
    out.headers = r.headers;
    out.body = r.body;
    const QJsonDocument doc = QJsonDocument::fromJson(r.body);
    // A body that is invalid JSON or an array leaves json empty; the raw bytes remain in body.
    if (doc.isObject())
        out.json = doc.object();
    return out;
}

// The blank line ends the event, and compact JSON keeps the payload on one data line.
QByteArray sseEvent(const QJsonObject &object)
{
    return "data: " + QJsonDocument(object).toJson(QJsonDocument::Compact) + "\n\n";
}

// The finish value is null until the closing chunk, where it holds the reason the reply ended.
QJsonObject chunk(const QString &model, const QJsonObject &delta, const QJsonValue &finish)
{
    return {{QStringLiteral("id"), QStringLiteral("chatcmpl-standin")},
            {QStringLiteral("object"), QStringLiteral("chat.completion.chunk")},
            {QStringLiteral("created"), 1},
            {QStringLiteral("model"), model},
            {QStringLiteral("choices"),
             QJsonArray{QJsonObject{{QStringLiteral("index"), 0}, {QStringLiteral("delta"), delta}, {QStringLiteral("finish_reason"), finish}}}}};
}

} // namespace

ModelProviderStandIn::ModelProviderStandIn(QObject *parent) : QObject(parent)
{
    m_server.setHandler([this](const LocalHttpServer::Request &r) { return answer(r); });
}

bool ModelProviderStandIn::start()
{
    return m_server.listen();
}

QList<ModelProviderStandIn::Request> ModelProviderStandIn::requests() const
{
    QList<Request> out;
    for (const auto &r : m_server.requests())
        out.append(toRequest(r));
    return out;
}

QList<ModelProviderStandIn::Request> ModelProviderStandIn::chatRequests() const
{
    QList<Request> out;
    for (const Request &r : requests()) {
        if (r.method == "POST" && r.path.endsWith("/v1/chat/completions"))
            out.append(r);
    }
    return out;
}

LocalHttpServer::Response ModelProviderStandIn::answer(const LocalHttpServer::Request &raw)
{
    const Request request = toRequest(raw);
    if (request.method == "GET" && request.path == "/v1/models") {
        const QJsonArray models{QJsonObject{{QStringLiteral("id"), QStringLiteral("gpt-4o")}, {QStringLiteral("object"), QStringLiteral("model")}},
                                QJsonObject{{QStringLiteral("id"), QStringLiteral("gpt-4o-mini")}, {QStringLiteral("object"), QStringLiteral("model")}},
                                QJsonObject{{QStringLiteral("id"), QStringLiteral("gpt-4.1")}, {QStringLiteral("object"), QStringLiteral("model")}}};
        return LocalHttpServer::Response::json(
            200, QJsonDocument(QJsonObject{{QStringLiteral("object"), QStringLiteral("list")}, {QStringLiteral("data"), models}}).toJson());
    }
    if (request.method != "POST" || !request.path.endsWith("/v1/chat/completions"))
        return LocalHttpServer::Response::json(404, R"({"error":{"message":"not found"}})");

    // With replies A and B queued, three chat requests get A, B and B. Requests rejected above do
    // not use up a reply.
    if (!m_replies.isEmpty())
        m_last = m_replies.takeFirst();
    const Reply reply = m_last;
    // Queued so that the signal is delivered from the event loop, after this answer has been
    // returned to the server; a slot then finds the request in chatRequests().
    QMetaObject::invokeMethod(this, &ModelProviderStandIn::chatRequestReceived, Qt::QueuedConnection);

    if (reply.status != 200) {
        return LocalHttpServer::Response::json(
            reply.status, R"({"error":{"message":"stand-in error","type":"server_error"}})");
    }
    const QString model = request.json.value(QStringLiteral("model")).toString(QStringLiteral("gpt-4o"));
    // A missing stream field, or one that is not a boolean, counts as false. The pieces are then
    // joined into one text and pieceDelayMs has no effect.
    if (!request.json.value(QStringLiteral("stream")).toBool()) {
        const QJsonObject completion{
            {QStringLiteral("id"), QStringLiteral("chatcmpl-standin")},
            {QStringLiteral("object"), QStringLiteral("chat.completion")},
            {QStringLiteral("created"), 1},
            {QStringLiteral("model"), model},
            {QStringLiteral("choices"),
             QJsonArray{QJsonObject{{QStringLiteral("index"), 0},
                                    {QStringLiteral("message"), QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                                                            {QStringLiteral("content"), reply.pieces.join(QString())}}},
                                    {QStringLiteral("finish_reason"), QStringLiteral("stop")}}}},
            {QStringLiteral("usage"), QJsonObject{{QStringLiteral("prompt_tokens"), 1}, {QStringLiteral("completion_tokens"), 1},
                                                  {QStringLiteral("total_tokens"), 2}}}};
        return LocalHttpServer::Response::json(200, QJsonDocument(completion).toJson(QJsonDocument::Compact));
    }
    // For a reply of two pieces, five events go out: the role, one for each piece after its delay,
    // the stop reason and [DONE]. The role and the two closing events add no delay.
    QList<LocalHttpServer::Piece> pieces;
    pieces.append({0, sseEvent(chunk(model, {{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), QString()}}, QJsonValue::Null))});
    for (const QString &p : reply.pieces)
        pieces.append({reply.pieceDelayMs, sseEvent(chunk(model, {{QStringLiteral("content"), p}}, QJsonValue::Null))});
    pieces.append({0, sseEvent(chunk(model, {}, QStringLiteral("stop")))});
    pieces.append({0, "data: [DONE]\n\n"});
    return LocalHttpServer::Response::eventStream(pieces);
}

} // namespace testsupport
