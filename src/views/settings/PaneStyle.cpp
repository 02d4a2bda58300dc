/*
 * Builds the bordered CANCEL and filled SAVE buttons and runs a painted busy spinner. Each button
 * carries its disabled look in its own style sheet, so callers only need to enable or disable it.
 * The spinner's timer starts and stops with the widget's show and hide events; each tick moves the
 * angle and asks for a repaint, which draws a faint full ring with a brighter arc over it.
 */
#include "views/settings/PaneStyle.h"

#include "views/look/Palette.h"

#include <QPainter>
#include <QPen>
#include <QPushButton>

#include <algorithm>

namespace panestyle {

QPushButton *cancelButton(QWidget *parent)
{
    auto *button = new QPushButton(QStringLiteral("CANCEL"), parent);
    button->setObjectName(QStringLiteral("cancelButton"));
    button->setFont(mono(10, QFont::Bold));
    button->setStyleSheet(
        QStringLiteral("QPushButton{color:%1;background:transparent;border:1px solid %2;border-radius:3px;padding:5px 12px;}"
                       "QPushButton:disabled{color:%3;border-color:%4;}")
            .arg(css(gray), css(gray, 0.3), css(gray, 0.3), css(gray, 0.09)));
    return button;
}

QPushButton *saveButton(QWidget *parent)
{
    auto *button = new QPushButton(QStringLiteral("SAVE"), parent);
    button->setObjectName(QStringLiteral("saveButton"));
    button->setFont(mono(10, QFont::Bold));
    button->setStyleSheet(QStringLiteral("QPushButton{color:black;background:%1;border:none;border-radius:3px;padding:5px 16px;}"
                                         "QPushButton:disabled{background:%2;}")
                              .arg(css(palette::cyberGreen), css(palette::cyberGreen, 0.3)));
    return button;
}

} // namespace panestyle

BusySpinner::BusySpinner(int diameter, QColor color, QWidget *parent)
    : QWidget(parent), m_diameter(diameter), m_color(std::move(color))
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TranslucentBackground);
    // About 30 steps a second: smooth to the eye, and nothing at all while hidden.
    m_timer.setInterval(33);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // A full turn takes 30 ticks of 12 degrees, about one second at 33 ms each. The remainder
        // keeps the angle in 0 to 359 however long the spinner runs.
        m_angle = (m_angle + 12) % 360;
        update();
    });
}

void BusySpinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal pen = std::max(1.5, m_diameter / 9.0);
    // A pen is centred on its path, so the ring is inset by half the pen width to keep the stroke
    // inside the widget. A diameter of 18 gives a pen of 2 and an inset of 1.
    const QRectF ring = QRectF(rect()).adjusted(pen / 2, pen / 2, -pen / 2, -pen / 2);
    p.setPen(QPen(settingslook::withAlpha(m_color, 0.2), pen));
    p.drawEllipse(ring);
    p.setPen(QPen(m_color, pen, Qt::SolidLine, Qt::RoundCap));
    // Qt counts sixteenths of a degree, counter-clockwise: turn clockwise.
    p.drawArc(ring, -m_angle * 16, 100 * 16);
}

void BusySpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

void BusySpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}
