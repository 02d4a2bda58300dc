#pragma once

#include <QColor>

// The one palette of the app's views (sRGB, opacity 1).
namespace palette {
inline QColor rgb(double r, double g, double b)
{
    return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), 1.0f);
}
inline const QColor cyberGreen = rgb(0, 0.9, 0.4);
inline const QColor cyberCyan = rgb(0, 0.85, 0.85);
inline const QColor cyberPurple = rgb(0.6, 0.2, 0.9);
inline const QColor cyberDim = rgb(0.25, 0.55, 0.4);
inline const QColor pureBlack = rgb(0.02, 0.02, 0.02);
inline const QColor darkBg = rgb(0.06, 0.06, 0.08);
inline const QColor sidebarBg = rgb(0.04, 0.04, 0.06);
} // namespace palette
