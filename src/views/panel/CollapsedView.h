#pragma once

#include "views/panel/ChatBarParts.h"

#include <QPointer>

class AppState;
class ChatService;
class QLabel;
class TooltipButton;
class WindowManager;

// The whole chat panel while collapsed: voice and screen switches, the message field (behind
// "Thinking..." while a reply is under way) and the expand button, with the pending picture.
class CollapsedView : public chatbar::DropBar
{
    Q_OBJECT
public:
    CollapsedView(AppState *appState, ChatService *chatService, WindowManager *windowManager, QWidget *parent = nullptr);

    chatbar::MessageField *textField() const { return m_field; }
    chatbar::PendingImagePreview *preview() const { return m_preview; }
    TooltipButton *voiceButton() const { return m_voice; }
    TooltipButton *screenButton() const { return m_screen; }
    TooltipButton *expandButton() const { return m_expand; }
    QWidget *thinkingIndicator() const { return m_thinking; }
    // The field's opacity: 0 while a reply is under way, the field staying in place.
    double fieldOpacity() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void applyScheme();
    void sendMessage();
    void refresh();

    QPointer<ChatService> m_chatService;
    // Observed only.
    QPointer<WindowManager> m_windowManager;
    chatbar::PendingImagePreview *m_preview = nullptr;
    chatbar::MessageField *m_field = nullptr;
    QWidget *m_thinking = nullptr;
    QLabel *m_thinkingText = nullptr;
    TooltipButton *m_voice = nullptr;
    TooltipButton *m_screen = nullptr;
    TooltipButton *m_expand = nullptr;
};
