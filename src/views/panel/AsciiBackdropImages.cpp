// The backdrop's pictures: the art and its glow at the fitted size, the glitch sprites, and the
// art as shown with the glitched lines composed into it.
#include "views/panel/AsciiBackdrop.h"

#include "views/panel/ImageBlend.h"
#include "views/look/Palette.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

QImage blurred(const QImage &source, int radius)
{
    if (source.isNull())
        return source;
    // Down and up again with smoothing: a soft glow at a fraction of a real blur's cost.
    const int factor = std::max(2, radius);
    const QSize small(std::max(1, source.width() / factor), std::max(1, source.height() / factor));
    const QImage down = source.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QSize padded = source.size();
    return down.scaled(padded, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

QImage AsciiBackdrop::bandImage(const QString &line, int index, double width) const
{
    const double dpr = m_base.devicePixelRatioF();
    const QRect band = lineRect(index);
    const QImage single = renderLines({line}, width);
    QImage image = single.copy(QRect(QPoint(0, int(glowMargin * dpr)), QSize(single.width(), int(band.height() * dpr))));
    image.setDevicePixelRatio(dpr);
    return image;
}

namespace {
// The rows of the art, in logical pixels, that hold a pixel of it or of its lines' bands: the
// blur leaves most of the glow's margin clear, and a clear row is not drawn again when the glow
// moves.
QPair<int, int> drawnRows(const QImage &art, int linesTop, int linesBottom)
{
    int first = art.height();
    int last = -1;
    for (int y = 0; y < art.height(); ++y) {
        const auto *row = reinterpret_cast<const quint32 *>(art.constScanLine(y));
        if (std::any_of(row, row + art.width(), [](quint32 pixel) { return pixel >> 24; })) {
            first = std::min(first, y);
            last = y;
        }
    }
    const double dpr = art.devicePixelRatioF();
    if (last < 0)
        return {linesTop, linesBottom};
    return {std::min(linesTop, int(std::floor(first / dpr))), std::max(linesBottom, int(std::ceil((last + 1) / dpr)))};
}

} // namespace

// The art as it is shown: the base with each changed line's band drawn into it (the base with
// the changed cells cut out and their glyphs over it, or the line's own rendering). Composed
// once per change, a repaint then draws one image per rectangle, at the glow's opacity.
void AsciiBackdrop::composeShown()
{
    const double dpr = m_base.devicePixelRatioF();
    auto copyRows = [](QImage &to, const QImage &from, int fromRow, int toRow, int rows) {
        const qsizetype bytes = std::min(from.bytesPerLine(), to.bytesPerLine());
        for (int y = 0; y < rows; ++y)
            std::memcpy(to.scanLine(toRow + y), from.constScanLine(fromRow + y), size_t(bytes));
    };
    // The lines the last change drew go back to the base first.
    for (const auto &[top, rows] : std::as_const(m_shownRows))
        copyRows(m_shown, m_base, top, top, rows);
    m_shownRows.clear();
    if (m_strips.isEmpty())
        return;
    if (m_shown.size() != m_base.size() || m_shown.devicePixelRatioF() != dpr)
        m_shown = m_base.copy();

    const QPointF originF = artOrigin();
    const QPoint origin = originF.toPoint();
    const double cellsLeft = originF.x() + glowMargin;
    QList<int> positions;
    QList<QRect> runs;
    struct Placed
    {
        const QImage *image;
        QPoint at; // in the shown art
    };
    QVarLengthArray<Placed, 64> placed;
    // Neighbouring bands can share a row: it shows the line above, as each band is drawn below
    // the one before it.
    int drawnTo = 0;
    for (const Strip &strip : std::as_const(m_strips)) {
        const QRect band = lineRect(strip.line);
        const QRect inArt = band.translated(-origin);
        const int bandTop = int(std::lround(inArt.top() * dpr));
        const int top = std::max(bandTop, drawnTo);
        const int bottom = std::min(int(std::lround((inArt.bottom() + 1) * dpr)), m_shown.height());
        if (bottom <= top)
            continue;
        drawnTo = bottom;
        m_shownRows.append({top, bottom - top});
        if (!strip.image.isNull()) {
            copyRows(m_shown, strip.image, top - bandTop, top,
                     std::min(bottom - top, strip.image.height() - (top - bandTop)));
            continue;
        }
        // The changed cells, neighbouring ones as one run.
        positions.clear();
        for (const auto &cell : strip.cells)
            positions << cell.first;
        std::sort(positions.begin(), positions.end());
        runs.clear();
        for (qsizetype k = 0; k < positions.size();) {
            qsizetype end = k;
            while (end + 1 < positions.size() && positions[end + 1] <= positions[end] + 1)
                ++end;
            const int left = int(std::floor(cellsLeft + m_cellWidth * positions[k]));
            const int right = int(std::ceil(cellsLeft + m_cellWidth * (positions[end] + 1)));
            const QRect run(left - band.left(), 0, right - left, band.height());
            if (!runs.isEmpty() && runs.last().right() >= run.left() - 1)
                runs.last() = runs.last().united(run);
            else
                runs << run;
            k = end + 1;
        }
        // By hand, row by row through the band: a painter would cost more than all of its drawing,
        // and a row at a time stays in the cache while the glyphs over it are drawn.
        const int left = int(std::lround(inArt.left() * dpr));
        const double glyphTop = originF.y() + m_lineHeight * strip.line - band.top();
        const qsizetype known = m_sprites.size();
        auto place = [&] {
            placed.clear();
            for (const auto &cell : strip.cells) {
                // Placed where a painter would put it: to the nearest device pixel.
                const QPointF at = QPointF(originF.x() + m_cellWidth * cell.first - band.left(), glyphTop) * dpr;
                const imageblend::Trimmed &sprite = glyphSprite(cell.second);
                if (!sprite.image.isNull())
                    placed.append({&sprite.image, QPoint(left + int(std::floor(at.x() + 0.5)),
                                                         bandTop + int(std::floor(at.y() + 0.5))) +
                                                      sprite.offset});
            }
        };
        place();
        if (m_sprites.size() != known)
            place(); // a new glyph may have moved the others
        const int width = m_shown.width();
        uchar *bits = m_shown.bits();
        for (int y = top; y < bottom; ++y) {
            auto *row = reinterpret_cast<quint32 *>(bits + y * m_shown.bytesPerLine());
            for (const QRect &run : std::as_const(runs)) {
                const int from = std::max(left + int(std::lround(run.left() * dpr)), 0);
                const int to = std::min(left + int(std::lround((run.right() + 1) * dpr)), width);
                if (from < to)
                    std::fill(row + from, row + to, 0u);
            }
            for (const Placed &glyph : std::as_const(placed)) {
                const int glyphRow = y - glyph.at.y();
                if (glyphRow < 0 || glyphRow >= glyph.image->height())
                    continue;
                const int from = std::max(glyph.at.x(), 0);
                const int to = std::min(glyph.at.x() + glyph.image->width(), width);
                if (from < to)
                    imageblend::overRow(row + from,
                                        reinterpret_cast<const quint32 *>(glyph.image->constScanLine(glyphRow)) +
                                            (from - glyph.at.x()),
                                        to - from);
            }
        }
    }
}

double AsciiBackdrop::naturalPixels() const
{
    const int h = m_referenceHeight >= 0 ? m_referenceHeight : height();
    return std::max(double(h) / 200.0, 1.0);
}

double AsciiBackdrop::fontPixels() const
{
    return m_fitPixels >= 0 ? std::min(naturalPixels(), std::max(m_fitPixels, 1.0)) : naturalPixels();
}

// The largest size up to the natural one at which the whole art fits the bounds (in steps of a
// tenth of a pixel); 0 when it fits at no size from 1 pixel up, -1 without bounds.
double AsciiBackdrop::fittedPixels() const
{
    if (!m_fitWithin.isValid() || m_source.isEmpty())
        return -1;
    const QStringList lines = m_source.split(QLatin1Char('\n'));
    for (double px = naturalPixels(); px >= 1.0 - 1e-9; px -= 0.1) {
        const QFontMetricsF metrics(fontAt(px));
        double width = 0;
        for (const QString &line : lines)
            width = std::max(width, metrics.horizontalAdvance(line));
        if (width <= m_fitWithin.width() && metrics.height() * double(lines.size()) <= m_fitWithin.height())
            return px;
    }
    return 0;
}

QFont AsciiBackdrop::artFont() const
{
    return fontAt(fontPixels());
}

QFont AsciiBackdrop::fontAt(double pixels) const
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(pixels * 72.0 / std::max(1, logicalDpiY()));
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// The lines in green with both glows, composed into one image with a margin for the glow.
QImage AsciiBackdrop::renderLines(const QStringList &lines, double width) const
{
    const double dpr = devicePixelRatioF();
    const QSize size(int(std::ceil(width)) + 2 * glowMargin,
                     int(std::ceil(m_lineHeight * double(lines.size()))) + 2 * glowMargin);
    QImage text(size * dpr, QImage::Format_ARGB32_Premultiplied);
    text.setDevicePixelRatio(dpr);
    text.fill(Qt::transparent);
    QPainter p(&text);
    p.setFont(artFont());
    p.setPen(palette::cyberGreen);
    for (qsizetype i = 0; i < lines.size(); ++i)
        p.drawText(QPointF(glowMargin, glowMargin + m_ascent + m_lineHeight * double(i)), lines[i]);
    p.end();

    QImage composed(text.size(), QImage::Format_ARGB32_Premultiplied);
    composed.setDevicePixelRatio(dpr);
    composed.fill(Qt::transparent);
    QPainter c(&composed);
    const QRectF target(QPointF(0, 0), QSizeF(size));
    c.setOpacity(0.5);
    c.drawImage(target, blurred(text, int(11 * dpr)));
    c.setOpacity(0.9);
    c.drawImage(target, blurred(text, int(4 * dpr)));
    c.setOpacity(1.0);
    c.drawImage(target, text);
    c.end();
    return composed;
}

void AsciiBackdrop::rebuildImages()
{
    displayText(); // the strips go: keep what they showed
    m_imagesDirty = false;
    m_strips.clear();
    m_sprites.clear();
    m_sourceCells.clear();
    m_sourceLines.clear();
    m_shown = QImage();
    m_shownRows.clear();
    m_fontPixels = fontPixels();
    if (m_source.isEmpty() || artHidden()) {
        m_base = QImage();
    } else {
        const QFontMetricsF metrics(artFont());
        m_lineHeight = metrics.height();
        m_ascent = metrics.ascent();
        m_cellWidth = metrics.horizontalAdvance(QLatin1Char('M'));
        const QStringList lines = m_source.split(QLatin1Char('\n'));
        m_sourceLines = lines;
        double width = 0;
        for (const QString &line : lines) {
            const double advance = metrics.horizontalAdvance(line);
            width = std::max(width, advance);
            const QStringList cells = asciibackdrop::graphemes(line);
            // Most art is a grid of equal cells; a glitch then redraws single cells.
            CellLine grid;
            if (std::abs(advance - m_cellWidth * double(cells.size())) <= 0.5) {
                grid.count = cells.size();
                if (cells.size() != line.size())
                    grid.clusters = cells;
            }
            m_sourceCells << grid;
        }
        m_base = renderLines(lines, width);
        m_drawnRows = drawnRows(m_base, glowMargin, glowMargin + int(std::ceil(m_lineHeight * double(lines.size()))));
        rebuildStrips();
    }
    const int w = artWidth();
    if (w != m_lastArtWidth) {
        m_lastArtWidth = w;
        Q_EMIT artWidthChanged(w);
    }
}

const imageblend::Trimmed &AsciiBackdrop::glyphSprite(const QString &glyph)
{
    auto it = m_sprites.find(glyph);
    // Trimmed: most of a glyph's margin stays clear of its glow, and a glitch draws hundreds.
    if (it == m_sprites.end())
        it = m_sprites.insert(glyph, imageblend::trimmed(renderLines({glyph}, m_cellWidth)));
    return *it;
}

void AsciiBackdrop::rebuildStrips()
{
    m_strips.clear();
    if (m_base.isNull())
        return;
    if (m_display == m_source) {
        composeShown();
        return;
    }
    const QStringList source = m_source.split(QLatin1Char('\n'));
    const QStringList shown = m_display.split(QLatin1Char('\n'));
    const double dpr = m_base.devicePixelRatioF();
    const double width = double(m_base.width()) / dpr - 2 * glowMargin;
    for (qsizetype i = 0; i < std::min(source.size(), shown.size()); ++i) {
        if (shown[i] == source[i])
            continue;
        Strip strip{int(i), {}, {}, {}};
        const QStringList before = i < m_sourceCells.size() ? cellsOf(i) : QStringList();
        const QStringList after = before.isEmpty() ? QStringList() : asciibackdrop::graphemes(shown[i]);
        if (!before.isEmpty() && after.size() == before.size()) {
            for (qsizetype c = 0; c < after.size(); ++c) {
                if (after[c] != before[c])
                    strip.cells.append({int(c), after[c]});
            }
        } else {
            strip.image = bandImage(shown[i], int(i), width);
            strip.text = shown[i];
        }
        m_strips << strip;
    }
    composeShown();
}
