#pragma once

#include <QCoroTask>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class AppState;
class QNetworkAccessManager;
class QNetworkReply;
class ScreenCaptureService;

// The conversation engine: turns a prompt into a chat request to the gateway and streams the
// reply into the shared chat state.
class ChatService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isBackendRunning READ isBackendRunning NOTIFY isBackendRunningChanged)

public:
    explicit ChatService(QObject *parent = nullptr);
    ~ChatService() override;

    bool isBackendRunning() const { return m_isBackendRunning; }
    // Held weakly: the app owns the state.
    void setAppState(AppState *appState);
    AppState *appState() const;

    // Mirrors the gateway's running flag from now on, then starts the gateway.
    QCoro::Task<> startBackend();
    // The mirroring half of startBackend(), without starting anything.
    void observeBackend();
    // Returns at once; chatId is ignored.
    void sendMessage(const QString &text, const std::optional<QString> &chatId = std::nullopt,
                     const std::optional<QByteArray> &imageData = std::nullopt);
    // Empties the history and the shown chat and unlinks every reply in flight from its
    // placeholder; the requests go on.
    void clearChat();
    // Forgets the earlier turns only; the shown chat and the typed text stay.
    void clearHistory();

    static QString stripJSONBlobs(const QString &text);

    ScreenCaptureService &screenCapture() const { return *m_screenCapture; }
    const QList<QJsonObject> &conversationHistory() const { return m_conversationHistory; }
    // The placeholder of the newest reply under way that still has one.
    std::optional<QString> streamingMessageId() const;
    // Replies whose request has not ended yet, linked to a placeholder or not.
    qsizetype repliesUnderWay() const { return qsizetype(m_replies.size()); }

    // The pause before a connection failure is retried (3 s); tests shorten it.
    void setRetryDelayForTesting(int ms) { m_retryDelayMs = ms; }
    // The streaming request's inactivity timeout (180 s); tests shorten it.
    void setStreamTimeoutForTesting(int ms) { m_streamTimeoutMs = ms; }

    static QString notRunningText() { return QStringLiteral("OpenClaw is not running. Check Settings for status."); }
    static QString connectionErrorText();
    static QString emptyReplyText() { return QStringLiteral("Hmm, I couldn't process that. Try again?"); }
    // What a failed reply says while no model provider key is known at all.
    static QString noModelKeyText()
    {
        return QStringLiteral("No model key is set up. Add one (for example OPENROUTER_API_KEY) to ~/.zoq/.env, then restart ZOQ.");
    }
    // A request closed by the gateway before any status is sent this many times more.
    static constexpr int maxResendsAfterClose = 2;

Q_SIGNALS:
    void isBackendRunningChanged();
    // A send task has ended, by any path.
    void sendFinished();

protected:
    void setIsBackendRunning(bool running);

    bool m_isBackendRunning = false;
    QPointer<AppState> m_appState;

private:
    enum class Attempt { finished, connectionFailure, closedWithoutStatus, cancelled };

    // One reply under way. Each writes only into its own placeholder; Clear Chat unlinks it.
    struct Reply
    {
        quint64 serial = 0; // marks its user turn in the history
        std::optional<QString> placeholderId;
    };
    using ReplyPtr = std::shared_ptr<Reply>;

    QCoro::Task<> sendTask(ReplyPtr reply, QString text, std::optional<QByteArray> imageData, bool contextEnabled);
    QJsonArray requestCopy() const;
    QCoro::Task<> streamChat(ReplyPtr reply, QJsonArray messages);
    QCoro::Task<Attempt> streamAttempt(ReplyPtr reply, const QJsonArray &messages);
    QCoro::Task<QString> fallbackReply(QJsonObject body);
    void finishReply(const ReplyPtr &reply, const QString &replyText);
    void handleError(const ReplyPtr &reply, const QString &text);
    // A failure that the gateway itself reports: without any model key, that is the likely cause.
    void handleGatewayError(const ReplyPtr &reply, const QString &text);
    // A stream cut after the gateway began to answer: the reply keeps its text and ends with
    // the failure text.
    void endWithPartialText(const ReplyPtr &reply, const QString &partialText, const QString &failure);
    // The reply is over: the loading state ends with the last one under way.
    void endReply(const ReplyPtr &reply);
    QNetworkReply *post(const QJsonObject &body, int timeoutMs);

    void setPlaceholder(const ReplyPtr &reply, const QString &text);

    ScreenCaptureService *m_screenCapture = nullptr;
    QNetworkAccessManager *m_network = nullptr;
    std::vector<ReplyPtr> m_replies; // in the order they were sent
    quint64 m_lastSerial = 0;
    QList<QJsonObject> m_conversationHistory;
    // Per history entry, the serial of the reply its turn belongs to.
    QList<quint64> m_historyOwners;
    QCoro::Task<> m_activeTask;
    QMetaObject::Connection m_backendObserver;
    int m_retryDelayMs = 3000;
    int m_streamTimeoutMs = 180000;
};
