#pragma once

#include <QCoroTask>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class AppState;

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

    QCoro::Task<> startBackend();
    // Returns at once; chatId is ignored.
    void sendMessage(const QString &text, const std::optional<QString> &chatId = std::nullopt,
                     const std::optional<QByteArray> &imageData = std::nullopt);
    void clearChat();

Q_SIGNALS:
    void isBackendRunningChanged();

protected:
    void setIsBackendRunning(bool running);

    bool m_isBackendRunning = false;
    QPointer<AppState> m_appState;
};
