/*
 * Paints ASCII art with a glow from cached images and animates it with two timers that run only
 * between showEvent() and hideEvent(). m_source holds the trimmed art, m_display the text now
 * shown; each scramble starts from m_source, so changes do not pile up. New text or a new font
 * height sets m_imagesDirty, and paintEvent() then rebuilds the images; the logo rebuilds at once
 * on new text because its size hint is read from them. A glow step changes only the opacity and
 * reuses the images.
 */
#include "views/AsciiBackdrop.h"

#include "views/Palette.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPointer>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <algorithm>
#include <cmath>

// Kept outside the namespaces: Q_INIT_RESOURCE declares an external function and does not work
// inside one.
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
    // Assigning to a QString forces the decoding, so hasError() below covers the whole file.
    // Invalid UTF-8 is treated like a missing file, which sends loadArtFrom() on to its next
    // candidate.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// Splits into user-visible characters, so that replacing one takes its combining marks or
// surrogate pair along. An empty line gives an empty list.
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
    // With radius 4 a 400x100 image shrinks to 100x25 and is stretched back; with 11 it goes down
    // to 36x9 and looks softer. The minimum of 1 keeps a tiny image from scaling to nothing.
    const QSize small(std::max(1, source.width() / factor), std::max(1, source.height() / factor));
    const QImage down = source.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QSize padded = source.size();
    return down.scaled(padded, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

AsciiBackdrop::Style AsciiBackdrop::styleFor(Mode mode)
{
    // In field order: a backdrop tick comes every 300 ms, picks 6 to 14 lines and draws 20 to 60
    // replacements for each. The logo ticks faster but changes less.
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
    m_glowTimer = new QTimer(this);
    m_glowTimer->setTimerType(Qt::PreciseTimer);
    m_glowTimer->setInterval(glowIntervalMs);
    connect(m_glowTimer, &QTimer::timeout, this, &AsciiBackdrop::glowStep);
    m_glitchTimer = new QTimer(this);
    m_glitchTimer->setTimerType(Qt::PreciseTimer);
    m_glitchTimer->setInterval(m_style.glitchIntervalMs);
    connect(m_glitchTimer, &QTimer::timeout, this, &AsciiBackdrop::glitchStep);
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
        // From /a/b/bin this tries /a/b/bin, /a/b, /a and /, then stops because cdUp() fails at
        // the root.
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
    // Rounds down: 11 lines keep 6, and a single line keeps none, giving an empty text rather than
    // no value. A newline at the end of the file counts as one more, empty line.
    const auto keep = qsizetype(std::floor(double(lines.size()) * 0.6));
    return lines.mid(0, keep).join(QLatin1Char('\n'));
}

double AsciiBackdrop::glowAt(double seconds)
{
    // Swings between 0.78 and 1.0 around initialGlow, one breath taking about 5.2 seconds.
    return 0.89 + 0.11 * std::sin(1.208 * seconds);
}

QString AsciiBackdrop::glitch(const QString &source, const Style &style, QRandomGenerator &random)
{
    if (source.isEmpty())
        return source;
    QStringList lines = source.split(QLatin1Char('\n'));
    // bounded() excludes its upper limit, hence the + 1 that makes linesMax reachable; the
    // replacements below do the same.
    const int picks = int(random.bounded(style.linesMin, style.linesMax + 1));
    const QStringList &glyphs = glitchChars();
    for (int n = 0; n < picks; ++n) {
        const auto index = qsizetype(random.bounded(quint32(lines.size())));
        QStringList chars = graphemes(lines[index]);
        if (chars.isEmpty())
            continue;
        const int drawn = int(random.bounded(style.replacementsMin, style.replacementsMax + 1));
        // Capped at the line's length: a draw of 35 on a 10-character line makes 10 replacements.
        // Positions can repeat, so fewer characters may change, and the same line can be picked
        // again.
        const qsizetype count = std::min<qsizetype>(drawn, chars.size());
        for (qsizetype r = 0; r < count; ++r) {
            const auto pos = qsizetype(random.bounded(quint32(chars.size())));
            chars[pos] = glyphs[qsizetype(random.bounded(quint32(glyphs.size())))];
        }
        lines[index] = chars.join(QString());
    }
    return lines.join(QLatin1Char('\n'));
}

void AsciiBackdrop::load()
{
    if (m_mode == Mode::backdrop) {
        if (!m_source.isEmpty())
            return;
        // If reading fails, m_source stays empty and the next show tries again. The logo instead
        // drops its old art when a read fails.
        if (const auto art = loadArt()) {
            m_source = *art;
            setDisplay(m_source);
        }
        return;
    }
    m_source = loadArt().value_or(QString());
    setDisplay(m_source);
}

void AsciiBackdrop::glowStep()
{
    // The phase comes from the clock rather than from counted ticks, so late or skipped ticks do
    // not shift it, and several widgets breathe in step.
    m_glow = glowAt(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
    update();
}

void AsciiBackdrop::glitchStep()
{
    if (!m_source.isEmpty())
        setDisplay(glitch(m_source, m_style, *QRandomGenerator::global()));
    // The restore is scheduled on every tick, also without art.
    const int delay = int(QRandomGenerator::global()->bounded(30, 61));
    // The delay of 30 to 60 ms is shorter than either mode's glitch interval, so the art is
    // normally back before the next scramble. Hiding the widget does not stop this one-shot, and
    // it reads m_source only when it fires, so art loaded meanwhile is what gets shown.
    QPointer<AsciiBackdrop> self(this);
    QTimer::singleShot(delay, Qt::PreciseTimer, this, [self] {
        if (self)
            self->setDisplay(self->m_source);
    });
}

void AsciiBackdrop::setDisplay(const QString &text)
{
    if (text == m_display && !m_imagesDirty)
        return;
    m_display = text;
    m_imagesDirty = true;
    update();
    // The images must be rebuilt before updateGeometry(), since sizeHint() reads m_text. The
    // backdrop waits for its next paint, so several changes cost one rebuild.
    if (m_mode == Mode::logo) {
        rebuildImages();
        updateGeometry();
    }
}

void AsciiBackdrop::setReferenceHeight(int height)
{
    if (height == m_referenceHeight)
        return;
    m_referenceHeight = height;
    m_imagesDirty = true;
    updateGeometry();
    update();
}

double AsciiBackdrop::fontPixels() const
{
    // A negative reference means unset. A height of 900 gives 4.5 pixels, and anything below 200
    // gives 1.
    const int h = m_referenceHeight >= 0 ? m_referenceHeight : height();
    return std::max(double(h) / 200.0, 1.0);
}

void AsciiBackdrop::rebuildImages()
{
    m_imagesDirty = false;
    if (m_display.isEmpty()) {
        m_text = m_glowNear = m_glowFar = QImage();
    } else {
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // Set in points because setPixelSize() takes only whole pixels: 4.5 pixels at 96 dpi
        // become 3.375 points.
        font.setPointSizeF(fontPixels() * 72.0 / std::max(1, logicalDpiY()));
        font.setStyleStrategy(QFont::PreferAntialias);
        const QFontMetricsF metrics(font);
        const QStringList lines = m_display.split(QLatin1Char('\n'));
        double width = 0;
        for (const QString &line : lines)
            width = std::max(width, metrics.horizontalAdvance(line));
        const double lineHeight = metrics.height();
        // Room around the text for the wider glow.
        const int margin = 12;
        // The margin is added on both sides, so the image is 24 pixels larger than the text each
        // way. artWidth(), sizeHint() and the logo's origin in paintEvent() repeat these numbers
        // as literals and must change with it.
        const QSize size(int(std::ceil(width)) + 2 * margin, int(std::ceil(lineHeight * lines.size())) + 2 * margin);
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setFont(font);
        p.setPen(palette::cyberGreen);
        for (qsizetype i = 0; i < lines.size(); ++i)
            p.drawText(QPointF(margin, margin + metrics.ascent() + lineHeight * double(i)), lines[i]);
        p.end();
        m_text = image;
        m_glowNear = blurred(image, 4);
        m_glowFar = blurred(image, 11);
    }
    const int w = artWidth();
    // The new width is stored before the signal, so a slot that leads back here does not set it
    // off again. For the backdrop this can run in the middle of a paint.
    if (w != m_lastArtWidth) {
        m_lastArtWidth = w;
        Q_EMIT artWidthChanged(w);
    }
}

int AsciiBackdrop::artWidth() const
{
    return m_text.isNull() ? 0 : m_text.width() - 24;
}

QSize AsciiBackdrop::sizeHint() const
{
    if (m_mode == Mode::backdrop)
        return QWidget::sizeHint();
    if (m_text.isNull())
        return QSize(0, 0);
    return m_text.size() - QSize(24, 24);
}

void AsciiBackdrop::paintEvent(QPaintEvent *)
{
    if (m_display.isEmpty())
        return;
    if (m_imagesDirty)
        rebuildImages();
    if (m_text.isNull())
        return;
    QPainter p(this);
    p.setClipRect(rect());
    QPointF origin;
    // The backdrop is centred, with negative offsets when the art is larger than the widget. The
    // logo's image hangs 12 pixels below the bottom edge, so the text itself ends at the edge and
    // the clip cuts off the lower margin.
    if (m_mode == Mode::backdrop)
        origin = QPointF((width() - m_text.width()) / 2.0, (height() - m_text.height()) / 2.0);
    else
        origin = QPointF((width() - m_text.width()) / 2.0, height() - m_text.height() + 12);
    // Drawn from the widest glow to the sharp text, which ends on top. At full glow the three
    // opacities are 0.41, 0.738 and 0.82.
    const double opacity = m_glow * 0.82;
    p.setOpacity(opacity * 0.5);
    p.drawImage(origin, m_glowFar);
    p.setOpacity(opacity * 0.9);
    p.drawImage(origin, m_glowNear);
    p.setOpacity(opacity);
    p.drawImage(origin, m_text);
}

void AsciiBackdrop::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    load();
    m_glowTimer->start();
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
    // With a reference height set, the font does not depend on this widget's size, so the images
    // stay valid and only their origin changes at the next paint.
    if (m_referenceHeight < 0) {
        m_imagesDirty = true;
        update();
    }
}
