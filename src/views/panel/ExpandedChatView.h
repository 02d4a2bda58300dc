#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

class AppState;
class AsciiBackdrop;
class ChatInputBar;
class ChatService;
class ConversationList;
class GoodMorningView;
class MessageBubble;
class QLabel;
class QAbstractScrollArea;
class QStackedWidget;
class QTimer;
class QVBoxLayout;
class TooltipButton;
class WindowManager;

// The expanded chat panel: a header with the name and two buttons, the conversation over the
// animated ASCII backdrop (or the home screen while the chat is empty and idle), and the input
// bar. A streaming reply updates only its own bubble, and the list follows it to the bottom.
class ExpandedChatView : public QWidget
{
    Q_OBJECT
public:
    ExpandedChatView(AppState *appState, ChatService *chatService, WindowManager *windowManager,
                     QWidget *parent = nullptr);

    bool showsHomeScreen() const;
    // Null until the home screen is first shown.
    GoodMorningView *homeScreen() const { return m_home; }
    QWidget *conversationLayer() const { return m_conversation; }
    AsciiBackdrop *backdrop() const { return m_backdrop; }
    // The scrolling list: only rows near its viewport hold a bubble.
    QAbstractScrollArea *scrollArea() const;
    ConversationList *list() const { return m_list; }
    ChatInputBar *inputBar() const { return m_inputBar; }
    TooltipButton *clearButton() const { return m_clear; }
    TooltipButton *collapseButton() const { return m_collapse; }
    // The live bubbles, in message order; a bubble is hidden while it has nothing to show.
    QList<MessageBubble *> bubbles() const;
    MessageBubble *bubbleFor(const QString &id) const;
    QWidget *loadingRow() const { return m_loadingRow; }
    QWidget *bottomAnchor() const { return m_bottomAnchor; }
    // Whether the list keeps to its bottom as it grows; a scroll by the user ends it.
    bool followsBottom() const;

    static bool isShown(const QString &content, bool isUser);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Text colours for the panel's light or dark scheme.
    void applyScheme();
    void syncMessages();
    void contentChanged(qsizetype index, const QString &id);
    void updateContent();
    void updateLoadingRow();
    void scrollToBottom();

    QPointer<AppState> m_appState;
    QPointer<ChatService> m_chatService;
    QPointer<WindowManager> m_windowManager;
    QLabel *m_name = nullptr;
    QLabel *m_thinking = nullptr;
    TooltipButton *m_clear = nullptr;
    TooltipButton *m_collapse = nullptr;
    QStackedWidget *m_content = nullptr;
    GoodMorningView *m_home = nullptr;
    bool m_wantsHome = false;
    QWidget *m_conversation = nullptr;
    AsciiBackdrop *m_backdrop = nullptr;
    ConversationList *m_list = nullptr;
    QWidget *m_loadingRow = nullptr;
    QWidget *m_bottomAnchor = nullptr;
    ChatInputBar *m_inputBar = nullptr;
    qsizetype m_lastCount = 0;
    qsizetype m_lastLength = 0;
    bool m_synced = false;
};
