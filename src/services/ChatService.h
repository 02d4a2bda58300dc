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

#include <optional>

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
    void clearChat();
    // Forgets the earlier turns only; the shown chat and the typed text stay.
    void clearHistory() { m_conversationHistory.clear(); }

    static QString stripJSONBlobs(const QString &text);

    ScreenCaptureService &screenCapture() const { return *m_screenCapture; }
    const QList<QJsonObject> &conversationHistory() const { return m_conversationHistory; }
    std::optional<QString> streamingMessageId() const { return m_streamingMessageId; }

    // The pause before a connection failure is retried (3 s); tests shorten it.
    void setRetryDelayForTesting(int ms) { m_retryDelayMs = ms; }
    // The streaming request's inactivity timeout (180 s); tests shorten it.
    void setStreamTimeoutForTesting(int ms) { m_streamTimeoutMs = ms; }

    static QString notRunningText() { return QStringLiteral("OpenClaw is not running. Check Settings for status."); }
    static QString connectionErrorText();
    static QString emptyReplyText() { return QStringLiteral("Hmm, I couldn't process that. Try again?"); }

Q_SIGNALS:
    void isBackendRunningChanged();
    // A send task has ended, by any path.
    void sendFinished();

protected:
    void setIsBackendRunning(bool running);

    bool m_isBackendRunning = false;
    QPointer<AppState> m_appState;

private:
    enum class Attempt { finished, connectionFailure, cancelled };

    QCoro::Task<> sendTask(QString text, std::optional<QByteArray> imageData, bool contextEnabled);
    QJsonArray requestCopy() const;
    QCoro::Task<> streamChat(QJsonArray messages);
    QCoro::Task<Attempt> streamAttempt(const QJsonArray &messages);
    QCoro::Task<QString> fallbackReply(QJsonObject body);
    void finishReply(const QString &replyText);
    void handleError(const QString &text);
    // A stream cut after the gateway began to answer: the reply keeps its text and ends with
    // the connection error text.
    void endWithLostConnection(const QString &partialText);
    QNetworkReply *post(const QJsonObject &body, int timeoutMs);

    void appendToPlaceholder(const QString &text);
    void setPlaceholder(const QString &text);

    ScreenCaptureService *m_screenCapture = nullptr;
    QNetworkAccessManager *m_network = nullptr;
    std::optional<QString> m_streamingMessageId;
    QList<QJsonObject> m_conversationHistory;
    QCoro::Task<> m_activeTask;
    QMetaObject::Connection m_backendObserver;
    int m_retryDelayMs = 3000;
    int m_streamTimeoutMs = 180000;
};
