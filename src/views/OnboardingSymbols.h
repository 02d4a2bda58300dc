#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

// Drawn stand-ins for the named symbols the first-run wizard shows.
namespace onboardingsymbols {
// Paints the symbol into the square box in one colour; names this file does not draw go to the
// settings look's symbol set.
void paint(QPainter &painter, const QString &name, const QRectF &box, const QColor &color);
// Whether this file draws the name itself.
bool drawsHere(const QString &name);
} // namespace onboardingsymbols
