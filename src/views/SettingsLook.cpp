/*
 * Supplies the shared look of the settings pages: fonts, colours, plain labels, small drawn icons,
 * the scrolling page frame, section headings and a text label with a line limit. Colours reach the
 * style sheets through css(), usually after withAlpha() has thinned them. symbol() runs
 * drawSymbol() once for each pixmap size, and since drawSymbol() measures everything as a fraction
 * of the side, the shapes keep their proportions. ElidedTextLabel gets its lines for both
 * measuring and painting from visibleLines(), so the height it asks for matches what it draws.
 */
#include "views/SettingsLook.h"

#include "views/ElidedText.h"

#include "views/Palette.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QtMath>

namespace settingslook {

QFont mono(int pixelSize, QFont::Weight weight, bool italic)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    font.setItalic(italic);
    return font;
}

// Multiplies the alpha the colour already has instead of replacing it: 0.6 applied to an alpha of
// 0.5 gives 0.3, and to an opaque colour 0.6.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
    return color;
}

// Writes red, green and blue as 0 to 255 and alpha as a fraction with three decimals: gray 142,
// 142, 147 at 0.18 becomes "rgba(142, 142, 147, 0.180)".
QString css(const QColor &color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF(), 'f', 3));
}

QLabel *plainLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Without this QLabel guesses the format, and a text that looks like HTML would be rendered as
    // markup instead of shown as typed.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: transparent; }").arg(css(color)));
    return label;
}

namespace {
// Draws one named symbol into a square of side s at the painter's origin. Each branch starts from
// the outline pen with no brush and may change both, as nothing is drawn after it.
void drawSymbol(QPainter &p, const QString &name, qreal s, const QColor &color)
{
    // The stroke is a tenth of the side but at least one pixel: 1.3 for s = 13, and 1.0 rather
    // than 0.9 for s = 9.
    const QPen line(color, qMax<qreal>(1.0, s / 10.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(line);
    p.setBrush(Qt::NoBrush);
    // Inset by 8% on each side, which leaves room for half the stroke and its round caps within
    // the pixmap.
    const QRectF box(s * 0.08, s * 0.08, s * 0.84, s * 0.84);
    // Starts at the bottom tip, curves up the left side to the notch a quarter of the way down,
    // and mirrors that curve back on the right. Some control points lie outside r to round the
    // lobes.
    auto heart = [&](const QRectF &r) {
        QPainterPath path;
        const qreal w = r.width(), h = r.height(), x = r.x(), y = r.y();
        path.moveTo(x + w / 2, y + h);
        path.cubicTo(x - w * 0.1, y + h * 0.55, x + w * 0.05, y - h * 0.1, x + w / 2, y + h * 0.25);
        path.cubicTo(x + w * 0.95, y - h * 0.1, x + w * 1.1, y + h * 0.55, x + w / 2, y + h);
        return path;
    };
    // Draws a clock with one hand up and one to the right. A filled face gets black hands, since
    // hands in the face's own colour would vanish; the outline pen and empty brush are put back at
    // the end.
    auto clockFace = [&](const QRectF &r, bool filled) {
        if (filled) {
            p.setPen(Qt::NoPen);
            p.setBrush(color);
            p.drawEllipse(r);
            p.setPen(QPen(Qt::black, line.widthF(), Qt::SolidLine, Qt::RoundCap));
        } else {
            p.drawEllipse(r);
        }
        const QPointF c = r.center();
        p.drawLine(c, QPointF(c.x(), r.top() + r.height() * 0.22));
        p.drawLine(c, QPointF(c.x() + r.width() * 0.22, c.y()));
        p.setPen(line);
        p.setBrush(Qt::NoBrush);
    };

    if (name == QLatin1String("xmark")) {
        p.drawLine(box.topLeft(), box.bottomRight());
        p.drawLine(box.topRight(), box.bottomLeft());
    } else if (name == QLatin1String("pause.circle")) {
        p.drawEllipse(box);
        p.drawLine(QPointF(s * 0.41, s * 0.33), QPointF(s * 0.41, s * 0.67));
        p.drawLine(QPointF(s * 0.59, s * 0.33), QPointF(s * 0.59, s * 0.67));
    } else if (name == QLatin1String("play.circle")) {
        p.drawEllipse(box);
        QPainterPath tri;
        tri.moveTo(s * 0.40, s * 0.32);
        tri.lineTo(s * 0.70, s * 0.50);
        tri.lineTo(s * 0.40, s * 0.68);
        tri.closeSubpath();
        p.drawPath(tri);
    } else if (name == QLatin1String("heart.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(heart(QRectF(s * 0.08, s * 0.15, s * 0.84, s * 0.75)));
    } else if (name == QLatin1String("gearshape.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        const QPointF c(s / 2, s / 2);
        QPainterPath gear;
        // Sixteen points, 22.5 degrees apart, alternate between the outer radius 0.46 s and the
        // inner 0.34 s, giving eight teeth.
        for (int i = 0; i < 16; ++i) {
            const qreal r = (i % 2 == 0) ? s * 0.46 : s * 0.34;
            const qreal a = i * M_PI / 8;
            const QPointF pt(c.x() + r * qCos(a), c.y() + r * qSin(a));
            i == 0 ? gear.moveTo(pt) : gear.lineTo(pt);
        }
        gear.closeSubpath();
        QPainterPath hole;
        hole.addEllipse(c, s * 0.13, s * 0.13);
        // The hole is cut out of the path, not painted over, so whatever lies behind the icon
        // shows through.
        p.drawPath(gear.subtracted(hole));
    } else if (name == QLatin1String("brain.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(s * 0.08, s * 0.18, s * 0.46, s * 0.64));
        p.drawEllipse(QRectF(s * 0.46, s * 0.18, s * 0.46, s * 0.64));
        // The two ovals overlap between 0.46 s and 0.54 s and would merge into one blob; the black
        // line at 0.5 s separates them.
        p.setPen(QPen(Qt::black, line.widthF()));
        p.drawLine(QPointF(s / 2, s * 0.22), QPointF(s / 2, s * 0.78));
    } else if (name == QLatin1String("clock.fill")) {
        clockFace(box, true);
    } else if (name == QLatin1String("calendar.badge.clock")) {
        p.drawRoundedRect(QRectF(s * 0.06, s * 0.14, s * 0.66, s * 0.62), s * 0.08, s * 0.08);
        p.drawLine(QPointF(s * 0.06, s * 0.32), QPointF(s * 0.72, s * 0.32));
        // Drawn last because the filled face must cover the calendar's lower right corner.
        clockFace(QRectF(s * 0.46, s * 0.46, s * 0.5, s * 0.5), true);
    } else if (name == QLatin1String("clock.badge.checkmark.fill")) {
        clockFace(QRectF(s * 0.04, s * 0.04, s * 0.72, s * 0.72), true);
        // clockFace() leaves the outline pen and no brush, so the fill is set again for the badge;
        // its check mark is then black to stand out.
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QRectF(s * 0.54, s * 0.54, s * 0.44, s * 0.44));
        p.setPen(QPen(Qt::black, line.widthF(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(s * 0.64, s * 0.76), QPointF(s * 0.73, s * 0.85), QPointF(s * 0.88, s * 0.66)}));
    } else if (name == QLatin1String("book.closed.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawRoundedRect(QRectF(s * 0.18, s * 0.06, s * 0.64, s * 0.88), s * 0.08, s * 0.08);
        p.setPen(QPen(Qt::black, line.widthF()));
        p.drawLine(QPointF(s * 0.30, s * 0.06), QPointF(s * 0.30, s * 0.94));
    } else if (name == QLatin1String("bolt.fill")) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPolygon(QPolygonF({QPointF(s * 0.58, s * 0.02), QPointF(s * 0.20, s * 0.56), QPointF(s * 0.48, s * 0.56),
                                 QPointF(s * 0.40, s * 0.98), QPointF(s * 0.80, s * 0.42), QPointF(s * 0.52, s * 0.42)}));
    } else {
        // An unknown name falls back to its first letter in upper case, so "star" shows a bold S;
        // an empty name leaves the pixmap transparent.
        QFont font;
        font.setPixelSize(qMax(1, int(s * 0.8)));
        font.setBold(true);
        p.setFont(font);
        p.drawText(QRectF(0, 0, s, s), Qt::AlignCenter, name.left(1).toUpper());
    }
}
} // namespace

// Renders the symbol at the asked size and at twice that, for example 13 and 26 pixels, so the
// icon has a sharper source for high-density screens.
QIcon symbol(const QString &name, int pixelSize, const QColor &color)
{
    QIcon icon;
    for (int scale : {1, 2}) {
        QPixmap pixmap(pixelSize * scale, pixelSize * scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        drawSymbol(painter, name, pixelSize * scale, color);
        // Painting must be finished before the icon takes its copy of the pixmap.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// Gives the owner a layout holding one scroll area and hands back, through column, the layout that
// the page fills. The owner must not have a layout yet, and column must not be null, as it is
// written without a check.
QScrollArea *scrollingPage(QWidget *owner, QVBoxLayout **column)
{
    auto *outer = new QVBoxLayout(owner);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(owner);
    // Lets the content follow the viewport's width; with the horizontal bar off, content held at
    // its own size could be cut off.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A bar that is always there keeps the content width constant, so wrapped text does not reflow
    // when the page grows past the viewport.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: %1; border: none; }").arg(palette::pureBlack.name()));
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("pageContent"));
    content->setStyleSheet(QStringLiteral("#pageContent { background: %1; }").arg(palette::pureBlack.name()));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(16);
    layout->setAlignment(Qt::AlignTop);
    // The scroll area takes ownership of the content, which is why that was created without a
    // parent.
    scroll->setWidget(content);
    outer->addWidget(scroll);
    *column = layout;
    return scroll;
}

QWidget *sectionHeader(const QString &caption, int pixelSize, int gap, QWidget *parent)
{
    auto *header = new QWidget(parent);
    header->setObjectName(QStringLiteral("sectionHeader"));
    auto *layout = new QVBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(gap);
    auto *title = plainLabel(caption, mono(pixelSize, QFont::Bold), palette::cyberPurple, header);
    title->setObjectName(QStringLiteral("sectionCaption"));
    auto *rule = new QFrame(header);
    // The line under the caption is a frame one pixel high, coloured by its background instead of
    // a border.
    rule->setFixedHeight(1);
    rule->setStyleSheet(QStringLiteral("QFrame { background: %1; border: none; }").arg(css(withAlpha(palette::cyberPurple, 0.2))));
    layout->addWidget(title);
    layout->addWidget(rule);
    return header;
}

} // namespace settingslook

ElidedTextLabel::ElidedTextLabel(QString text, QFont font, QColor color, int maxLines, QWidget *parent)
    : QWidget(parent), m_text(std::move(text)), m_font(std::move(font)), m_color(std::move(color)), m_maxLines(maxLines)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag layouts would not ask heightForWidth(), and a narrowed label would keep
    // the height of its size hint.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QStringList ElidedTextLabel::visibleLines(int width) const
{
    return elidedtext::lines(m_text, m_font, width, m_maxLines);
}

int ElidedTextLabel::heightForWidth(int width) const
{
    // An empty text still counts as one line, so the label never collapses to zero height.
    const int count = qMax<qsizetype>(1, visibleLines(width).size());
    return qCeil(QFontMetricsF(m_font).lineSpacing() * count);
}

QSize ElidedTextLabel::sizeHint() const
{
    // The text never changes: measured once.
    if (!m_sizeHint.isValid()) {
        // Wants the width of the text on one line, rounded up with a pixel to spare, but at most
        // 400: an advance of 252.3 gives 254, one of 900 gives 400 and wraps. The height is then
        // measured for that width.
        const int width = qMin(400, qCeil(QFontMetricsF(m_font).horizontalAdvance(m_text)) + 1);
        m_sizeHint = QSize(width, heightForWidth(width));
    }
    return m_sizeHint;
}

QSize ElidedTextLabel::minimumSizeHint() const
{
    return QSize(20, qCeil(QFontMetricsF(m_font).lineSpacing()));
}

void ElidedTextLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(m_font);
    painter.setPen(m_color);
    const QFontMetricsF metrics(m_font);
    // drawText takes the baseline, so the first line starts one ascent below the top and each
    // further one a line spacing lower, the same step heightForWidth() counts with.
    qreal y = metrics.ascent();
    for (const QString &line : visibleLines(width())) {
        painter.drawText(QPointF(0, y), line);
        y += metrics.lineSpacing();
    }
}
