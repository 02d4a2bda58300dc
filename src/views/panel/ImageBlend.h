#pragma once

#include <QImage>
#include <QPoint>
#include <QtGlobal>

namespace imageblend {
// Draws count premultiplied pixels over as many others: source-over exactly as a painter
// composes it, without a painter (whose setup costs more than drawing a few small images).
void overRow(quint32 *to, const quint32 *from, int count);

// The part of a premultiplied image that is not fully transparent, with where it lay in it; the
// pixels it leaves out draw nothing.
struct Trimmed
{
    QImage image;
    QPoint offset;
};
Trimmed trimmed(const QImage &image);
} // namespace imageblend
