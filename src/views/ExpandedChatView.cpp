/*
 * Builds the header, the home or conversation layer and the input bar, and keeps a column of
 * message bubbles matched to AppState. A change to the message list runs syncMessages(), which
 * reuses bubbles by message id; a change to one message's text runs contentChanged(), which
 * gathers ids in m_pending for flushPending() to apply together. m_rows holds the bubbles in
 * message order while m_bubbles finds them by id, and a sync replaces both. While m_followBottom
 * is set, growth of the list pulls the scroll bar along.
 */
#include "views/ExpandedChatView.h"

#include "models/AppState.h"
#include "services/AuthService.h"
#include "services/ChatService.h"
#include "services/ConnectorService.h"
#include "views/WindowManager.h"
#include "views/AsciiBackdrop.h"
#include "views/ChatBarParts.h"
#include "views/ChatInputBar.h"
#include "views/GoodMorningView.h"
#include "views/MessageBubble.h"
#include "views/Palette.h"
#include "views/TooltipButton.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Works on its own copy, so the palette colour passed in keeps its alpha.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// The platform's primary label colour on a dark background.
const QColor kPrimaryText(255, 255, 255, 217);

// A one-pixel line in faint green.
class Divider : public QWidget
{
public:
    explicit Divider(QWidget *parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), withAlpha(palette::cyberGreen, 0.15));
    }
};

QFont monospaced(int pixels, bool bold = false)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

} // namespace

bool ExpandedChatView::isShown(const QString &content, bool isUser)
{
    // An assistant placeholder that has no text yet, or an empty system line, shows nothing.
    return isUser || !content.isEmpty();
}

// The widgets come first, then the connections, then the first syncMessages(), which already needs
// the list layout, the loading row and m_content. The button callbacks test the guarded pointers
// because they can run after a service is gone.
ExpandedChatView::ExpandedChatView(AppState *appState, ChatService *chatService, WindowManager *windowManager,
                                   QWidget *parent)
    : QWidget(parent), m_appState(appState), m_chatService(chatService), m_windowManager(windowManager)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(16, 8, 16, 8);
    auto *name = new QLabel(QStringLiteral("ZOQ"), this);
    name->setTextFormat(Qt::PlainText);
    name->setFont(monospaced(13, true));
    name->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(palette::cyberGreen.name()));
    m_clear = new TooltipButton(QStringLiteral("trash"), std::nullopt, false, QStringLiteral("Clear chat"),
                                TooltipEdge::bottom,
                                [this] {
                                    if (m_chatService)
                                        m_chatService->clearChat();
                                },
                                this);
    m_collapse = new TooltipButton(QStringLiteral("chevron.up.2"), std::nullopt, false, QStringLiteral("Collapse"),
                                   TooltipEdge::bottom,
                                   [this] {
                                       if (m_appState)
                                           m_appState->setIsExpanded(false);
                                   },
                                   this);
    header->addWidget(name);
    header->addStretch(1);
    header->addWidget(m_clear);
    header->addWidget(m_collapse);
    column->addLayout(header);
    column->addWidget(new Divider(this));

    m_content = new QStackedWidget(this);
    m_home = new GoodMorningView(appState, chatService,
                                 [this] {
                                     if (m_windowManager)
                                         m_windowManager->showUnifiedSettings(m_appState, &AuthService::shared(),
                                                                              m_chatService, &ConnectorService::shared());
                                 },
                                 m_content);
    m_content->addWidget(m_home);

    // The conversation layer: the backdrop behind the scrolling list.
    m_conversation = new QWidget(m_content);
    auto *layers = new QStackedLayout(m_conversation);
    // StackAll keeps both layers visible and puts the current one on top. The backdrop, added
    // first, would stay current, so the scroll area is made current below; otherwise the backdrop
    // would cover the messages.
    layers->setStackingMode(QStackedLayout::StackAll);
    layers->setContentsMargins(0, 0, 0, 0);
    m_backdrop = new AsciiBackdrop(AsciiBackdrop::Mode::backdrop, m_conversation);
    layers->addWidget(m_backdrop);

    m_scroll = new QScrollArea(m_conversation);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The scroll area, its viewport and the list must all leave their background unfilled, or the
    // backdrop behind them would not show.
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_list = new QWidget;
    // Replies take their text colour from here: the panel is dark whatever the desktop's theme.
    QPalette text = m_list->palette();
    text.setColor(QPalette::WindowText, kPrimaryText);
    text.setColor(QPalette::Text, kPrimaryText);
    m_list->setPalette(text);
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 12, 0, 12);
    m_listLayout->setSpacing(12);

    // The list layout holds the bubbles first, then this row, the bottom anchor and a stretch that
    // takes spare height. syncMessages() uses a message's index as its layout index, so nothing
    // may be placed before the bubbles.
    m_loadingRow = new QWidget(m_list);
    auto *loading = new QHBoxLayout(m_loadingRow);
    loading->setContentsMargins(16, 0, 16, 0);
    loading->setSpacing(6);
    loading->addWidget(new chatbar::ActivitySpinner(19, palette::cyberGreen, m_loadingRow), 0, Qt::AlignVCenter);
    auto *thinking = new QLabel(QStringLiteral("thinking..."), m_loadingRow);
    thinking->setTextFormat(Qt::PlainText);
    thinking->setFont(monospaced(11));
    // HexArgb keeps the alpha in the colour's name: 0.6 becomes 99 in hex, giving #99 followed by
    // the red, green and blue digits. A plain name() would drop it and draw the text opaque.
    thinking->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(withAlpha(palette::cyberGreen, 0.6).name(QColor::HexArgb)));
    loading->addWidget(thinking, 0, Qt::AlignVCenter);
    loading->addStretch(1);
    m_listLayout->addWidget(m_loadingRow);

    m_bottomAnchor = new QWidget(m_list);
    m_bottomAnchor->setFixedHeight(1);
    m_listLayout->addWidget(m_bottomAnchor);
    m_listLayout->addStretch(1);

    m_scroll->setWidget(m_list);
    // Has to follow setWidget(), which turns background filling on for the widget it takes over.
    m_list->setAutoFillBackground(false);
    layers->addWidget(m_scroll);
    layers->setCurrentWidget(m_scroll);
    m_content->addWidget(m_conversation);
    column->addWidget(m_content, 1);

    column->addWidget(new Divider(this));
    m_inputBar = new ChatInputBar(appState, chatService, this);
    column->addWidget(m_inputBar);

    QScrollBar *bar = m_scroll->verticalScrollBar();
    // The user's own scroll decides whether the list keeps to the bottom.
    connect(bar, &QAbstractSlider::actionTriggered, this,
            [this, bar](int) { m_followBottom = bar->sliderPosition() >= bar->maximum(); });
    // New text changes the scroll range only once the layout has run, later than the
    // scrollToBottom() call that came with it. Moving to the new maximum here finishes that
    // scroll; with the range growing from 800 to 950, the bar goes on to 950.
    connect(bar, &QAbstractSlider::rangeChanged, this, [this, bar](int, int max) {
        if (m_followBottom)
            bar->setValue(max);
    });
    m_conversation->installEventFilter(this);

    // Started by the first waiting piece and left running when more arrive, so pieces at 0, 20 and
    // 40 ms all reach the bubble in one update at about 50 ms. Restarting it for each piece would
    // hold back the text for as long as a fast reply lasts.
    m_flushTimer = new QTimer(this);
    m_flushTimer->setSingleShot(true);
    m_flushTimer->setInterval(streamFlushMs);
    connect(m_flushTimer, &QTimer::timeout, this, &ExpandedChatView::flushPending);

    if (appState) {
        connect(appState, &AppState::messagesChanged, this, &ExpandedChatView::syncMessages);
        connect(appState, &AppState::messageContentChanged, this, &ExpandedChatView::contentChanged);
        connect(appState, &AppState::isLoadingChanged, this, [this] {
            // The reply has ended: its bubble shows the final text at once.
            if (!m_appState->isLoading())
                flushPending();
            updateLoadingRow();
            updateContent();
        });
    }
    syncMessages();
}

bool ExpandedChatView::showsHomeScreen() const
{
    return m_content->currentWidget() == m_home;
}

QList<MessageBubble *> ExpandedChatView::bubbles() const
{
    return m_rows;
}

void ExpandedChatView::syncMessages()
{
    static const QList<ChatMessage> none;
    const QList<ChatMessage> &messages = m_appState ? m_appState->messages() : none;
    // The first sync fills in the messages that already exist and does not scroll; the Show
    // handler in eventFilter() brings the list to its bottom instead.
    const bool firstSync = !m_synced;
    m_synced = true;

    QList<MessageBubble *> rows;
    QHash<QString, MessageBubble *> byId;
    QSet<MessageBubble *> kept;
    rows.reserve(messages.size());
    for (const ChatMessage &message : messages) {
        // Taking the bubble out of the map means a second message with the same id finds none and
        // gets a bubble of its own, so one widget never stands in two rows.
        MessageBubble *bubble = m_bubbles.take(message.id);
        if (!bubble) {
            bubble = new MessageBubble(message, m_list);
        } else if (bubble->message().content != message.content ||
                   bubble->message().hasScreenshot != message.hasScreenshot) {
            bubble->setMessage(message);
        }
        // With duplicate ids the first row stays the one found by id.
        if (!byId.contains(message.id))
            byId.insert(message.id, bubble);
        kept.insert(bubble);
        rows << bubble;
    }
    // What is left belongs to messages that are gone.
    for (MessageBubble *old : std::as_const(m_rows)) {
        if (kept.contains(old))
            continue;
        m_listLayout->removeWidget(old);
        // Removing a widget from the layout leaves it a visible child of the list, so it is hidden
        // at once; the deletion itself waits for the event loop.
        old->hide();
        old->deleteLater();
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        MessageBubble *bubble = rows[i];
        // A new bubble has index -1 and is inserted; one already in place is left alone. With two
        // bubbles and the loading row at index 2, a third bubble goes in at 2 and pushes the row
        // to 3.
        if (m_listLayout->indexOf(bubble) != i) {
            m_listLayout->removeWidget(bubble);
            m_listLayout->insertWidget(int(i), bubble);
        }
        bubble->setVisible(isShown(messages[i].content, messages[i].role == ChatMessage::Role::user));
    }
    m_rows = rows;
    m_bubbles = byId;
    // Every bubble now shows its message's content.
    m_pending.clear();

    // A changed count scrolls down whether or not a reply is loading, while a changed length of
    // the last message does so only during loading. Both values are stored even on the first sync,
    // so that later changes are measured against the existing messages.
    const qsizetype count = messages.size();
    const qsizetype length = messages.isEmpty() ? 0 : messages.last().content.size();
    const bool countChanged = count != m_lastCount;
    const bool lengthChanged = length != m_lastLength;
    m_lastCount = count;
    m_lastLength = length;
    if (!firstSync && (countChanged || (lengthChanged && m_appState && m_appState->isLoading())))
        scrollToBottom();
    updateLoadingRow();
    updateContent();
}

void ExpandedChatView::contentChanged(qsizetype index, const QString &id)
{
    if (!m_appState)
        return;
    const QList<ChatMessage> &messages = m_appState->messages();
    MessageBubble *bubble = m_bubbles.value(id);
    // The signal's index and id must agree with the current list and a known bubble. If they do
    // not, the rows are out of step with the messages and a full sync rebuilds the match.
    if (!bubble || index < 0 || index >= messages.size() || messages[index].id != id) {
        syncMessages();
        return;
    }
    const ChatMessage &message = messages[index];
    const bool shown = isShown(message.content, message.role == ChatMessage::Role::user);
    // isVisibleTo() asks whether the bubble is hidden within the list, so the answer holds even
    // while the whole panel is off screen. The first text of an empty placeholder finds its bubble
    // hidden and takes the other branch, which shows it without waiting.
    if (shown && bubble->isVisibleTo(m_list)) {
        // Growth of a shown bubble waits for the next flush, however many pieces arrive.
        m_pending.insert(id);
        if (!m_flushTimer->isActive())
            m_flushTimer->start();
    } else {
        // The bubble gets the current text right here, so a waiting update for it would only
        // repeat the work.
        m_pending.remove(id);
        bubble->setMessage(message);
        bubble->setVisible(shown);
    }
    // Growth of an earlier message does not move the list.
    if (index == messages.size() - 1) {
        const qsizetype length = message.content.size();
        if (length != m_lastLength) {
            m_lastLength = length;
            // Follows a reply while it streams in; later growth leaves the scroll alone.
            if (m_appState->isLoading())
                scrollToBottom();
        }
    }
    if (message.role == ChatMessage::Role::assistant)
        updateLoadingRow();
}

void ExpandedChatView::flushPending()
{
    // Also called directly when loading ends, so a timer still running is stopped. After a sync
    // has emptied m_pending, a late timeout simply returns.
    m_flushTimer->stop();
    if (!m_appState || m_pending.isEmpty())
        return;
    const QList<ChatMessage> &messages = m_appState->messages();
    for (const QString &id : std::as_const(m_pending)) {
        // The set holds ids and the text is read now, so the bubble gets the newest content, not
        // the piece that started the timer.
        const qsizetype index = m_appState->indexOfMessage(id);
        MessageBubble *bubble = m_bubbles.value(id);
        if (index >= 0 && bubble)
            bubble->setMessage(messages[index]);
    }
    m_pending.clear();
}

// The row shows while a reply is loading and the latest assistant message is still empty. It stays
// when there is no assistant message at all, and hides as soon as that message has its first
// character.
void ExpandedChatView::updateLoadingRow()
{
    bool waiting = m_appState && m_appState->isLoading();
    if (waiting) {
        const QList<ChatMessage> &messages = m_appState->messages();
        for (qsizetype i = messages.size() - 1; i >= 0; --i) {
            if (messages[i].role == ChatMessage::Role::assistant) {
                waiting = messages[i].content.isEmpty();
                break;
            }
        }
    }
    m_loadingRow->setVisible(waiting);
}

void ExpandedChatView::updateContent()
{
    // Home needs both an empty list and no loading, so a request under way already shows the
    // conversation with its loading row. Without an app state the conversation layer is shown.
    const bool home = m_appState && m_appState->messages().isEmpty() && !m_appState->isLoading();
    m_content->setCurrentWidget(home ? static_cast<QWidget *>(m_home) : m_conversation);
}

void ExpandedChatView::scrollToBottom()
{
    // Set before the bar moves, because the maximum may still be the old one; the rangeChanged
    // handler then carries the list the rest of the way.
    m_followBottom = true;
    QScrollBar *bar = m_scroll->verticalScrollBar();
    bar->setValue(bar->maximum());
}

bool ExpandedChatView::eventFilter(QObject *watched, QEvent *event)
{
    // The delay lets the layout work queued by showing the layer run first, so the maximum
    // reflects the laid-out list. The event is passed on, not consumed.
    if (watched == m_conversation && event->type() == QEvent::Show)
        QTimer::singleShot(100, this, &ExpandedChatView::scrollToBottom);
    return QWidget::eventFilter(watched, event);
}
