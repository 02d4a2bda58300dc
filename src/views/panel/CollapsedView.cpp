/*
 * Lays out the panel's one-row form, with a thinking indicator stacked over the message field, and
 * keeps it in step with AppState. Change signals from the state lead to refresh(), which sets the
 * buttons and decides which of the two layers can be seen. Input goes the other way: Enter hands
 * over to chatbar::sendFromBar, and the expand button only changes the state, which ChatWindow
 * answers by resizing and switching screens. Text colour is handled apart, in applyScheme(),
 * because it depends on the enclosing panel.
 */
#include "views/panel/CollapsedView.h"

#include "models/AppState.h"
#include "services/ChatService.h"
#include "views/panel/WindowManager.h"
#include "views/panel/ChatBarParts.h"
#include "views/panel/ChatWindow.h"
#include "views/look/Palette.h"
#include "views/panel/VoiceSwitch.h"
#include "views/look/TooltipButton.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {
// The platform's secondary text colour on a dark panel.
const QColor kSecondary(152, 152, 157);
} // namespace

CollapsedView::CollapsedView(AppState *appState, ChatService *chatService, WindowManager *windowManager, QWidget *parent)
    : chatbar::DropBar(appState, parent), m_chatService(chatService), m_windowManager(windowManager)
{
    setMinimumHeight(56);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Pairs with the equal stretch after the row: spare height is split between them, so the
    // content stays vertically centred.
    column->addStretch(1);

    m_preview = new chatbar::PendingImagePreview(appState, {6, 6, 40, 4, 12, 3}, this);
    column->addWidget(m_preview);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(8);
    m_voice = voiceswitch::makeButton(appState, TooltipEdge::trailing, this);
    m_screen = chatbar::makeScreenButton(appState, TooltipEdge::trailing, this);

    // The field and, over it while a reply is under way, the thinking indicator.
    auto *area = new QWidget(this);
    auto *layers = new QStackedLayout(area);
    // StackAll keeps both layers shown; the default mode would hide the field whenever the
    // indicator is the current widget.
    layers->setStackingMode(QStackedLayout::StackAll);
    layers->setContentsMargins(0, 0, 0, 0);
    m_field = new chatbar::MessageField(appState, area);
    // The field is faded rather than hidden, since hiding a focused widget makes it lose keyboard
    // focus. The field takes ownership of the effect.
    auto *fade = new QGraphicsOpacityEffect(m_field);
    fade->setOpacity(1.0);
    m_field->setGraphicsEffect(fade);
    m_thinking = new QWidget(area);
    // The indicator covers the whole field, so clicks have to pass through it.
    m_thinking->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *thinkingRow = new QHBoxLayout(m_thinking);
    thinkingRow->setContentsMargins(0, 0, 0, 0);
    thinkingRow->setSpacing(4);
    auto *spinner = new chatbar::ActivitySpinner(16, kSecondary, m_thinking);
    auto *thinkingText = new QLabel(QStringLiteral("Thinking..."), m_thinking);
    thinkingText->setTextFormat(Qt::PlainText);
    QFont caption = thinkingText->font();
    caption.setPixelSize(10);
    thinkingText->setFont(caption);
    m_thinkingText = thinkingText;
    thinkingRow->addWidget(spinner, 0, Qt::AlignVCenter);
    thinkingRow->addWidget(thinkingText, 0, Qt::AlignVCenter);
    thinkingRow->addStretch(1);
    layers->addWidget(m_field);
    layers->addWidget(m_thinking);
    // Raised above the field.
    layers->setCurrentWidget(m_thinking);

    m_expand = new TooltipButton(QStringLiteral("chevron.down"), std::nullopt, false, QStringLiteral("Expand chat"),
                                 TooltipEdge::leading,
                                 [this] {
                                     if (m_appState)
                                         m_appState->setIsExpanded(true);
                                 },
                                 this);
    row->addWidget(m_voice);
    row->addWidget(m_screen);
    row->addWidget(area, 1);
    row->addWidget(m_expand);
    column->addLayout(row);
    column->addStretch(1);

    connect(m_field, &QLineEdit::returnPressed, this, &CollapsedView::sendMessage);
    // Without an app state nothing is connected, and refresh() reads both context and loading as
    // false.
    if (appState) {
        voiceswitch::follow(this, appState, [this] { refresh(); });
        connect(appState, &AppState::isContextEnabledChanged, this, &CollapsedView::refresh);
        connect(appState, &AppState::isLoadingChanged, this, &CollapsedView::refresh);
        connect(appState, &AppState::themeChanged, this, &CollapsedView::applyScheme);
    }
    // The signals report only later changes, so the starting state is applied by hand; otherwise
    // the indicator would show before any reply is under way.
    refresh();
    applyScheme();
}

// Outside a ChatWindow isLightScheme() returns false, which gives the grey for the dark scheme.
void CollapsedView::applyScheme()
{
    // The secondary grey of the panel's scheme, readable on the light and the dark bar.
    m_thinkingText->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                                      .arg(palette::secondaryText(ChatWindow::isLightScheme(this)).name()));
}

double CollapsedView::fieldOpacity() const
{
    // Looked up on each call, as the widget deletes its effect when another replaces it; with no
    // effect the field counts as fully opaque.
    auto *fade = qobject_cast<QGraphicsOpacityEffect *>(m_field->graphicsEffect());
    return fade ? fade->opacity() : 1.0;
}

void CollapsedView::refresh()
{
    const bool context = m_appState && m_appState->isContextEnabled();
    const bool loading = m_appState && m_appState->isLoading();
    voiceswitch::show(m_voice, m_appState, QStringLiteral("Enable voice"), QStringLiteral("Disable voice"));
    m_screen->setIsActive(context);
    m_screen->setTooltip(context ? QStringLiteral("Disable screen") : QStringLiteral("Enable screen"));
    // The two layers swap together: while loading the field has opacity 0.0 and the indicator is
    // visible, afterwards 1.0 and hidden.
    if (auto *fade = qobject_cast<QGraphicsOpacityEffect *>(m_field->graphicsEffect()))
        fade->setOpacity(loading ? 0.0 : 1.0);
    m_thinking->setVisible(loading);
}

void CollapsedView::sendMessage()
{
    chatbar::sendFromBar(m_appState, m_chatService);
}

void CollapsedView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Applied again on each showing, because a System theme follows the desktop's palette, which
    // can change without themeChanged being emitted.
    applyScheme();
    // No paste monitor here: that is the input bar's.
    m_field->setFocus(Qt::OtherFocusReason);
}
