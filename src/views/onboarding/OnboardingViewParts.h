#pragma once

// What the wizard's step files share: small builders and the card button. Not for outside the
// wizard.
#include "views/onboarding/OnboardingKit.h"
#include "views/look/Palette.h"

#include <QAbstractButton>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QPainter>

class QHBoxLayout;
class QLineEdit;

namespace onboardingview {

using namespace onboardingkit;

TextView *text(const QString &content, const QFont &font, const QColor &color, QWidget *parent);
QLineEdit *field(const QString &placeholder, const QFont &font, const QColor &textColor, const QColor &fill,
                 const QColor &border, int radius, int inset, QWidget *parent);
// A card's title: its symbol and its title side by side in one colour.
QHBoxLayout *symbolTitle(const QString &icon, int iconSize, const QString &title, const QFont &font,
                         const QColor &color, QWidget *parent);
// A row that centres a width-capped button and lets it grow up to its cap.
QHBoxLayout *centred(QWidget *capped);
Button::Look primaryLook();
// The wide green buttons of the welcome, sign-in and finish steps.
Button::Look wideLook(const QFont &font, int radius, int padV, int maxWidth);
Button::Look plainLook(const QFont &font, const QColor &color);

// A whole card as one button: its children only show, the card takes the clicks and the keys.
class CardButton : public QAbstractButton
{
public:
    explicit CardButton(QWidget *parent) : QAbstractButton(parent)
    {
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    void setSelected(bool selected)
    {
        m_selected = selected;
        update();
    }
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setBrush(m_selected ? alpha(palette::cyberGreen, 0.08) : palette::darkBg);
        QColor border = m_selected ? alpha(palette::cyberGreen, 0.5) : alpha(Qt::white, 0.06);
        if (hasFocus() && m_keyboardFocus)
            border = palette::cyberCyan;
        p.setPen(QPen(border, 1));
        p.drawRoundedRect(box, 8, 8);
    }
    void focusInEvent(QFocusEvent *event) override
    {
        m_keyboardFocus = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        QAbstractButton::focusInEvent(event);
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        m_keyboardFocus = true;
        update();
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

private:
    bool m_selected = false;
    bool m_keyboardFocus = false;
};

} // namespace onboardingview
