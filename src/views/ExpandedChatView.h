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
class GoodMorningView;
class MessageBubble;
class QLabel;
class QScrollArea;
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
    GoodMorningView *homeScreen() const { return m_home; }
    QWidget *conversationLayer() const { return m_conversation; }
    AsciiBackdrop *backdrop() const { return m_backdrop; }
    QScrollArea *scrollArea() const { return m_scroll; }
    ChatInputBar *inputBar() const { return m_inputBar; }
    TooltipButton *clearButton() const { return m_clear; }
    TooltipButton *collapseButton() const { return m_collapse; }
    // One bubble per message, in order; a bubble is hidden while it has nothing to show.
    QList<MessageBubble *> bubbles() const;
    MessageBubble *bubbleFor(const QString &id) const { return m_bubbles.value(id); }
    QWidget *loadingRow() const { return m_loadingRow; }
    QWidget *bottomAnchor() const { return m_bottomAnchor; }
    // Whether the list keeps to its bottom as it grows; a scroll by the user ends it.
    bool followsBottom() const { return m_followBottom; }

    static bool isShown(const QString &content, bool isUser);
    // A growing reply reaches its bubble at most this often; laying out a long bubble is costly.
    static constexpr int streamFlushMs = 50;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void syncMessages();
    void contentChanged(qsizetype index, const QString &id);
    void updateContent();
    void updateLoadingRow();
    void scrollToBottom();
    void flushPending();

    QPointer<AppState> m_appState;
    QPointer<ChatService> m_chatService;
    QPointer<WindowManager> m_windowManager;
    TooltipButton *m_clear = nullptr;
    TooltipButton *m_collapse = nullptr;
    QStackedWidget *m_content = nullptr;
    GoodMorningView *m_home = nullptr;
    QWidget *m_conversation = nullptr;
    AsciiBackdrop *m_backdrop = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
    QList<MessageBubble *> m_rows;
    QHash<QString, MessageBubble *> m_bubbles;
    QWidget *m_loadingRow = nullptr;
    QWidget *m_bottomAnchor = nullptr;
    ChatInputBar *m_inputBar = nullptr;
    qsizetype m_lastCount = 0;
    qsizetype m_lastLength = 0;
    bool m_followBottom = false;
    bool m_synced = false;
    QSet<QString> m_pending;
    QTimer *m_flushTimer = nullptr;
};
