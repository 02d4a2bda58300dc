/*
 * Shows an icon button with an on and an off look and, after a hover delay, a small label window
 * under it. The button's event filter turns the tool button's enter and leave, and its own hiding,
 * into mouseEntered() and mouseExited() on the host view, which is transparent for the mouse.
 * Entering starts a single-shot timer whose timeout builds the label and fades it in; leaving
 * stops the timer and fades the label out. The label window has no parent, so the host view has to
 * see to its end.
 */
#include "views/look/TooltipButton.h"

#include "views/look/Symbols.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QTimer>
#include <QToolButton>

namespace {
constexpr int kButtonSize = 32;
constexpr int kLabelHeight = 24;
constexpr int kGap = 6;
// The symbol inside the 32 px square.
constexpr int kIconSize = 16;

// The platform's blue and secondary grey.
const QColor kActiveColor(10, 132, 255);
const QColor kInactiveColor(152, 152, 157);

} // namespace

TooltipHostView::TooltipHostView(QWidget *parent) : QWidget(parent)
{
    m_tooltipText = QString();
    m_tooltipDelay = 0.5;
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

TooltipHostView::~TooltipHostView()
{
    if (m_hoverTimer)
        m_hoverTimer->stop();
    // No parent would delete a label that is still showing when the view goes. One already fading
    // out is no longer tracked here and deletes itself when it closes.
    if (m_tooltipWindow)
        m_tooltipWindow->deleteLater();
}

bool TooltipHostView::isHoverPending() const
{
    // The timer object stays after it has fired, so its presence alone does not mean that a label
    // is still to come.
    return m_hoverTimer && m_hoverTimer->isActive();
}

int TooltipHostView::hoverRemainingMs() const
{
    return isHoverPending() ? m_hoverTimer->remainingTime() : -1;
}

void TooltipHostView::mouseEntered()
{
    // A second enter without a leave starts the wait anew; the old timer is dropped so that only
    // one can fire.
    if (m_hoverTimer) {
        m_hoverTimer->stop();
        m_hoverTimer->deleteLater();
    }
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // The delay is in seconds, the timer in milliseconds: 0.5 gives 500.
    timer->setInterval(static_cast<int>(m_tooltipDelay * 1000));
    connect(timer, &QTimer::timeout, this, &TooltipHostView::showTooltip);
    m_hoverTimer = timer;
    timer->start();
}

void TooltipHostView::mouseExited()
{
    if (m_hoverTimer) {
        m_hoverTimer->stop();
        m_hoverTimer->deleteLater();
        // deleteLater() acts only once the event loop runs, so the pointer is cleared here at
        // once.
        m_hoverTimer = nullptr;
    }
    hideTooltip();
}

void TooltipHostView::showTooltip()
{
    // A label already up stays as it is, and a view that was hidden during the wait shows none.
    if (m_tooltipWindow || !window() || !isVisible())
        return;

    auto *tip = new QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                         | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
    tip->setAttribute(Qt::WA_ShowWithoutActivating);
    tip->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Closing the window at the end of the fade frees it, and the QPointer turns null if it is
    // closed in another way.
    tip->setAttribute(Qt::WA_DeleteOnClose);
    tip->setObjectName(QStringLiteral("tooltipWindow"));

    auto *label = new QLabel(m_tooltipText, tip);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(11);
    font.setWeight(QFont::Medium);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    // The label needs its final font and size before the window is measured from it: a 60 px text
    // makes a window 76 px wide, with 8 px free on either side.
    label->adjustSize();

    const int width = label->width() + 16;
    tip->setStyleSheet(QStringLiteral("QWidget#tooltipWindow { background-color: rgba(38, 38, 38, 242); border-radius: 6px; }"));
    tip->setAttribute(Qt::WA_StyledBackground);
    tip->resize(width, kLabelHeight);
    label->move(8, (kLabelHeight - label->height()) / 2);

    // Centred under the button, its top edge 6 px below the button's bottom edge; not moved
    // back onto the screen.
    const QRect bounds = rect();
    // QRect's centre and bottom fall one short for an even size, hence each + 1. In a 32 px button
    // the centre is 15 + 1 = 16 and the bottom 31 + 1 = 32, so a label 76 px wide starts at x = 16
    // - 38 = -22 and y = 38.
    const QPoint origin = mapToGlobal(QPoint(bounds.center().x() + 1 - width / 2, bounds.bottom() + 1 + kGap));
    tip->move(origin);

    // Set before show(), so that the label does not flash up at full opacity before the fade
    // starts.
    tip->setWindowOpacity(0.0);
    tip->show();
    auto *fadeIn = new QPropertyAnimation(tip, "windowOpacity", tip);
    fadeIn->setDuration(150);
    fadeIn->setStartValue(0.0);
    fadeIn->setEndValue(1.0);
    fadeIn->start(QAbstractAnimation::DeleteWhenStopped);
    m_tooltipWindow = tip;
}

void TooltipHostView::hideTooltip()
{
    if (!m_tooltipWindow)
        return;
    QWidget *tip = m_tooltipWindow;
    // Forgotten at once, so a new label can show while this one fades.
    m_tooltipWindow = nullptr;
    // Without a start value the fade begins at the opacity the label has right now, so one that is
    // only half faded in does not jump to full first.
    auto *fadeOut = new QPropertyAnimation(tip, "windowOpacity", tip);
    fadeOut->setDuration(100);
    fadeOut->setEndValue(0.0);
    connect(fadeOut, &QPropertyAnimation::finished, tip, &QWidget::close);
    fadeOut->start(QAbstractAnimation::DeleteWhenStopped);
}

TooltipButton::TooltipButton(QString icon, std::optional<QString> activeIcon, bool isActive, QString tooltip,
                             TooltipEdge tooltipEdge, std::function<void()> action, QWidget *parent)
    : QWidget(parent), m_icon(std::move(icon)), m_activeIcon(std::move(activeIcon)), m_isActive(isActive),
      m_tooltip(std::move(tooltip)), m_tooltipEdge(tooltipEdge), m_action(std::move(action))
{
    setFixedSize(kButtonSize, kButtonSize);
    // Behind the button, filling it; the label is always placed under the button.
    m_host = new TooltipHostView(this);
    m_host->setGeometry(rect());
    m_host->setTooltipText(m_tooltip);
    m_host->setTooltipDelay(0.5);

    m_button = new QToolButton(this);
    m_button->setAutoRaise(true);
    m_button->setFocusPolicy(Qt::NoFocus);
    m_button->setGeometry(rect());
    m_button->setIconSize(QSize(kIconSize, kIconSize));
    m_button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    // An empty action is allowed; the click then does nothing.
    connect(m_button, &QToolButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
    // Installed once the host view and the tool button exist, since the filter uses both.
    installEventFilter(this);
    m_button->installEventFilter(this);
    refresh();
}

void TooltipButton::setIsActive(bool isActive)
{
    m_isActive = isActive;
    refresh();
}

void TooltipButton::setTooltip(const QString &tooltip)
{
    m_tooltip = tooltip;
    // A label on screen keeps its text; the next one uses this.
    m_host->setTooltipText(tooltip);
    m_button->setAccessibleName(tooltip);
}

QString TooltipButton::currentIconName() const
{
    // Without an active icon the plain one serves both states, and only the colour tells them
    // apart.
    if (m_isActive)
        return m_activeIcon.value_or(m_icon);
    return m_icon;
}

QColor TooltipButton::currentIconColor() const
{
    return m_isActive ? kActiveColor : kInactiveColor;
}

void TooltipButton::refresh()
{
    m_button->setIcon(symbols::icon(currentIconName(), kIconSize, currentIconColor()));
    m_button->setAccessibleName(m_tooltip);
}

// Leaving and hiding both cancel the wait and the label. Hiding needs its own case because the
// label is a separate window that would not vanish together with the button. The events are only
// observed: they go on to their target as usual.
bool TooltipButton::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_button || watched == this) {
        if (event->type() == QEvent::Enter && watched == m_button)
            m_host->mouseEntered();
        else if (event->type() == QEvent::Leave && watched == m_button)
            m_host->mouseExited();
        else if (event->type() == QEvent::Hide && watched == this)
            m_host->mouseExited();
    }
    return QWidget::eventFilter(watched, event);
}
