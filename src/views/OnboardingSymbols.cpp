/*
 * Draws a fixed set of named one-colour icons as vector paths and hands other names on to the
 * settings look. A request looks the name up in a table that pairs it with a drawing function;
 * that function builds one path in a square of side s at the origin, and the painter is moved,
 * coloured and restored around it. All coordinates are fractions of s, so an icon scales to any
 * size. Details inside a filled shape are cut out rather than painted over, so the background
 * shows through them.
 */
#include "views/OnboardingSymbols.h"

#include "views/SettingsLook.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <cmath>

namespace onboardingsymbols {

namespace {

// A stroke of the given width along a path, as an area that can be cut out of a filled shape.
QPainterPath stroke(const QPainterPath &path, qreal width)
{
    // Round caps reach half the width past each end of the line: a band 0.1 wide ends 0.05 beyond
    // the last point.
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path);
}

QPainterPath circle(qreal cx, qreal cy, qreal r)
{
    QPainterPath path;
    path.addEllipse(QPointF(cx, cy), r, r);
    return path;
}

QPainterPath roundedRect(qreal x, qreal y, qreal w, qreal h, qreal r)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, w, h), r, r);
    return path;
}

// A head and shoulders, standing on the baseline y + h.
QPainterPath person(qreal cx, qreal top, qreal h)
{
    // The head fills the top 0.44 of the height. The shoulder curve has its control points at half
    // height, so its top lies at 0.25 * 1 + 0.75 * 0.5 = 0.625 of the height, which leaves a gap
    // under the head.
    QPainterPath path = circle(cx, top + h * 0.22, h * 0.22);
    QPainterPath body;
    const qreal w = h * 0.78;
    body.moveTo(cx - w / 2, top + h);
    body.cubicTo(cx - w / 2, top + h * 0.5, cx + w / 2, top + h * 0.5, cx + w / 2, top + h);
    body.closeSubpath();
    return path.united(body);
}

// Each drawing fills or strokes paths in a square of side s at the origin.
using Drawing = void (*)(QPainter &, qreal s);

void checkmarkCircleFill(QPainter &p, qreal s)
{
    QPainterPath check;
    check.moveTo(s * 0.30, s * 0.52);
    check.lineTo(s * 0.44, s * 0.66);
    check.lineTo(s * 0.71, s * 0.37);
    p.drawPath(circle(s / 2, s / 2, s * 0.46).subtracted(stroke(check, s * 0.1)));
}

void personCircleFill(QPainter &p, qreal s)
{
    const QPainterPath disc = circle(s / 2, s / 2, s * 0.46);
    // Clipping to a circle of radius 0.40 keeps a rim at least 0.06 wide inside the 0.46 disc;
    // only the lower corners of the body, about 0.401 from the centre, are trimmed.
    QPainterPath figure = person(s / 2, s * 0.2, s * 0.62).intersected(circle(s / 2, s / 2, s * 0.40));
    p.drawPath(disc.subtracted(figure));
}

void plusCircleFill(QPainter &p, qreal s)
{
    QPainterPath plus;
    plus.moveTo(s * 0.5, s * 0.28);
    plus.lineTo(s * 0.5, s * 0.72);
    plus.moveTo(s * 0.28, s * 0.5);
    plus.lineTo(s * 0.72, s * 0.5);
    p.drawPath(circle(s / 2, s / 2, s * 0.46).subtracted(stroke(plus, s * 0.1)));
}

void envelopeFill(QPainter &p, qreal s)
{
    const QPainterPath body = roundedRect(s * 0.06, s * 0.2, s * 0.88, s * 0.6, s * 0.08);
    QPainterPath flap;
    flap.moveTo(s * 0.12, s * 0.28);
    flap.lineTo(s * 0.5, s * 0.56);
    flap.lineTo(s * 0.88, s * 0.28);
    p.drawPath(body.subtracted(stroke(flap, s * 0.07)));
}

void calendar(QPainter &p, qreal s)
{
    const qreal w = s * 0.08;
    QPainterPath frame = roundedRect(s * 0.1, s * 0.16, s * 0.8, s * 0.74, s * 0.1);
    // The inner cut starts 0.18 below the frame's top but only 0.08 in from the other sides, which
    // leaves the thick header band.
    QPainterPath inner = roundedRect(s * 0.1 + w, s * 0.34, s * 0.8 - 2 * w, s * 0.56 - w, s * 0.04);
    QPainterPath shape = frame.subtracted(inner);
    QPainterPath rings;
    rings.moveTo(s * 0.32, s * 0.08);
    rings.lineTo(s * 0.32, s * 0.22);
    rings.moveTo(s * 0.68, s * 0.08);
    rings.lineTo(s * 0.68, s * 0.22);
    shape = shape.united(stroke(rings, w));
    for (int row = 0; row < 2; ++row) {
        // The day cells lie wholly inside the cut-out, from 0.26 to 0.72 across and 0.46 to 0.72
        // down, so they can be added as plain rectangles without a union.
        for (int col = 0; col < 3; ++col)
            shape.addRect(QRectF(s * (0.26 + col * 0.18), s * (0.46 + row * 0.17), s * 0.1, s * 0.09));
    }
    p.drawPath(shape);
}

void bubbleLeftFill(QPainter &p, qreal s)
{
    QPainterPath bubble = roundedRect(s * 0.06, s * 0.12, s * 0.88, s * 0.62, s * 0.26);
    QPainterPath tail;
    tail.moveTo(s * 0.18, s * 0.6);
    tail.lineTo(s * 0.12, s * 0.92);
    tail.lineTo(s * 0.42, s * 0.7);
    tail.closeSubpath();
    p.drawPath(bubble.united(tail));
}

void docTextFill(QPainter &p, qreal s)
{
    QPainterPath page;
    page.moveTo(s * 0.18, s * 0.04);
    page.lineTo(s * 0.6, s * 0.04);
    page.lineTo(s * 0.84, s * 0.28);
    page.lineTo(s * 0.84, s * 0.96);
    page.lineTo(s * 0.18, s * 0.96);
    page.closeSubpath();
    QPainterPath cuts;
    cuts.moveTo(s * 0.58, s * 0.06);
    cuts.lineTo(s * 0.58, s * 0.3);
    cuts.lineTo(s * 0.82, s * 0.3);
    for (qreal y : {0.48, 0.62, 0.76}) {
        cuts.moveTo(s * 0.32, s * y);
        cuts.lineTo(s * 0.7, s * y);
    }
    p.drawPath(page.subtracted(stroke(cuts, s * 0.07)));
}

void cartFill(QPainter &p, qreal s)
{
    QPainterPath basket;
    basket.moveTo(s * 0.24, s * 0.26);
    basket.lineTo(s * 0.92, s * 0.26);
    basket.lineTo(s * 0.82, s * 0.6);
    basket.lineTo(s * 0.32, s * 0.6);
    basket.closeSubpath();
    QPainterPath handle;
    handle.moveTo(s * 0.04, s * 0.12);
    handle.lineTo(s * 0.18, s * 0.12);
    handle.lineTo(s * 0.32, s * 0.6);
    handle.lineTo(s * 0.3, s * 0.72);
    handle.lineTo(s * 0.84, s * 0.72);
    QPainterPath shape = basket.united(stroke(handle, s * 0.08));
    // The wheels start at 0.78, while the lower bar with half its stroke ends at 0.76, so a thin
    // gap stays between them.
    shape = shape.united(circle(s * 0.36, s * 0.86, s * 0.08)).united(circle(s * 0.78, s * 0.86, s * 0.08));
    p.drawPath(shape);
}

void person2Fill(QPainter &p, qreal s)
{
    const QPainterPath front = person(s * 0.38, s * 0.2, s * 0.7);
    const QPainterPath back = person(s * 0.68, s * 0.14, s * 0.62);
    // A thin gap keeps the front figure apart from the one behind it.
    const QPainterPath gap = stroke(front, s * 0.08);
    // The band reaches 0.04 out from the front figure's edge; taking it from the back figure opens
    // the gap, and the front figure is then added back whole.
    p.drawPath(back.subtracted(gap).subtracted(front).united(front));
}

void arrowUpRightSquare(QPainter &p, qreal s)
{
    const qreal w = s * 0.08;
    QPainterPath outline = roundedRect(s * 0.08, s * 0.08, s * 0.84, s * 0.84, s * 0.18);
    QPainterPath shape =
        outline.subtracted(roundedRect(s * 0.08 + w, s * 0.08 + w, s * 0.84 - 2 * w, s * 0.84 - 2 * w, s * 0.12));
    QPainterPath arrow;
    arrow.moveTo(s * 0.34, s * 0.66);
    arrow.lineTo(s * 0.66, s * 0.34);
    arrow.moveTo(s * 0.42, s * 0.34);
    arrow.lineTo(s * 0.66, s * 0.34);
    arrow.lineTo(s * 0.66, s * 0.58);
    p.drawPath(shape.united(stroke(arrow, w)));
}

void micFill(QPainter &p, qreal s)
{
    QPainterPath shape = roundedRect(s * 0.34, s * 0.04, s * 0.32, s * 0.56, s * 0.16);
    QPainterPath stand;
    stand.moveTo(s * 0.2, s * 0.42);
    stand.cubicTo(s * 0.2, s * 0.86, s * 0.8, s * 0.86, s * 0.8, s * 0.42);
    // The stem starts where the curve is lowest: 0.25 * 0.42 + 0.75 * 0.86 = 0.75.
    stand.moveTo(s * 0.5, s * 0.75);
    stand.lineTo(s * 0.5, s * 0.92);
    stand.moveTo(s * 0.34, s * 0.94);
    stand.lineTo(s * 0.66, s * 0.94);
    p.drawPath(shape.united(stroke(stand, s * 0.08)));
}

void eyeFill(QPainter &p, qreal s)
{
    QPainterPath almond;
    almond.moveTo(s * 0.02, s * 0.5);
    almond.cubicTo(s * 0.25, s * 0.12, s * 0.75, s * 0.12, s * 0.98, s * 0.5);
    almond.cubicTo(s * 0.75, s * 0.88, s * 0.25, s * 0.88, s * 0.02, s * 0.5);
    almond.closeSubpath();
    // Only the ring between the radii 0.13 and 0.22 is cut, so the pupil stays filled. The lid
    // curve reaches 0.285 above the centre, which keeps the ring inside the almond.
    const QPainterPath ring = circle(s / 2, s / 2, s * 0.22).subtracted(circle(s / 2, s / 2, s * 0.13));
    p.drawPath(almond.subtracted(ring));
}

void photoOnRectangle(QPainter &p, qreal s)
{
    const qreal w = s * 0.07;
    const QPainterPath frontOuter = roundedRect(s * 0.04, s * 0.26, s * 0.72, s * 0.6, s * 0.08);
    const QPainterPath frontInner =
        roundedRect(s * 0.04 + w, s * 0.26 + w, s * 0.72 - 2 * w, s * 0.6 - 2 * w, s * 0.04);
    QPainterPath back;
    back.moveTo(s * 0.2, s * 0.14);
    back.lineTo(s * 0.92, s * 0.14);
    back.lineTo(s * 0.92, s * 0.7);
    QPainterPath shape = frontOuter.subtracted(frontInner).united(stroke(back, w));
    QPainterPath hills;
    hills.moveTo(s * 0.04 + w, s * 0.86 - w);
    hills.lineTo(s * 0.3, s * 0.56);
    hills.lineTo(s * 0.46, s * 0.72);
    hills.lineTo(s * 0.56, s * 0.62);
    hills.lineTo(s * 0.76 - w, s * 0.86 - w);
    hills.closeSubpath();
    shape = shape.united(hills).united(circle(s * 0.56, s * 0.44, s * 0.06));
    p.drawPath(shape);
}

struct Entry
{
    const char *name;
    Drawing draw;
};

// A new symbol needs its drawing function above and a row here; names are compared whole, and case
// counts.
const Entry drawings[] = {
    {"checkmark.circle.fill", checkmarkCircleFill},
    {"person.circle.fill", personCircleFill},
    {"plus.circle.fill", plusCircleFill},
    {"envelope.fill", envelopeFill},
    {"calendar", calendar},
    {"bubble.left.fill", bubbleLeftFill},
    {"doc.text.fill", docTextFill},
    {"cart.fill", cartFill},
    {"person.2.fill", person2Fill},
    {"arrow.up.right.square", arrowUpRightSquare},
    {"mic.fill", micFill},
    {"eye.fill", eyeFill},
    {"photo.on.rectangle", photoOnRectangle},
};

Drawing find(const QString &name)
{
    for (const Entry &entry : drawings) {
        if (name == QLatin1String(entry.name))
            return entry.draw;
    }
    return nullptr;
}

} // namespace

bool drawsHere(const QString &name)
{
    return find(name) != nullptr;
}

void paint(QPainter &painter, const QString &name, const QRectF &box, const QColor &color)
{
    const Drawing draw = find(name);
    if (!draw) {
        // The fallback takes a whole pixel size: 12.6 becomes 13, and a box narrower than half a
        // pixel still gives 1.
        const int side = qMax(1, int(std::lround(box.width())));
        settingslook::symbol(name, side, color).paint(&painter, box.toAlignedRect());
        return;
    }
    // The caller's painter gets its pen, brush, hints and origin back at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // Only the width sets the size, so a box that is not square gets a square icon at its top
    // left.
    draw(painter, box.width());
    painter.restore();
}

} // namespace onboardingsymbols
