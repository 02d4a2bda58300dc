#pragma once

#include "views/panel/ChatBarParts.h"

#include <QPointer>

class AppState;
class ChatService;
class TooltipButton;

// The composing area under the conversation: voice and screen switches, attach button, the
// message field and the send button, with the pending picture above them.
class ChatInputBar : public chatbar::DropBar
{
    Q_OBJECT
public:
    ChatInputBar(AppState *appState, ChatService *chatService, QWidget *parent = nullptr);

    chatbar::MessageField *textField() const { return m_field; }
    chatbar::PendingImagePreview *preview() const { return m_preview; }
    TooltipButton *voiceButton() const { return m_voice; }
    TooltipButton *screenButton() const { return m_screen; }
    TooltipButton *attachButton() const { return m_attach; }
    TooltipButton *sendButton() const { return m_send; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void sendMessage();
    void pickImage();
    void refresh();

    QPointer<ChatService> m_chatService;
    chatbar::PendingImagePreview *m_preview = nullptr;
    chatbar::MessageField *m_field = nullptr;
    TooltipButton *m_voice = nullptr;
    TooltipButton *m_screen = nullptr;
    TooltipButton *m_attach = nullptr;
    TooltipButton *m_send = nullptr;
};
