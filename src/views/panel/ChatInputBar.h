#pragma once

#include <QPointer>
#include <QWidget>

class AppState;
class ChatService;
class TooltipButton;

namespace chatbar {
class MessageField;
class PendingImagePreview;
}

// The composing area under the conversation: voice and screen switches, attach button, the
// message field and the send button, with the pending picture above them.
class ChatInputBar : public QWidget
{
    Q_OBJECT
public:
    ChatInputBar(AppState *appState, ChatService *chatService, QWidget *parent = nullptr);

    bool isDragOver() const { return m_isDragOver; }
    chatbar::MessageField *textField() const { return m_field; }
    chatbar::PendingImagePreview *preview() const { return m_preview; }
    TooltipButton *voiceButton() const { return m_voice; }
    TooltipButton *screenButton() const { return m_screen; }
    TooltipButton *attachButton() const { return m_attach; }
    TooltipButton *sendButton() const { return m_send; }

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void sendMessage();
    void pickImage();
    void refresh();
    void setDragOver(bool over);

    QPointer<AppState> m_appState;
    QPointer<ChatService> m_chatService;
    bool m_isDragOver = false;
    chatbar::PendingImagePreview *m_preview = nullptr;
    chatbar::MessageField *m_field = nullptr;
    TooltipButton *m_voice = nullptr;
    TooltipButton *m_screen = nullptr;
    TooltipButton *m_attach = nullptr;
    TooltipButton *m_send = nullptr;
};
