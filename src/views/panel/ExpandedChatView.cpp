/*
 * Keeps a fixed set of widgets in step with AppState. A changed message list arrives through
 * syncMessages, growing text in one message through contentChanged, and a change of the loading
 * flag through a lambda in the constructor. From there updateLoadingRow and updateContent work out
 * anew, from the messages and that flag, whether the waiting row and the home screen show. The
 * message paths share m_lastCount and m_lastLength, the last seen sizes, which decide when the
 * list is sent to its bottom. Building the home screen may be put off until showEvent.
 */
#include "views/panel/ExpandedChatView.h"

#include "models/AppState.h"
#include "services/AuthService.h"
#include "services/ChatService.h"
#include "services/ConnectorService.h"
#include "views/panel/WindowManager.h"
#include "views/panel/AsciiBackdrop.h"
#include "views/panel/ChatBarParts.h"
#include "views/panel/ChatInputBar.h"
#include "views/panel/ChatWindow.h"
#include "views/conversation/ConversationList.h"
#include "views/panel/GoodMorningView.h"
#include "views/conversation/MessageBubble.h"
#include "views/look/Palette.h"
#include "views/look/TooltipButton.h"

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

// Works on its own copy, so a shared palette colour can be passed in and stays unchanged. The
// alpha runs from 0 (clear) to 1 (solid).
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
    // Only the height is fixed; the column has no margins, so the layout stretches the line over
    // the panel's full width.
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

// The text alone decides for an assistant or system message, while a user message counts even when
// empty: ("", false) gives false, ("", true) gives true.
bool ExpandedChatView::isShown(const QString &content, bool isUser)
{
    // An assistant placeholder that has no text yet, or an empty system line, shows nothing.
    return isUser || !content.isEmpty();
}

// The signals are connected last, once the widgets their slots touch exist. The pointers may be
// null: the buttons test theirs at the click, and without an AppState the view shows an empty
// conversation.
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
    m_name = name;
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
                                       // Only the state is changed here; the view neither hides
                                       // nor resizes itself.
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

    // The home screen is built when it is first shown (see updateContent).
    m_content = new QStackedWidget(this);

    // The conversation layer: the backdrop behind the scrolling list.
    m_conversation = new QWidget(m_content);
    auto *layers = new QStackedLayout(m_conversation);
    // Both layers must be visible at once. In the default mode only the current one shows, and the
    // backdrop would vanish behind the list.
    layers->setStackingMode(QStackedLayout::StackAll);
    layers->setContentsMargins(0, 0, 0, 0);
    m_backdrop = new AsciiBackdrop(AsciiBackdrop::Mode::backdrop, m_conversation);
    layers->addWidget(m_backdrop);

    m_list = new ConversationList(
        [this]() -> const QList<ChatMessage> & {
            // The getter returns a reference, so the case without an AppState needs a list that
            // outlives the call.
            static const QList<ChatMessage> none;
            return m_appState ? m_appState->messages() : none;
        },
        m_conversation);
    // Replies take their text colour from here: the panel is dark whatever the desktop's theme.
    QPalette text = m_list->viewport()->palette();
    // Set on the viewport and not on the whole view, so that the header and the input bar keep
    // their own palette.
    text.setColor(QPalette::WindowText, kPrimaryText);
    text.setColor(QPalette::Text, kPrimaryText);
    m_list->viewport()->setPalette(text);

    m_loadingRow = new QWidget;
    auto *loading = new QHBoxLayout(m_loadingRow);
    loading->setContentsMargins(16, 0, 16, 0);
    loading->setSpacing(6);
    // A standard spinner at 0.6 of its size.
    loading->addWidget(new chatbar::ActivitySpinner(19, palette::cyberGreen, m_loadingRow), 0, Qt::AlignVCenter);
    auto *thinking = new QLabel(QStringLiteral("thinking..."), m_loadingRow);
    thinking->setTextFormat(Qt::PlainText);
    thinking->setFont(monospaced(11));
    m_thinking = thinking;
    loading->addWidget(thinking, 0, Qt::AlignVCenter);
    loading->addStretch(1);
    m_bottomAnchor = new QWidget;
    m_bottomAnchor->setFixedHeight(1);
    m_list->setFooter(m_loadingRow, m_bottomAnchor);

    layers->addWidget(m_list);
    // In StackAll mode the current widget is the one raised to the front, which puts the list over
    // the backdrop.
    layers->setCurrentWidget(m_list);
    m_content->addWidget(m_conversation);
    column->addWidget(m_content, 1);

    column->addWidget(new Divider(this));
    m_inputBar = new ChatInputBar(appState, chatService, this);
    column->addWidget(m_inputBar);

    // The layer is shown both when the panel opens and when the stack switches over from the home
    // screen; watching its Show event covers the two cases.
    m_conversation->installEventFilter(this);
    // Needs m_name and m_thinking, so it can't move above the creation of either label.
    applyScheme();

    if (appState) {
        connect(appState, &AppState::themeChanged, this, &ExpandedChatView::applyScheme);
        connect(appState, &AppState::messagesChanged, this, &ExpandedChatView::syncMessages);
        connect(appState, &AppState::messageContentChanged, this, &ExpandedChatView::contentChanged);
        connect(appState, &AppState::isLoadingChanged, this, [this] {
            // The reply has ended: its bubble shows the final text at once.
            if (!m_appState->isLoading())
                m_list->flush();
            // Both depend on the loading flag, so they run at the start of a reply as well as at
            // its end: in an empty chat, the start alone replaces the home screen with the
            // conversation.
            updateLoadingRow();
            updateContent();
        });
    }
    // Takes in messages that were there before the view was. This first pass only records the
    // sizes and doesn't scroll.
    syncMessages();
}

// Tells what is due, not what is built: while the view is hidden this can be true with
// homeScreen() still null.
bool ExpandedChatView::showsHomeScreen() const
{
    return m_wantsHome;
}

QList<MessageBubble *> ExpandedChatView::bubbles() const
{
    return m_list->bubbles();
}

MessageBubble *ExpandedChatView::bubbleFor(const QString &id) const
{
    return m_list->bubbleFor(id);
}

QAbstractScrollArea *ExpandedChatView::scrollArea() const
{
    return m_list;
}

bool ExpandedChatView::followsBottom() const
{
    return m_list->followsBottom();
}

void ExpandedChatView::syncMessages()
{
    static const QList<ChatMessage> none;
    const QList<ChatMessage> &messages = m_appState ? m_appState->messages() : none;
    const bool firstSync = !m_synced;
    m_synced = true;
    // The rows come first, so that the scroll below aims at a bottom that includes the new ones.
    m_list->sync();

    const qsizetype count = messages.size();
    // Only the last message's length is tracked. Going from 3 to 4 messages scrolls at once; with
    // 3 messages still, a last one growing from 10 to 25 characters scrolls only while a reply is
    // loading.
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

// The cheap path for streaming: one row is updated instead of the whole list. It relies on index
// and id naming the same message.
void ExpandedChatView::contentChanged(qsizetype index, const QString &id)
{
    if (!m_appState)
        return;
    const QList<ChatMessage> &messages = m_appState->messages();
    // The bounds are tested before the list is indexed. An id that doesn't match means the rows
    // have shifted, so everything is synced again.
    if (index < 0 || index >= messages.size() || messages[index].id != id) {
        syncMessages();
        return;
    }
    m_list->contentChanged(index, id);
    if (index == messages.size() - 1) {
        const qsizetype length = messages[index].content.size();
        if (length != m_lastLength) {
            // Recorded even when nothing is loading; otherwise the next syncMessages would take
            // this growth for a new one.
            m_lastLength = length;
            // Follows a reply while it streams in; later growth leaves the scroll alone.
            if (m_appState->isLoading())
                m_list->setFollowsBottom(true);
        }
    }
    // Text in a user or system message can't change the outcome, as updateLoadingRow looks at
    // assistant messages only.
    if (messages[index].role == ChatMessage::Role::assistant)
        updateLoadingRow();
}

// The newest assistant message decides. While loading, an empty placeholder keeps the row shown
// and its first characters hide it; with no assistant message at all the row stays for as long as
// loading lasts.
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
    m_list->setLoadingRowShown(waiting);
}

void ExpandedChatView::updateContent()
{
    const bool home = m_appState && m_appState->messages().isEmpty() && !m_appState->isLoading();
    // Stored before the early return below, since showEvent reads it to learn that a home screen
    // is still owed.
    m_wantsHome = home;
    if (home && !m_home && !isVisible()) {
        // Built when first shown: a panel that is filled before it opens never needs it.
        return;
    }
    if (home) {
        if (!m_home) {
            m_home = new GoodMorningView(
                m_appState, m_chatService,
                [this] {
                    // Tested at the click, not when the home screen is built, because the window
                    // manager may be gone by then.
                    if (m_windowManager)
                        m_windowManager->showUnifiedSettings(m_appState, &AuthService::shared(), m_chatService,
                                                             &ConnectorService::shared());
                },
                m_content);
            m_content->addWidget(m_home);
        }
        m_content->setCurrentWidget(m_home);
        return;
    }
    // The home screen stays, hidden: built again, it would cost a clear of the chat a frame.
    m_content->setCurrentWidget(m_conversation);
}

void ExpandedChatView::scrollToBottom()
{
    m_list->scrollToBottom();
}

void ExpandedChatView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Repeated at each show: the scheme is asked for this widget, which may not have been in its
    // panel yet when the constructor ran.
    applyScheme();
    // Makes up for the build that updateContent skipped. The view already counts as visible inside
    // its show event, so the skip doesn't happen again.
    if (m_wantsHome && !m_home)
        updateContent();
    // Inside the panel the backdrop paints the panel's background under it, so that its glitch
    // repaints draw none of the widgets beneath.
    if (ChatWindow::panelOf(this))
        m_backdrop->setUnderlay(
            [this](QPainter &p, const QRegion &r) { ChatWindow::paintBackgroundUnder(m_backdrop, p, r); });
    else
        m_backdrop->setUnderlay(nullptr);
}

void ExpandedChatView::applyScheme()
{
    // The header's green; the caption is a fainter green on the dark schemes, the light scheme's
    // dim green on a light one (a faded dark green would drop under 3:1 there).
    const bool light = ChatWindow::isLightScheme(this);
    const QColor name = palette::greenText(light);
    const QColor caption = light ? palette::lightSchemeDim : withAlpha(palette::cyberGreen, 0.6);
    m_name->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(name.name()));
    // HexArgb keeps the alpha, which a plain name() would drop: 0.6 becomes the 99 in #99rrggbb.
    // The header's colour is solid and doesn't need it.
    m_thinking->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(caption.name(QColor::HexArgb)));
}

bool ExpandedChatView::eventFilter(QObject *watched, QEvent *event)
{
    // The delay lets the rows be laid out after the show, before the bottom is looked for. With
    // this view as the timer's context, the call is dropped if the view is destroyed first.
    if (watched == m_conversation && event->type() == QEvent::Show)
        QTimer::singleShot(100, this, &ExpandedChatView::scrollToBottom);
    // The event is only observed; returning true here would keep it from the conversation layer.
    return QWidget::eventFilter(watched, event);
}
