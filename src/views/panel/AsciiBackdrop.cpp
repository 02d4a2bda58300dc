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

} // namespace

QStringList asciibackdrop::graphemes(const QString &line)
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
            chars = asciibackdrop::graphemes(lines[index]);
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
                d.chars = asciibackdrop::graphemes(m_sourceLines[index]);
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
