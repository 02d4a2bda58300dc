#pragma once

#include <QImage>
#include <QPoint>

namespace imageblend {
// Draws a premultiplied image over another at a pixel position, cut to the target's bounds:
// source-over exactly as a painter composes it, without a painter (whose setup costs more than
// drawing a few small images).
void over(QImage &target, const QImage &source, QPoint at);

// The part of a premultiplied image that is not fully transparent, with where it lay in it; the
// pixels it leaves out draw nothing.
struct Trimmed
{
    QImage image;
    QPoint offset;
};
Trimmed trimmed(const QImage &image);
} // namespace imageblend
