/*
 * Draws named symbols from SVG files in the resources, recoloured to one ink colour, and wraps
 * them in icons that render on demand. The one-off image and the icon engine end in the same
 * uncached renderer; the engine puts the global pixmap cache in front of it. The resources are
 * registered before a file is looked up, either by the entry point itself or by the renderer.
 */
#include "views/look/Symbols.h"

#include <QDir>
#include <QFile>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPixmapCache>
#include <QSet>

// Outside any namespace: the resource's initializer is declared at global scope.
static void initSymbolResources()
{
    Q_INIT_RESOURCE(symbols);
}

namespace {

void initResources()
{
    // The local static runs the initializer on the first call only. Resources linked in from a
    // static library are not registered without such an explicit call.
    static const bool done = [] {
        initSymbolResources();
        return true;
    }();
    Q_UNUSED(done);
}

QString pathFor(const QString &name)
{
    return QStringLiteral(":/symbols/%1.svg").arg(name);
}

// The drawings are black ink; white drawn over ink cuts it out (the hands of a filled clock,
// the cross of a filled circle). Ink becomes color, everything else transparent.
QImage tinted(const QImage &drawing, const QColor &color)
{
    // In premultiplied form a colour channel does not exceed the alpha, which the subtraction in
    // the loop relies on.
    const QImage source = drawing.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Not premultiplied, because the loop stores the full colour next to each alpha; the
    // conversion at the end scales it.
    QImage out(source.size(), QImage::Format_ARGB32);
    const QRgb rgb = color.rgb() & 0x00FFFFFF;
    const int colorAlpha = color.alpha();
    for (int y = 0; y < source.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(source.constScanLine(y));
        auto *line = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            // Premultiplied: alpha minus the light share is the ink's coverage.
            const int ink = qMax(0, qAlpha(in[x]) - qGreen(in[x]));
            // Opaque black has ink 255 - 0 = 255, opaque white 255 - 255 = 0, and a half-covered
            // black edge 128 - 0 = 128. With a colour of alpha 102, full ink ends at 255 * 102 /
            // 255 = 102.
            line[x] = (static_cast<QRgb>(ink * colorAlpha / 255) << 24) | rgb;
        }
    }
    return out.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Expects pixels to be at least 1; both callers clamp it. An unknown name or an unreadable drawing
// still gives an image, so callers need no error path.
QImage renderUncached(const QString &name, int pixels, const QColor &color)
{
    initResources();
    QString path = pathFor(name);
    if (!QFile::exists(path)) {
        // Remembers the names already reported, since the same missing symbol can come back for
        // other sizes and colours.
        static QSet<QString> reported;
        if (!reported.contains(name)) {
            reported.insert(name);
            qWarning("no drawing for the symbol \"%s\"", qPrintable(name));
        }
        path = pathFor(QStringLiteral("questionmark.circle"));
    }
    QImageReader reader(path, "svg");
    // Straight to the SVG plugin: guessing would load every other image plugin to ask it first.
    reader.setAutoDetectImageFormat(false);
    reader.setScaledSize(QSize(pixels, pixels));
    const QImage drawing = reader.read();
    if (drawing.isNull()) {
        // Without the SVG image plugin: a plain disc still reads as a symbol, not as text.
        static bool reported = false;
        if (!reported) {
            reported = true;
            qWarning("cannot draw symbols: %s", qPrintable(reader.errorString()));
        }
        QImage disc(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        disc.fill(Qt::transparent);
        QPainter painter(&disc);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QRectF(pixels * 0.2, pixels * 0.2, pixels * 0.6, pixels * 0.6));
        return disc;
    }
    return tinted(drawing, color);
}

class SymbolEngine : public QIconEngine
{
public:
    SymbolEngine(QString name, int pixelSize, QColor color, bool sameWhenDisabled)
        : m_name(std::move(name)), m_pixelSize(pixelSize), m_color(color), m_sameWhenDisabled(sameWhenDisabled)
    {
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        // The drawing is square, so the shorter side decides: a request for 20 by 12 renders 12 by
        // 12.
        const int side = qMax(1, qMin(size.width(), size.height()));
        QColor color = m_color;
        if (mode == QIcon::Disabled && !m_sameWhenDisabled)
            color.setAlphaF(color.alphaF() * 0.4f);
        // Holds everything the drawing depends on. The mode is not part of it: a dimmed colour has
        // another alpha and so gets an entry of its own, while an engine that stays the same when
        // disabled reuses the normal one.
        const QString key = QStringLiteral("zoq-symbol:%1:%2:%3").arg(m_name).arg(side).arg(color.rgba(), 8, 16);
        QPixmap cached;
        if (!QPixmapCache::find(key, &cached)) {
            cached = QPixmap::fromImage(renderUncached(m_name, side, color));
            QPixmapCache::insert(key, cached);
        }
        if (size.width() == size.height())
            return cached;
        // The caller gets exactly the size it asked for, with the square centred: in 20 by 12 the
        // 12 px drawing starts at x = 4. Only the square itself is cached.
        QPixmap framed(size);
        framed.fill(Qt::transparent);
        QPainter painter(&framed);
        painter.drawPixmap((size.width() - side) / 2, (size.height() - side) / 2, cached);
        return framed;
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // Renders in device pixels and then tags the result with the ratio: a 16 px rect at ratio
        // 2 asks for 32 px and is shown at 16. Centring below takes up what rounding at fractional
        // ratios leaves over.
        QPixmap pm = pixmap(rect.size() * dpr, mode, state);
        pm.setDevicePixelRatio(dpr);
        const QSizeF shown = QSizeF(pm.size()) / dpr;
        painter->drawPixmap(QPointF(rect.x() + (rect.width() - shown.width()) / 2,
                                    rect.y() + (rect.height() - shown.height()) / 2),
                            pm);
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = qMin(size.width(), size.height());
        return QSize(side, side);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        // The nominal size is only reported here; pixmap() renders at whatever size is requested.
        return {QSize(m_pixelSize, m_pixelSize)};
    }

    QString key() const override { return QStringLiteral("zoq-symbol"); }
    // QIcon copies its engine through this when a shared icon is modified, so a new field must be
    // passed on here too.
    QIconEngine *clone() const override { return new SymbolEngine(m_name, m_pixelSize, m_color, m_sameWhenDisabled); }
    QString iconName() override { return m_name; }

private:
    QString m_name;
    int m_pixelSize;
    QColor m_color;
    bool m_sameWhenDisabled;
};

} // namespace

namespace symbols {

bool has(const QString &name)
{
    initResources();
    // An empty name would otherwise be looked up as a file called just ".svg".
    return !name.isEmpty() && QFile::exists(pathFor(name));
}

QStringList names()
{
    initResources();
    QStringList list;
    // The filter ensures the four-character ending, so cutting it leaves a name that has()
    // accepts: "mic.fill.svg" becomes "mic.fill".
    for (const QString &file : QDir(QStringLiteral(":/symbols")).entryList({QStringLiteral("*.svg")}, QDir::Files))
        list << file.chopped(4);
    return list;
}

QImage render(const QString &name, int pixelSize, const QColor &color, qreal dpr)
{
    // A size of 16 at ratio 1.5 renders 24 device pixels, and never less than 1. This path skips
    // the pixmap cache, so each call reads and tints the drawing again.
    QImage image = renderUncached(name, qMax(1, qRound(pixelSize * dpr)), color);
    image.setDevicePixelRatio(dpr);
    return image;
}

QIcon icon(const QString &name, int pixelSize, const QColor &color, bool sameWhenDisabled)
{
    // The icon takes ownership of the engine.
    return QIcon(new SymbolEngine(name, pixelSize, color, sameWhenDisabled));
}

} // namespace symbols
