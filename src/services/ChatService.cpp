#include "services/ChatService.h"

#include "models/AppState.h"
#include "models/ChatMessage.h"
#include "services/ChatStream.h"
#include "services/OpenClawService.h"
#include "services/ScreenCaptureService.h"
#include "services/SystemMessages.h"
#include "utilities/Clock.h"
#include "utilities/Log.h"

#include <QCoroTimer>
#include <QIODevice>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <coroutine>
#include <vector>

namespace {

constexpr int fallbackTimeoutMs = 120000;
// How much of an error body is read, and how many characters of it the reply shows.
constexpr qsizetype errorBodyKeptBytes = 16 * 1024;
constexpr qsizetype errorBodyShownChars = 1000;

// The start of an error text, cut at a character boundary, with an ellipsis when cut (or when
// what was read of it was already cut).
QString shownErrorText(const QString &text, bool readInFull = true)
{
    if (text.size() <= errorBodyShownChars && readInFull)
        return text;
    qsizetype cut = std::min(text.size(), errorBodyShownChars);
    if (cut > 0 && text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QChar(0x2026);
}

QString shownErrorBody(const QByteArray &body)
{
    return shownErrorText(QString::fromUtf8(body), body.size() < errorBodyKeptBytes);
}

// Resumes the awaiting coroutine at the reply's next sign of progress: headers, data or end.
class NextReplyEvent
{
public:
    explicit NextReplyEvent(QNetworkReply *reply) : m_reply(reply) {}
    // Always suspends, so callers must check isFinished() first: a reply that has already finished
    // sends no further signal, and the coroutine would never resume.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        // The three connections share this list. Whichever signal comes first disconnects them all
        // and empties the list, so the handle is resumed once. That happens before resume(),
        // because the coroutine may go on to wait for the same reply again with a list of its own.
        auto connections = std::make_shared<std::vector<QMetaObject::Connection>>();
        auto resume = [connections, handle] {
            if (connections->empty())
                return;
            for (const auto &c : *connections)
                QObject::disconnect(c);
            connections->clear();
            handle.resume();
        };
        connections->push_back(QObject::connect(m_reply, &QNetworkReply::metaDataChanged, m_reply, resume));
        connections->push_back(QObject::connect(m_reply, &QNetworkReply::readyRead, m_reply, resume));
        connections->push_back(QObject::connect(m_reply, &QNetworkReply::finished, m_reply, resume));
    }
    void await_resume() const noexcept {}

private:
    QNetworkReply *m_reply;
};

// Owns one reply for the length of a request; aborts it when left unfinished.
class ReplyHandle
{
public:
    explicit ReplyHandle(QNetworkReply *reply) : m_reply(reply) {}
    ~ReplyHandle() { reset(); }
    ReplyHandle(const ReplyHandle &) = delete;
    ReplyHandle &operator=(const ReplyHandle &) = delete;
    QNetworkReply *get() const { return m_reply; }
    QNetworkReply *operator->() const { return m_reply; }
    void reset()
    {
        if (!m_reply)
            return;
        // The coroutine is resumed from inside the reply's own signals, so the reply may still be
        // emitting when this runs; hence deleteLater() and not delete.
        if (!m_reply->isFinished())
            m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }

private:
    // Becomes null if the reply is destroyed elsewhere, and reset() then has nothing to do.
    QPointer<QNetworkReply> m_reply;
};

// A request body that can be read once only. Qt sends a request again by itself when the
// connection closes before any answer, which for a chat request may run the agent again; with a
// body that cannot be rewound it reports the failure instead, and the retry rules decide.
class OneShotBody : public QIODevice
{
public:
    OneShotBody(QByteArray data, QObject *parent) : QIODevice(parent), m_data(std::move(data)) { open(QIODevice::ReadOnly); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_data.size() - m_pos + QIODevice::bytesAvailable(); }
    qint64 size() const override { return m_data.size(); }

protected:
    qint64 readData(char *into, qint64 max) override
    {
        const qint64 n = std::min(max, qint64(m_data.size()) - m_pos);
        if (n <= 0)
            return m_pos >= m_data.size() ? -1 : 0;
        memcpy(into, m_data.constData() + m_pos, size_t(n));
        m_pos += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_pos = 0;
};

// Errors of the transport, as opposed to the HTTP status codes that Qt also reports as errors.
bool isTransportError(QNetworkReply::NetworkError e)
{
    if (e == QNetworkReply::NoError)
        return false;
    const int code = int(e);
    // Qt numbers content errors 201 to 299 and server errors 401 to 499; these stand for an HTTP
    // status that did arrive. ContentNotFoundError (203) is therefore no transport error, while
    // ConnectionRefusedError (1) is one.
    return !(code >= 201 && code <= 299) && !(code >= 401 && code <= 499);
}

// Refused or could not connect: the failures that are retried while the gateway runs. A
// connection closed before any status is counted apart.
bool isConnectionFailure(QNetworkReply::NetworkError e)
{
    switch (e) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return true;
    default:
        return false;
    }
}

} // namespace

ChatService::ChatService(QObject *parent)
    : QObject(parent), m_screenCapture(new ScreenCaptureService(this)), m_network(new QNetworkAccessManager(this))
{
    // Requests go straight to the gateway, whatever proxy the application or the system has set.
    m_network->setProxy(QNetworkProxy::NoProxy);
}

ChatService::~ChatService() = default;

QString ChatService::connectionErrorText()
{
    return QString::fromUtf8("Connection error \u2014 is ZOQ's backend running? Check Settings.");
}

QString ChatService::stripJSONBlobs(const QString &text)
{
    return chatstream::stripJSONBlobs(text);
}

void ChatService::setAppState(AppState *appState)
{
    m_appState = appState;
}

AppState *ChatService::appState() const
{
    return m_appState;
}

void ChatService::setIsBackendRunning(bool running)
{
    if (m_isBackendRunning == running)
        return;
    m_isBackendRunning = running;
    Q_EMIT isBackendRunningChanged();
}

void ChatService::observeBackend()
{
    // Dropping the earlier connection keeps a single one, however often the backend is started.
    QObject::disconnect(m_backendObserver);
    OpenClawService &gateway = OpenClawService::shared();
    m_backendObserver = connect(&gateway, &OpenClawService::isRunningChanged, this,
                                [this] { setIsBackendRunning(OpenClawService::shared().isRunning()); });
    // Signals report changes only, so the present state is read once as well.
    setIsBackendRunning(gateway.isRunning());
}

QCoro::Task<> ChatService::startBackend()
{
    observeBackend();
    co_await OpenClawService::shared().start();
}

void ChatService::clearChat()
{
    clearHistory();
    if (m_appState)
        m_appState->clearChat();
    for (const ReplyPtr &reply : m_replies)
        reply->placeholderId.reset();
}

void ChatService::clearHistory()
{
    m_conversationHistory.clear();
    m_historyOwners.clear();
}

std::optional<QString> ChatService::streamingMessageId() const
{
    for (auto it = m_replies.rbegin(); it != m_replies.rend(); ++it)
        if ((*it)->placeholderId)
            return (*it)->placeholderId;
    return std::nullopt;
}

void ChatService::sendMessage(const QString &text, const std::optional<QString> &, const std::optional<QByteArray> &imageData)
{
    if (!OpenClawService::shared().isRunning()) {
        if (m_appState)
            m_appState->appendMessage(ChatMessage(ChatMessage::Role::assistant, notRunningText(), ChatMessage::newId(),
                                                  false, std::nullopt, Clock::now().toUTC()));
        return;
    }
    if (m_appState) {
        m_appState->appendMessage(
            ChatMessage(ChatMessage::Role::user, text, ChatMessage::newId(), false, std::nullopt, Clock::now().toUTC()));
        m_appState->setIsLoading(true);
    }
    ChatMessage placeholder(ChatMessage::Role::assistant, QString(), ChatMessage::newId(), false, std::nullopt,
                            Clock::now().toUTC());
    // A send while another reply streams gets a placeholder of its own: each reply writes only
    // into its own message.
    auto reply = std::make_shared<Reply>(Reply{++m_lastSerial, placeholder.id});
    m_replies.push_back(reply);
    if (m_appState)
        m_appState->appendMessage(std::move(placeholder));
    const bool contextEnabled = m_appState ? m_appState->isContextEnabled() : false;
    // Replacing the handle leaves the earlier send running.
    m_activeTask = sendTask(std::move(reply), text, imageData, contextEnabled);
}

QCoro::Task<> ChatService::sendTask(ReplyPtr reply, QString text, std::optional<QByteArray> imageData, bool contextEnabled)
{
    QPointer<ChatService> self(this);
    std::optional<QByteArray> image = std::move(imageData);
    if (!image && contextEnabled) {
        image = co_await m_screenCapture->captureScreen();
        if (!self)
            co_return;
    }

    QJsonObject turn{{QStringLiteral("role"), QStringLiteral("user")}};
    if (image) {
        const QJsonObject textPart{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}};
        const QJsonObject imageUrl{
            {QStringLiteral("url"), QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(image->toBase64())},
            {QStringLiteral("detail"), QStringLiteral("high")}};
        const QJsonObject imagePart{{QStringLiteral("type"), QStringLiteral("image_url")},
                                    {QStringLiteral("image_url"), imageUrl}};
        turn.insert(QStringLiteral("content"), QJsonArray{textPart, imagePart});
    } else {
        turn.insert(QStringLiteral("content"), text);
    }
    m_conversationHistory.append(turn);
    m_historyOwners.append(reply->serial);

    co_await streamChat(reply, requestCopy());
    if (self)
        Q_EMIT sendFinished();
}

QJsonArray ChatService::requestCopy() const
{
    QJsonArray copy;
    // With an empty history this is -1, and the loop does not run.
    const qsizetype last = m_conversationHistory.size() - 1;
    for (qsizetype i = 0; i <= last; ++i) {
        const QJsonObject &entry = m_conversationHistory.at(i);
        const QJsonValue content = entry.value(QStringLiteral("content"));
        // True only for an array made up of objects. An empty array passes too and ends as the
        // screenshot note below; plain string content is copied unchanged.
        bool partsList = content.isArray();
        if (partsList)
            for (const QJsonValue &part : content.toArray())
                partsList = partsList && part.isObject();
        if (i == last || entry.isEmpty() || !partsList) {
            copy.append(entry);
            continue;
        }
        // Older turns go as text: only the newest turn carries image bytes.
        QStringList texts;
        for (const QJsonValue &v : content.toArray()) {
            const QJsonObject part = v.toObject();
            const QJsonValue type = part.value(QStringLiteral("type"));
            const QJsonValue partText = part.value(QStringLiteral("text"));
            if (type.isString() && type.toString() == QLatin1String("text") && partText.isString())
                texts.append(partText.toString());
        }
        // An older turn with the text "hi" and a picture is sent as plain "hi"; one without any
        // text still leaves a note, so the turn does not go out empty.
        QString joined = texts.join(QLatin1Char('\n'));
        if (joined.isEmpty())
            joined = QStringLiteral("[screenshot was attached]");
        QJsonObject flat;
        if (entry.contains(QStringLiteral("role")))
            flat.insert(QStringLiteral("role"), entry.value(QStringLiteral("role")));
        flat.insert(QStringLiteral("content"), joined);
        copy.append(flat);
    }
    return copy;
}

QNetworkReply *ChatService::post(const QJsonObject &body, int timeoutMs)
{
    const OpenClawService &gateway = OpenClawService::shared();
    QNetworkRequest request(QUrl(gateway.baseURL() + QStringLiteral("/v1/chat/completions")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + gateway.token().toUtf8());
    request.setTransferTimeout(timeoutMs);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.setHeader(QNetworkRequest::ContentLengthHeader, bytes.size());
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    auto *upload = new OneShotBody(bytes, nullptr);
    QNetworkReply *reply = m_network->post(request, upload);
    upload->setParent(reply);
    return reply;
}

QCoro::Task<> ChatService::streamChat(ReplyPtr reply, QJsonArray messages)
{
    QPointer<ChatService> self(this);
    int closedWithoutStatus = 0;
    for (;;) {
        const Attempt attempt = co_await streamAttempt(reply, messages);
        if (!self)
            co_return;
        if (attempt == Attempt::closedWithoutStatus) {
            // The request reached the gateway, and maybe the agent: sent again only a few times.
            if (++closedWithoutStatus > maxResendsAfterClose) {
                handleError(reply, connectionErrorText());
                co_return;
            }
        } else if (attempt != Attempt::connectionFailure) {
            co_return;
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(m_retryDelayMs));
        if (!self)
            co_return;
        if (!OpenClawService::shared().isRunning()) {
            handleError(reply, connectionErrorText());
            co_return;
        }
    }
}

QCoro::Task<ChatService::Attempt> ChatService::streamAttempt(ReplyPtr reply, const QJsonArray &conversation)
{
    QPointer<ChatService> self(this);

    QJsonArray messages;
    for (const QString &system : systemmessages::buildAll())
        messages.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("system")}, {QStringLiteral("content"), system}});
    for (const QJsonValue &m : conversation)
        messages.append(m);
    QJsonObject body{{QStringLiteral("model"), QStringLiteral("openclaw")},
                     {QStringLiteral("messages"), messages},
                     {QStringLiteral("stream"), true}};

    ReplyHandle http(post(body, m_streamTimeoutMs));

    while (!http->isFinished() && !http->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        co_await NextReplyEvent(http.get());
        if (!self)
            co_return Attempt::cancelled;
    }

    const QVariant status = http->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (http->error() == QNetworkReply::RemoteHostClosedError || http->error() == QNetworkReply::ContentReSendError)
            co_return Attempt::closedWithoutStatus;
        if (isTransportError(http->error())) {
            if (isConnectionFailure(http->error()))
                co_return Attempt::connectionFailure;
            handleError(reply, connectionErrorText());
            co_return Attempt::finished;
        }
        handleError(reply, QStringLiteral("Invalid response from OpenClaw"));
        co_return Attempt::finished;
    }

    const int code = status.toInt();
    if (code != 200) {
        // Only the start of an error body is shown; the rest is read and let go as it comes.
        QByteArray joined;
        for (;;) {
            const QByteArray data = http->readAll();
            if (joined.size() < errorBodyKeptBytes)
                joined += data.left(errorBodyKeptBytes - joined.size());
            if (http->isFinished())
                break;
            co_await NextReplyEvent(http.get());
            if (!self)
                co_return Attempt::cancelled;
        }
        if (isTransportError(http->error())) {
            // The gateway had begun to answer: the request is not sent again.
            handleError(reply, connectionErrorText());
            co_return Attempt::finished;
        }
        joined.replace("\r", "").replace("\n", "");
        handleGatewayError(reply, QStringLiteral("OpenClaw error (") + QString::number(code) + QStringLiteral("): ")
                                      + shownErrorBody(joined));
        co_return Attempt::finished;
    }

    chatstream::ReplyAccumulator replyText(Clock::nowMs());
    chatstream::LineSplitter lines;
    qint64 received = 0;
    bool sawDone = false;
    std::optional<QString> gatewayError;
    for (;;) {
        const QByteArray data = http->readAll();
        received += data.size();
        lines.append(data);
        QByteArrayView line;
        // One clock read per read: its lines arrived together. The placeholder id is read at
        // each write, since Clear Chat may have unlinked it.
        const qint64 now = Clock::nowMs();
        while (!sawDone && lines.next(line))
            sawDone = chatstream::applyLine(line, replyText, m_appState, reply->placeholderId, now, &gatewayError);
        if (sawDone)
            break;
        if (http->isFinished()) {
            if (const QByteArray rest = lines.takeRest(); !rest.isEmpty())
                sawDone = chatstream::applyLine(rest, replyText, m_appState, reply->placeholderId, Clock::nowMs(),
                                                &gatewayError);
            break;
        }
        co_await NextReplyEvent(http.get());
        if (!self)
            co_return Attempt::cancelled;
    }
    if (lines.droppedLines() > 0)
        elog(QStringLiteral("Skipped %1 line(s) of the gateway's answer longer than %2 bytes")
                 .arg(lines.droppedLines())
                 .arg(chatstream::LineSplitter::maxLineBytes));

    if (gatewayError) {
        // The gateway's own failure ends the reply: asking again without streaming would run
        // the agent a second time.
        const QString failure = QStringLiteral("OpenClaw error: ") + shownErrorText(*gatewayError);
        if (replyText.text().isEmpty())
            handleGatewayError(reply, failure);
        else
            endWithPartialText(reply, replyText.text(), failure);
        co_return Attempt::finished;
    }

    if (!sawDone) {
        // The gateway had begun to answer, so the prompt has reached the agent: a cut stream is
        // not sent again. A body shorter than its announced length was cut too, even when Qt
        // ends it without an error. A stream that simply ends without [DONE] ends as usual.
        const QVariant length = http->header(QNetworkRequest::ContentLengthHeader);
        const bool short_ = length.isValid() && !http->hasRawHeader("Content-Encoding") && received < length.toLongLong();
        if (isTransportError(http->error()) || short_) {
            endWithPartialText(reply, replyText.text(), connectionErrorText());
            co_return Attempt::finished;
        }
    }
    http.reset();

    QString text = replyText.text();
    if (text.isEmpty()) {
        body.insert(QStringLiteral("stream"), false);
        text = co_await fallbackReply(body);
        if (!self)
            co_return Attempt::cancelled;
    }
    finishReply(reply, text);
    co_return Attempt::finished;
}

QCoro::Task<QString> ChatService::fallbackReply(QJsonObject body)
{
    QPointer<ChatService> self(this);
    ReplyHandle reply(post(body, fallbackTimeoutMs));
    while (!reply->isFinished()) {
        co_await NextReplyEvent(reply.get());
        if (!self)
            co_return QString();
    }
    if (isTransportError(reply->error()))
        co_return QString();
    const auto content = chatstream::wholeReplyContent(reply->readAll());
    // Each unusable answer becomes an empty string, which finishReply() turns into the text for an
    // empty reply.
    if (!content || content->isEmpty() || content->toLower().contains(QLatin1String("unknown error")))
        co_return QString();
    co_return *content;
}

void ChatService::finishReply(const ReplyPtr &reply, const QString &replyText)
{
    QString final = chatstream::stripJSONBlobs(replyText);
    // Kept for the rest of the run: without the room it grew into.
    final.squeeze();
    if (final.isEmpty() && !OpenClawService::hasModelProviderKey()) {
        handleError(reply, noModelKeyText());
        return;
    }
    if (final.isEmpty())
        final = emptyReplyText();
    setPlaceholder(reply, final);
    // The answer goes right after its own prompt, so that replies ending out of order still
    // leave each turn beside its question.
    const QJsonObject turn{{QStringLiteral("role"), QStringLiteral("assistant")}, {QStringLiteral("content"), final}};
    const qsizetype prompt = m_historyOwners.indexOf(reply->serial);
    const qsizetype at = prompt < 0 ? m_conversationHistory.size() : prompt + 1;
    m_conversationHistory.insert(at, turn);
    m_historyOwners.insert(at, reply->serial);
    endReply(reply);
}

void ChatService::endWithPartialText(const ReplyPtr &reply, const QString &partialText, const QString &failure)
{
    if (partialText.isEmpty()) {
        handleError(reply, failure);
        return;
    }
    // What arrived stays, followed by the failure text; nothing goes to the history.
    handleError(reply, partialText + QStringLiteral("\n\n") + failure);
}

void ChatService::handleGatewayError(const ReplyPtr &reply, const QString &text)
{
    handleError(reply, OpenClawService::hasModelProviderKey() ? text : noModelKeyText());
}

void ChatService::handleError(const ReplyPtr &reply, const QString &text)
{
    if (reply->placeholderId && m_appState && m_appState->indexOfMessage(*reply->placeholderId) >= 0)
        m_appState->setMessageContent(*reply->placeholderId, text);
    else if (m_appState)
        m_appState->appendMessage(
            ChatMessage(ChatMessage::Role::assistant, text, ChatMessage::newId(), false, std::nullopt, Clock::now().toUTC()));
    endReply(reply);
}

void ChatService::endReply(const ReplyPtr &reply)
{
    reply->placeholderId.reset();
    std::erase(m_replies, reply);
    if (m_replies.empty() && m_appState)
        m_appState->setIsLoading(false);
}

void ChatService::setPlaceholder(const ReplyPtr &reply, const QString &text)
{
    if (m_appState && reply->placeholderId)
        m_appState->setMessageContent(*reply->placeholderId, text);
}
