#include "views/panel/AsciiBackdrop.h"

#include "views/panel/ImageBlend.h"
#include "views/look/Palette.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <cstring>

static void initAsciiResources()
{
    // The resource file lives in a static library: make sure the linker keeps it.
    Q_INIT_RESOURCE(zoq_resources);
}

namespace {

std::optional<QString> readUtf8(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QStringList graphemes(const QString &line)
{
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        out << line.mid(start, end - start);
        start = end;
    }
    return out;
}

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

AsciiBackdrop::Style AsciiBackdrop::styleFor(Mode mode)
{
    if (mode == Mode::backdrop)
        return {300, 6, 14, 20, 60};
    return {120, 3, 7, 10, 30};
}

AsciiBackdrop::AsciiBackdrop(Mode mode, QWidget *parent) : QWidget(parent), m_mode(mode), m_style(styleFor(mode))
{
    initAsciiResources();
    if (mode == Mode::backdrop)
        setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    // The glow keeps its 50 ms steps, but the timer wakes only for a step that gets drawn.
    m_glowTimer = new QTimer(this);
    m_glowTimer->setTimerType(Qt::PreciseTimer);
    m_glowTimer->setSingleShot(true);
    connect(m_glowTimer, &QTimer::timeout, this, &AsciiBackdrop::glowStep);
    m_glitchTimer = new QTimer(this);
    m_glitchTimer->setTimerType(Qt::PreciseTimer);
    m_glitchTimer->setInterval(m_style.glitchIntervalMs);
    connect(m_glitchTimer, &QTimer::timeout, this, qOverload<>(&AsciiBackdrop::glitchStep));
    // One timer for every restore: a timer object per tick would be made and registered anew.
    m_restoreTimer = new QTimer(this);
    m_restoreTimer->setTimerType(Qt::PreciseTimer);
    m_restoreTimer->setSingleShot(true);
    connect(m_restoreTimer, &QTimer::timeout, this, [this] {
        m_restorePending = false;
        setDisplay(m_source);
    });
}

const QStringList &AsciiBackdrop::glitchChars()
{
    static const QStringList chars = [] {
        QStringList list;
        for (QChar c : QStringLiteral("@#$%&*!?/\\|=-+~^<>{}[]01"))
            list << QString(c);
        return list;
    }();
    return chars;
}

std::optional<QString> AsciiBackdrop::loadArtFrom(const QString &resource, const QString &startFolder)
{
    std::optional<QString> text = readUtf8(resource);
    if (!text) {
        QDir dir(startFolder);
        for (int i = 0; i < 8 && !text; ++i) {
            text = readUtf8(dir.filePath(QStringLiteral("src/resources/ZOQAscii.txt")));
            if (!text && !dir.cdUp())
                break;
        }
    }
    if (!text)
        return std::nullopt;
    return trimArt(*text);
}

std::optional<QString> AsciiBackdrop::loadArt()
{
    return loadArtFrom(QStringLiteral(":/ZOQAscii.txt"), QCoreApplication::applicationDirPath());
}

QString AsciiBackdrop::trimArt(const QString &text)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    const auto keep = qsizetype(std::floor(double(lines.size()) * 0.6));
    return lines.mid(0, keep).join(QLatin1Char('\n'));
}

double AsciiBackdrop::glowAt(double seconds)
{
    // The clock's seconds are large: folded into one period first (exactly, by fmod), the sine
    // takes its fast path instead of a long argument reduction on every call.
    constexpr double rate = 1.208;
    constexpr double period = 2 * M_PI / rate;
    return 0.89 + 0.11 * std::sin(rate * std::fmod(seconds, period));
}

// The glitch's draws over lines whose characters are in cells (a line with no cells yet is split
// when first drawn). Gives the lines it changed.
static QList<qsizetype> scramble(QList<QStringList> &cells, const QStringList &lines, const AsciiBackdrop::Style &style,
                                 QRandomGenerator &random)
{
    QList<qsizetype> changed;
    const int picks = int(random.bounded(style.linesMin, style.linesMax + 1));
    const QStringList &glyphs = AsciiBackdrop::glitchChars();
    for (int n = 0; n < picks; ++n) {
        const auto index = qsizetype(random.bounded(quint32(lines.size())));
        QStringList &chars = cells[index];
        if (chars.isEmpty())
            chars = graphemes(lines[index]);
        if (chars.isEmpty())
            continue;
        const int drawn = int(random.bounded(style.replacementsMin, style.replacementsMax + 1));
        const qsizetype count = std::min<qsizetype>(drawn, chars.size());
        for (qsizetype r = 0; r < count; ++r) {
            const auto pos = qsizetype(random.bounded(quint32(chars.size())));
            chars[pos] = glyphs[qsizetype(random.bounded(quint32(glyphs.size())))];
        }
        if (!changed.contains(index))
            changed << index;
    }
    return changed;
}

QString AsciiBackdrop::glitch(const QString &source, const Style &style, QRandomGenerator &random)
{
    if (source.isEmpty())
        return source;
    QStringList lines = source.split(QLatin1Char('\n'));
    QList<QStringList> cells(lines.size());
    for (const qsizetype index : scramble(cells, lines, style, random))
        lines[index] = cells[index].join(QString());
    return lines.join(QLatin1Char('\n'));
}

// A glitch tick on the prepared art: the same draws as glitch(), kept as glyph indices per cell of
// the drawn lines, so that a tick copies no line and joins no text; the strips to paint come
// straight from the draws.
void AsciiBackdrop::applyGlitch(QRandomGenerator &random)
{
    const QStringList &glyphs = glitchChars();
    struct Drawn
    {
        qsizetype line;
        QList<qint8> glyphAt; // per cell, -1 where the art's own character stays
        QStringList chars;    // a line outside the grid, as characters
    };
    QVarLengthArray<Drawn, 16> drawn;
    const auto lineCount = quint32(m_sourceLines.size());
    const int picks = int(random.bounded(m_style.linesMin, m_style.linesMax + 1));
    for (int n = 0; n < picks; ++n) {
        const auto index = qsizetype(random.bounded(lineCount));
        auto it = std::find_if(drawn.begin(), drawn.end(), [index](const Drawn &d) { return d.line == index; });
        if (it == drawn.end()) {
            const qsizetype cells = m_sourceCells[index].count;
            Drawn d{index, {}, {}};
            if (cells > 0)
                d.glyphAt.fill(-1, cells);
            else
                d.chars = graphemes(m_sourceLines[index]);
            drawn.append(std::move(d));
            it = drawn.end() - 1;
        }
        const qsizetype size = it->chars.isEmpty() ? it->glyphAt.size() : it->chars.size();
        if (size == 0)
            continue;
        const int replacements = int(random.bounded(m_style.replacementsMin, m_style.replacementsMax + 1));
        const qsizetype count = std::min<qsizetype>(replacements, size);
        for (qsizetype r = 0; r < count; ++r) {
            const auto pos = qsizetype(random.bounded(quint32(size)));
            const auto glyph = qint8(random.bounded(quint32(glyphs.size())));
            if (it->chars.isEmpty())
                it->glyphAt[pos] = glyph;
            else
                it->chars[pos] = glyphs[glyph];
        }
    }

    const QList<Strip> before = m_strips;
    m_strips.clear();
    const double dpr = m_base.devicePixelRatioF();
    const double width = double(m_base.width()) / dpr - 2 * glowMargin;
    for (const Drawn &d : drawn) {
        Strip strip{int(d.line), {}, {}, {}};
        if (d.chars.isEmpty()) {
            for (qsizetype c = 0; c < d.glyphAt.size(); ++c) {
                if (d.glyphAt[c] >= 0 && QStringView(glyphs[d.glyphAt[c]]) != cellAt(d.line, c))
                    strip.cells.append({int(c), glyphs[d.glyphAt[c]]});
            }
            if (strip.cells.isEmpty())
                continue;
        } else {
            const QString line = d.chars.join(QString());
            if (line == m_sourceLines[d.line])
                continue;
            strip.image = bandImage(line, int(d.line), width);
            strip.text = line;
        }
        m_strips << strip;
    }
    std::sort(m_strips.begin(), m_strips.end(), [](const Strip &a, const Strip &b) { return a.line < b.line; });
    // The text is put together only when something reads it.
    m_display.clear();
    m_displayStale = !m_strips.isEmpty();
    if (!m_displayStale)
        m_display = m_source;
    composeShown();
    updateLines(before);
}

QString AsciiBackdrop::displayText() const
{
    if (m_displayStale) {
        QStringList lines = m_sourceLines;
        for (const Strip &strip : m_strips) {
            if (!strip.image.isNull()) {
                lines[strip.line] = strip.text;
                continue;
            }
            QStringList chars = cellsOf(strip.line);
            for (const auto &cell : strip.cells)
                chars[cell.first] = cell.second;
            lines[strip.line] = chars.join(QString());
        }
        m_display = lines.join(QLatin1Char('\n'));
        m_displayStale = false;
    }
    return m_display;
}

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

void AsciiBackdrop::load()
{
    if (m_mode == Mode::backdrop) {
        if (!m_source.isEmpty())
            return;
        if (const auto art = loadArt()) {
            m_source = *art;
            m_imagesDirty = true;
            setDisplay(m_source);
        }
        return;
    }
    const QString art = loadArt().value_or(QString());
    if (art != m_source) {
        m_source = art;
        m_fitPixels = fittedPixels();
        m_imagesDirty = true;
    }
    setDisplay(m_source);
    if (m_imagesDirty) {
        rebuildImages();
        updateGeometry();
        update();
    }
}

void AsciiBackdrop::glowStep()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    m_glow = glowAt(double(now) / 1000.0);
    // Only a change the eye can see is drawn, and only where the art is. Partial repaints in
    // between keep the opacity the whole art was last drawn with. A glitch or restore due
    // within one step draws it along with its lines: one repaint instead of two.
    if (std::abs(m_glow * 0.82 - m_paintedOpacity) >= glowRepaintStep && hasDisplay()) {
        // Behind the conversation a repaint of the art also draws every row over it, and the
        // glitch repaints its lines at least every 0.3 s: the glow rides along with those.
        if (!m_base.isNull() && glowRidesAlong())
            return; // no timer either: the glitch's repaints take the glow from the clock
        if (!m_base.isNull() && nextLinesPaintWithin(glowIntervalMs)) {
            if (isVisible())
                m_glowTimer->start(glowIntervalMs);
            return;
        }
        m_paintedOpacity = m_glow * 0.82;
        if (m_base.isNull())
            update();
        else
            repaint(artRect());
    }
    if (isVisible())
        m_glowTimer->start(nextGlowDelay(now));
}

bool AsciiBackdrop::glowRidesAlong() const
{
    return m_mode == Mode::backdrop && m_glitchTimer->isActive() && m_paintedOpacity >= 0;
}

bool AsciiBackdrop::nextLinesPaintWithin(int ms) const
{
    if (m_restorePending && m_restoreAt.remainingTime() <= ms)
        return true;
    return m_glitchTimer->isActive() && m_glitchTimer->remainingTime() <= ms;
}

QRect AsciiBackdrop::artRect() const
{
    const QRect art = QRectF(artOrigin(), QSizeF(m_base.size()) / m_base.devicePixelRatioF()).toAlignedRect();
    return QRect(art.left(), art.top() + m_drawnRows.first, art.width(), m_drawnRows.second - m_drawnRows.first) &
           rect();
}

// A repaint of lines takes the glow along once it has gone a step, so that most glow steps need
// no repaint of their own (and most line repaints stay a few bands).
bool AsciiBackdrop::carryGlow()
{
    if (m_base.isNull() || !isVisible() || m_paintedOpacity < 0)
        return false;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    const double glow = glowAt(double(now) / 1000.0);
    if (std::abs(glow * 0.82 - m_paintedOpacity) < glowRepaintStep)
        return false;
    m_glow = glow;
    m_paintedOpacity = glow * 0.82;
    if (m_glowTimer->isActive())
        m_glowTimer->start(nextGlowDelay(now));
    return true;
}

// Milliseconds to the next 50 ms step whose glow differs visibly from what was drawn.
int AsciiBackdrop::nextGlowDelay(qint64 now) const
{
    const double drawn = m_paintedOpacity < 0 ? m_glow * 0.82 : m_paintedOpacity;
    for (int k = 1; k < 100; ++k) {
        const qint64 at = now + qint64(k) * glowIntervalMs;
        if (std::abs(glowAt(double(at) / 1000.0) * 0.82 - drawn) >= glowRepaintStep)
            return k * glowIntervalMs;
    }
    return 100 * glowIntervalMs;
}

void AsciiBackdrop::glitchStep()
{
    glitchStep(*QRandomGenerator::global());
}

void AsciiBackdrop::glitchStep(QRandomGenerator &random)
{
    if (!m_source.isEmpty() && !artHidden()) {
        if (m_imagesDirty || m_base.isNull())
            setDisplay(glitch(m_source, m_style, random));
        else
            applyGlitch(random);
    }
    // The restore is scheduled on every tick, also without art.
    const int delay = int(random.bounded(30, 61));
    m_restorePending = true;
    m_restoreAt = QDeadlineTimer(delay, Qt::PreciseTimer);
    m_restoreTimer->start(delay);
}

void AsciiBackdrop::setDisplay(const QString &text)
{
    if (m_displayStale && text == m_source && !m_imagesDirty && !m_base.isNull()) {
        // The restore: the art's own lines again where the strips were.
        m_display = m_source;
        m_displayStale = false;
        const QList<Strip> before = std::exchange(m_strips, {});
        composeShown();
        updateLines(before);
        return;
    }
    if (text == displayText())
        return;
    m_display = text;
    if (m_imagesDirty || m_base.isNull()) {
        update();
        return;
    }
    const QList<Strip> before = m_strips;
    rebuildStrips();
    updateLines(before);
}

void AsciiBackdrop::setReferenceHeight(int height, QSize fitWithin)
{
    if (height == m_referenceHeight && fitWithin == m_fitWithin)
        return;
    m_referenceHeight = height;
    m_fitWithin = fitWithin;
    m_fitPixels = fittedPixels();
    if (std::abs(fontPixels() - m_fontPixels) < 1e-9 && !(m_base.isNull() && !m_source.isEmpty()))
        return;
    m_imagesDirty = true;
    if (m_mode == Mode::logo)
        rebuildImages();
    updateGeometry();
    update();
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
            const QStringList cells = graphemes(line);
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
        const QStringList after = before.isEmpty() ? QStringList() : graphemes(shown[i]);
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

QStringView AsciiBackdrop::cellAt(qsizetype line, qsizetype cell) const
{
    const CellLine &grid = m_sourceCells[line];
    return grid.clusters.isEmpty() ? QStringView(m_sourceLines[line]).mid(cell, 1) : QStringView(grid.clusters[cell]);
}

QStringList AsciiBackdrop::cellsOf(qsizetype line) const
{
    const CellLine &grid = m_sourceCells[line];
    if (grid.count == 0 || !grid.clusters.isEmpty())
        return grid.clusters;
    QStringList chars;
    chars.reserve(grid.count);
    for (const QChar c : m_sourceLines[line])
        chars << QString(c);
    return chars;
}

QPointF AsciiBackdrop::artOrigin() const
{
    if (m_base.isNull())
        return {};
    const QSizeF size = QSizeF(m_base.size()) / m_base.devicePixelRatioF();
    if (m_mode == Mode::backdrop)
        return QPointF(std::round((width() - size.width()) / 2.0), std::round((height() - size.height()) / 2.0));
    return QPointF(std::round((width() - size.width()) / 2.0), height() - size.height() + glowMargin);
}

// A line's band in widget coordinates.
QRect AsciiBackdrop::lineRect(int line) const
{
    const int top = int(std::floor(m_lineHeight * line));
    const int bottom = int(std::ceil(m_lineHeight * (line + 1)));
    const QSizeF size = QSizeF(m_base.size()) / m_base.devicePixelRatioF();
    const QPoint origin = artOrigin().toPoint();
    return QRect(origin.x(), origin.y() + glowMargin + top, int(size.width()), bottom - top);
}

// Drawn at once, from the timer that changed them: an update would post a request and wake the
// event loop a second time for it, several times a second for as long as the art is shown.
void AsciiBackdrop::updateLines(const QList<Strip> &before)
{
    if (carryGlow()) {
        repaint(artRect());
        return;
    }
    QRegion dirty;
    for (const Strip &strip : before)
        dirty += lineRect(strip.line);
    for (const Strip &strip : std::as_const(m_strips))
        dirty += lineRect(strip.line);
    if (dirty.isEmpty())
        return;
    // Band by band: the lines a glitch picks lie all over the art, and a rectangle round them
    // would draw most of it.
    repaint(dirty & rect());
}

QRect AsciiBackdrop::textRect() const
{
    if (m_base.isNull())
        return {};
    const QSize size = (QSizeF(m_base.size()) / m_base.devicePixelRatioF()).toSize() - QSize(2 * glowMargin, 2 * glowMargin);
    return QRect(artOrigin().toPoint() + QPoint(glowMargin, glowMargin), size);
}

int AsciiBackdrop::artWidth() const
{
    return m_base.isNull() ? 0 : int(std::lround(m_base.width() / m_base.devicePixelRatioF())) - 2 * glowMargin;
}

QSize AsciiBackdrop::sizeHint() const
{
    if (m_mode == Mode::backdrop)
        return QWidget::sizeHint();
    if (m_base.isNull())
        return QSize(0, 0);
    return (QSizeF(m_base.size()) / m_base.devicePixelRatioF()).toSize() - QSize(2 * glowMargin, 2 * glowMargin);
}

void AsciiBackdrop::setUnderlay(std::function<void(QPainter &, const QRegion &)> paint)
{
    m_underlay = std::move(paint);
    setAttribute(Qt::WA_OpaquePaintEvent, bool(m_underlay));
    update();
}

void AsciiBackdrop::paintEvent(QPaintEvent *event)
{
    // One painter for the underlay and the art: each begin sets up the clip of the whole
    // repaint again, and a glitch's repaint is a few dozen small rectangles.
    QPainter p(this);
    if (m_underlay)
        m_underlay(p, event->region());
    if (!hasDisplay())
        return;
    if (m_imagesDirty || std::abs(fontPixels() - m_fontPixels) > 1e-9 ||
        !qFuzzyCompare(m_base.devicePixelRatioF(), devicePixelRatioF()))
        rebuildImages();
    if (m_base.isNull())
        return;
    const QRegion exposed = event->region() & rect();
    if (m_paintedOpacity < 0)
        m_paintedOpacity = m_glow * 0.82;
    p.setOpacity(m_paintedOpacity);
    // Rect by rect: a small copy each, where one clipped draw of the whole art would walk every
    // row of it (and hand them to Qt's worker threads).
    const QImage &art = m_shownRows.isEmpty() ? m_base : m_shown;
    const QPoint at = artOrigin().toPoint();
    const double dpr = art.devicePixelRatioF();
    for (const QRect &r : exposed) {
        const QRect from = r.translated(-at);
        p.drawImage(r, art, QRectF(QPointF(from.topLeft()) * dpr, QSizeF(from.size()) * dpr));
    }
}

void AsciiBackdrop::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    load();
    m_glowTimer->start(glowIntervalMs);
    m_glitchTimer->start();
}

void AsciiBackdrop::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_glowTimer->stop();
    m_glitchTimer->stop();
}

void AsciiBackdrop::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Only the backdrop follows its own height; the glitch bands move with the art.
    if (m_referenceHeight < 0 && std::abs(fontPixels() - m_fontPixels) > 1e-9)
        m_imagesDirty = true;
    update();
}
