#pragma once

#include "models/ChatMessage.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <vector>

class MessageBubble;
class QTimer;

// The scrolling conversation: one row per message, 12 px apart, padded 12 px above and below,
// then the thinking row and the bottom anchor. It costs what is on screen: only rows within
// about a screen of the viewport have a bubble (and so a layout); every other row is a height,
// estimated from its text until it has been measured at the current width. Heights that change
// above the viewport move the content so that what the user looks at stays put.
class ConversationList : public QAbstractScrollArea
{
    Q_OBJECT
public:
    using Messages = std::function<const QList<ChatMessage> &()>;
    explicit ConversationList(Messages messages, QWidget *parent = nullptr);
    ~ConversationList() override;

    // The message list changed as a whole: rows of messages that stay keep their bubble.
    void sync();
    // One message's content changed; a live bubble takes it at the next frame.
    void contentChanged(qsizetype index, const QString &id);
    // Every live bubble shows its message's current content now.
    void flush();

    // Live bubbles in message order (rows far from the viewport have none).
    QList<MessageBubble *> bubbles() const;
    MessageBubble *bubbleFor(const QString &id) const;
    int rowCount() const { return int(m_rows.size()); }
    // The widgets after the rows: the thinking row and the bottom anchor.
    void setFooter(QWidget *loadingRow, QWidget *bottomAnchor);
    void setLoadingRowShown(bool shown);

    void scrollToBottom();
    bool followsBottom() const { return m_followBottom; }
    void setFollowsBottom(bool follow) { m_followBottom = follow; }

    static bool isShown(const ChatMessage &message);
    static constexpr int padding = 12;
    static constexpr int spacing = 12;
    static constexpr int frameMs = 16;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct Row
    {
        QString id;
        bool shown = true;
        bool measured = false;
        int height = 0;
        MessageBubble *bubble = nullptr;
    };

    void relayout();
    void scheduleRelayout();
    void updateOffsets();
    int estimate(const ChatMessage &message) const;
    int rowAt(int y) const;
    void release(Row &row);
    int contentHeight() const;

    Messages m_messages;
    std::vector<Row> m_rows;
    QHash<QString, int> m_index;
    std::vector<int> m_tops;
    int m_offsetsFrom = 0;
    int m_width = -1;
    QWidget *m_loadingRow = nullptr;
    QWidget *m_bottomAnchor = nullptr;
    bool m_loadingShown = false;
    bool m_followBottom = false;
    bool m_inRelayout = false;
    bool m_relayoutAgain = false;
    int m_relayoutDepth = 0;
    QTimer *m_relayoutTimer = nullptr;
    QTimer *m_flushTimer = nullptr;
    QList<QString> m_pending;
    QElapsedTimer m_sinceFlush;
};
