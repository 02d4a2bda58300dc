#pragma once

#include <QColor>
#include <QFont>
#include <QFontDatabase>
#include <QString>

// Small look helpers shared by the settings panes.
namespace panestyle {
// The monospaced system font at a pixel size.
inline QFont mono(int px, QFont::Weight weight = QFont::Normal)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPixelSize(px);
    f.setWeight(weight);
    return f;
}

// A colour for style sheets, with an opacity.
inline QString css(const QColor &c, double opacity = 1.0)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(opacity, 'f', 3));
}

inline const QColor gray{128, 128, 128};
inline const QColor red{255, 59, 48};
} // namespace panestyle
