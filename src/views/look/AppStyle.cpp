/*
 * Dresses the application's stock widgets in layers: the Fusion style, a dark palette over it, and
 * a style sheet for what the palette leaves. apply() installs these for the whole application and
 * adds an event filter that watches focus changes. That filter moves a single ring from widget to
 * widget, showing it for keyboard focus and hiding it for other kinds.
 */
#include "views/look/AppStyle.h"

#include "views/look/Palette.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QFocusFrame>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTextEdit>

namespace {

// The platform's blue, for focus and selection.
const QColor kAccent(10, 132, 255);

QPalette darkPalette()
{
    QPalette p;
    const QColor window(28, 28, 30), base(18, 18, 20), button(44, 44, 46), text(235, 235, 240);
    const QColor dimText(142, 142, 147), disabledText(99, 99, 102);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, window);
    p.setColor(QPalette::ToolTipBase, QColor(38, 38, 38));
    p.setColor(QPalette::ToolTipText, Qt::white);
    p.setColor(QPalette::PlaceholderText, dimText);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, button);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(72, 72, 74));
    p.setColor(QPalette::Midlight, QColor(58, 58, 60));
    p.setColor(QPalette::Mid, QColor(38, 38, 40));
    p.setColor(QPalette::Dark, QColor(12, 12, 14));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, kAccent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, kAccent);
    p.setColor(QPalette::LinkVisited, QColor(94, 92, 230));
    // setColor() without a group sets the active, inactive and disabled colours alike, so the
    // disabled ones must be set after the general ones or they would be overwritten.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(58, 58, 60));
    return p;
}

// Only the stock pieces the palette cannot reach: the scroll bars' shape, and menus and
// tooltips drawn flat. Widgets' own style sheets still win over these rules.
QString styleSheet()
{
    // The sheet cannot read the palette, so some colours are written twice: #0a84ff is kAccent
    // (10, 132, 255), #ebebf0 the text colour, #8e8e93 the dimmed text and #262626 the tooltip
    // base. Change them together.
    return QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 2px 1px; border: none; }"
        "QScrollBar:horizontal { background: transparent; height: 8px; margin: 1px 2px; border: none; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 0.22); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::handle:horizontal { background: rgba(255, 255, 255, 0.22); border-radius: 3px; min-width: 24px; }"
        "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: rgba(255, 255, 255, 0.38); }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"
        "QAbstractScrollArea::corner { background: transparent; }"
        "QMenu { background: #1f1f21; color: #ebebf0; border: 1px solid #3a3a3c; padding: 4px 0; }"
        "QMenu::item { padding: 4px 20px 4px 8px; background: transparent; }"
        "QMenu::item:selected { background: #0a84ff; color: white; }"
        "QMenu::item:disabled { color: #8e8e93; }"
        "QMenu::separator { height: 1px; background: #3a3a3c; margin: 4px 8px; }"
        "QToolTip { background: #262626; color: white; border: none; padding: 3px 6px; }");
}

// A rounded ring in the accent colour around the widget that took keyboard focus.
class FocusRing : public QFocusFrame
{
public:
    using QFocusFrame::QFocusFrame;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor ring = kAccent;
        ring.setAlphaF(0.85f);
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        // A pen 2 wide reaches 1 to each side of its path. Moving the path in by 1 puts the stroke
        // between 0 and 2 from the edge, so the frame does not cut it off.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    }
};

// The casts accept subclasses too. A widget of another kind gets no ring even when reached by Tab,
// and taking focus it makes the current ring disappear.
bool takesRing(const QWidget *widget)
{
    return qobject_cast<const QAbstractButton *>(widget) || qobject_cast<const QLineEdit *>(widget)
        || qobject_cast<const QTextEdit *>(widget) || qobject_cast<const QPlainTextEdit *>(widget)
        || qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget);
}

// Shows the ring when focus arrives by the keyboard (Tab, Shift+Tab, a shortcut) and drops it on
// the next pointer-driven focus change, so clicking never leaves rings behind.
class FocusRingController : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // As a filter on the application this sees the events of all its objects, so the cheap
        // test of the type comes first. Objects that are not widgets, such as QWindow, can receive
        // FocusIn as well, and the casts below need a widget.
        if (event->type() != QEvent::FocusIn || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        // Reasons outside these three hide the ring, among them a mouse click and the window
        // becoming active again.
        const bool byKeyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason
            || reason == Qt::ShortcutFocusReason;
        // The frame is placed in the parent of the widget it surrounds, so a widget without a
        // parent gets none.
        if (byKeyboard && takesRing(widget) && widget->parentWidget()) {
            // Made at the first keyboard focus and then reused; setWidget() moves it to the new
            // place.
            if (!m_ring)
                m_ring = new FocusRing(widget);
            m_ring->setWidget(widget);
            m_ring->show();
        } else if (m_ring) {
            m_ring->setWidget(nullptr);
            m_ring->hide();
        }
        // The event is only observed: returning true would keep the widget from learning that it
        // has focus.
        return false;
    }

private:
    // The ring becomes a child of the focused widget's surroundings and is deleted with them. The
    // pointer then turns null, and the next keyboard focus makes a new ring.
    QPointer<FocusRing> m_ring;
};

} // namespace

namespace appstyle {

void apply(QApplication &application)
{
    // The factory returns null when it has no such style, in which case the current style stays.
    // The application takes ownership of the one it is given.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    QApplication::setPalette(darkPalette());
    application.setStyleSheet(styleSheet());
    // The application owns the filter. Each call of apply() would add another, with a ring of its
    // own.
    application.installEventFilter(new FocusRingController(&application));
}

} // namespace appstyle
