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

// The panel's light scheme (the Light theme, System on a light desktop): the greens above are
// too pale to read on a light background, so texts take these darker ones there. Chosen to keep
// 4.5:1 (green) and 3:1 (dim) also where the translucent panel lies over a black desktop.
inline const QColor lightSchemeGreen = rgb(0, 0.35, 0.16);
inline const QColor lightSchemeDim = rgb(0.22, 0.40, 0.30);

// cyberGreen as a text colour, and cyberDim as a caption colour, on the light or a dark scheme.
inline QColor greenText(bool light)
{
    return light ? lightSchemeGreen : cyberGreen;
}
inline QColor dimText(bool light)
{
    return light ? lightSchemeDim : cyberDim;
}
// Typed text and the secondary grey (placeholders, captions) on the light or a dark scheme.
inline QColor primaryText(bool light)
{
    return light ? QColor(0, 0, 0) : QColor(255, 255, 255);
}
inline QColor secondaryText(bool light)
{
    return light ? QColor(100, 100, 105) : QColor(152, 152, 157);
}

// The contrast ratio of two opaque colours (1 to 21), as readability guidelines define it.
double contrast(const QColor &a, const QColor &b);
} // namespace palette
