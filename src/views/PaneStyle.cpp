/*
 * Builds the CANCEL and SAVE buttons with their fonts, object names and style sheets; the caller
 * places them and connects their clicks.
 */
#include "views/PaneStyle.h"

#include "views/Palette.h"

#include <QPushButton>

namespace panestyle {

QPushButton *cancelButton(QWidget *parent)
{
    auto *button = new QPushButton(QStringLiteral("CANCEL"), parent);
    button->setObjectName(QStringLiteral("cancelButton"));
    button->setFont(mono(10, QFont::Bold));
    // css() turns the opacity into the rgba alpha: the enabled border is gray at 0.300, and the
    // disabled one drops to 0.090 while its text drops to 0.300.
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
    // Only the background fades when disabled, from full opacity to 0.3; the text stays black in
    // both states.
    button->setStyleSheet(QStringLiteral("QPushButton{color:black;background:%1;border:none;border-radius:3px;padding:5px 16px;}"
                                         "QPushButton:disabled{background:%2;}")
                              .arg(css(palette::cyberGreen), css(palette::cyberGreen, 0.3)));
    return button;
}

} // namespace panestyle
