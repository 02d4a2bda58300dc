#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>
#include <QStringList>

// The app's symbols ("mic.fill", "chevron.up.2", ...): one-colour drawings shipped in the
// resources, so they look the same on every desktop and icon theme. Every view that shows a
// symbol goes through here.
namespace symbols {

// Whether a drawing ships for the name.
bool has(const QString &name);
// Every name that has a drawing.
QStringList names();

// The symbol drawn into a square of pixelSize × dpr device pixels in color. An unknown name
// draws a question mark in a circle (and says so once on the log), never a letter of the name.
QImage render(const QString &name, int pixelSize, const QColor &color, qreal dpr = 1.0);

// An icon that draws the symbol crisply at whatever size and pixel ratio it is asked for. The
// disabled mode is the same drawing at 40 % opacity unless sameWhenDisabled is set.
QIcon icon(const QString &name, int pixelSize, const QColor &color, bool sameWhenDisabled = false);

} // namespace symbols
