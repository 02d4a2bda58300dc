#pragma once

#include <QPointer>
#include <QWidget>

class ChatService;
class OpenClawService;
class QLabel;
class QPushButton;

namespace chatbar {
class ElidedLabel;
}

// Fills the chat panel while the gateway is not running: a waking face with the current step,
// or a failure notice with the status text and Retry. Decides only from the status text.
class BackendLoadingView : public QWidget
{
    Q_OBJECT
public:
    BackendLoadingView(ChatService *chatService, OpenClawService *openClaw, QWidget *parent = nullptr);

    // Whether a status text is a failure: it holds "failed", "crashed" or "exited" in any case.
    static bool isFailure(const QString &status);
    // Whether the waking face shows the status text as its own line.
    static bool showsStatusLine(const QString &status);

    bool isFailed() const;
    QWidget *wakingFace() const { return m_waking; }
    QWidget *failureFace() const { return m_failure; }
    chatbar::ElidedLabel *statusLine() const { return m_statusLine; }
    chatbar::ElidedLabel *failureText() const { return m_failureText; }
    QPushButton *retryButton() const { return m_retry; }

private:
    void refresh();
    void retry();

    QPointer<ChatService> m_chatService;
    QPointer<OpenClawService> m_openClaw;
    QWidget *m_waking = nullptr;
    QWidget *m_failure = nullptr;
    chatbar::ElidedLabel *m_statusLine = nullptr;
    chatbar::ElidedLabel *m_failureText = nullptr;
    QPushButton *m_retry = nullptr;
};
