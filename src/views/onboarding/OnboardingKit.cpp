/*
 * Paints a set of small widgets: text in mixed fonts, tinted symbols, rounded panels, push
 * buttons, a spinner and coloured glows. Wrapped text goes through one layout function that both
 * measures and draws, so reported heights and painted lines agree; the text widget caches the
 * measurements and drops them when its text, spacing or elision changes. The glow effect works on
 * a snapshot of its widget: it blurs the alpha, tints it, and keeps the result until the snapshot
 * changes.
 */
#include "views/onboarding/OnboardingKit.h"

#include "views/look/Symbols.h"
#include "views/look/Palette.h"
#include "views/look/SettingsLook.h"

#include <QFocusEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace onboardingkit {

QFont mono(int pixelSize, QFont::Weight weight, bool italic)
{
    return settingslook::mono(pixelSize, weight, italic);
}

QFont system(int pixelSize, QFont::Weight weight)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

QFont emoji(int pixelSize)
{
    QFont font = system(pixelSize);
    font.setFamilies({QStringLiteral("Noto Color Emoji"), font.family()});
    return font;
}

// Multiplies the opacity the colour already has: 0.8 taken with 0.5 gives 0.4.
QColor alpha(QColor color, double opacity)
{
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

// Splitting at the marker leaves plain text at even indexes and bold text at odd ones: "Press
// **Go** now" gives "Press ", "Go" and " now". A text that starts with the marker yields an empty
// first piece, which keeps the count right, and a marker left open makes the rest bold. Bold
// pieces are white in a 10 px mono font, whatever font and color say.
QList<Run> markdownBold(const QString &text, const QFont &font, const QColor &color)
{
    QList<Run> runs;
    const QStringList pieces = text.split(QStringLiteral("**"));
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i % 2 == 0)
            runs.append({pieces.at(i), font, color});
        else
            runs.append({pieces.at(i), mono(10, QFont::Bold), Qt::white});
    }
    return runs;
}

// --- TextView ---

namespace {
// The outcome of one layout: the height of all lines with their spacing, and the text width of the
// widest line. Both are unrounded; callers round up.
struct Laid
{
    qreal height = 0;
    qreal naturalWidth = 0;
};

// Lays the runs out at the width (no limit when width < 0) and, with a painter, draws them.
Laid layOut(const QList<Run> &runs, Qt::Alignment alignment, qreal spacing, qreal width, QPainter *painter)
{
    // The runs are joined because one may begin in the middle of a line; the formats remember
    // where each lies. Runs "ab" and "cde" become "abcde" with ranges of 2 from 0 and 3 from 2.
    QString joined;
    QList<QTextLayout::FormatRange> formats;
    for (const Run &run : runs) {
        QTextCharFormat format;
        format.setFont(run.font, QTextCharFormat::FontPropertiesAll);
        format.setForeground(run.color);
        formats.append({int(joined.size()), int(run.text.size()), format});
        joined += run.text;
    }
    const QFont base = runs.isEmpty() ? QFont() : runs.first().font;
    Laid laid;
    // Hard line breaks are paragraphs of their own.
    qsizetype offset = 0;
    qreal y = 0;
    bool first = true;
    const QStringList paragraphs = joined.split(QLatin1Char('\n'));
    for (const QString &paragraph : paragraphs) {
        QTextLayout layout(paragraph, base);
        QList<QTextLayout::FormatRange> local;
        // Cuts each range to this paragraph and makes it relative to the paragraph's start. A
        // range from 3 to 9, in a paragraph of 10 characters at offset 5, is clipped to 5 to 9 and
        // becomes start 0, length 4. Ranges that lie outside are dropped.
        for (const auto &range : formats) {
            const qsizetype start = qMax<qsizetype>(range.start, offset);
            const qsizetype end = qMin<qsizetype>(range.start + range.length, offset + paragraph.size());
            if (end > start)
                local.append({int(start - offset), int(end - start), range.format});
        }
        layout.setFormats(local);
        QTextOption option;
        option.setWrapMode(width < 0 ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setAlignment(alignment);
        layout.setTextOption(option);
        layout.beginLayout();
        // An empty paragraph still yields one line, so two line breaks in a row leave a blank
        // line.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // When only the natural width is wanted, the line gets more room than a text is
            // expected to fill.
            line.setLineWidth(width < 0 ? 1e6 : width);
            // Spacing goes between lines, across paragraphs too, but not before the first or after
            // the last: three lines of 14 px with a spacing of 4 make 50 px.
            if (!first)
                y += spacing;
            first = false;
            line.setPosition(QPointF(0, y));
            y += line.height();
            laid.naturalWidth = qMax(laid.naturalWidth, line.naturalTextWidth());
        }
        layout.endLayout();
        if (painter)
            layout.draw(painter, QPointF(0, 0));
        // The extra 1 steps over the line break that split() removed; without it the formats would
        // drift by one character per paragraph.
        offset += paragraph.size() + 1;
    }
    laid.height = y;
    return laid;
}
} // namespace

namespace {
// One line in the first run's font, rounded up. Without runs the default font stands in, so an
// empty text keeps a height.
int lineHeight(const QList<Run> &runs)
{
    const QFont font = runs.isEmpty() ? QFont() : runs.first().font;
    return int(std::ceil(QFontMetricsF(font).height()));
}
} // namespace

TextView::TextView(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
    : TextView(QList<Run>{{text, font, color}}, parent)
{
}

TextView::TextView(QList<Run> runs, QWidget *parent) : QWidget(parent), m_runs(std::move(runs))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Clicks on the text reach the widget behind it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Needed after a change that affects the size: it drops both cached measurements, has the parent
// layout ask again, and repaints. Colour and alignment leave the size alone, so their setters only
// repaint.
void TextView::invalidate()
{
    m_heights.clear();
    m_natural.reset();
    updateGeometry();
    update();
}

void TextView::setText(const QString &text)
{
    // The same text again costs no new layout. A text made of several runs is replaced even when
    // it reads the same, because its mixed formatting has to go.
    if (m_runs.size() == 1 && m_runs.first().text == text)
        return;
    // A copy, since m_runs is overwritten next. The new text takes the font and colour of the
    // first run.
    const Run base = m_runs.isEmpty() ? Run{} : m_runs.first();
    m_runs = {{text, base.font, base.color}};
    invalidate();
}

void TextView::setColor(const QColor &color)
{
    // Recolours every run, including the white bold ones from markdownBold().
    for (Run &run : m_runs)
        run.color = color;
    update();
}

void TextView::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

void TextView::setLineSpacing(qreal extra)
{
    m_lineSpacing = extra;
    invalidate();
}

void TextView::setElided(bool elided)
{
    m_elided = elided;
    invalidate();
}

QString TextView::text() const
{
    QString joined;
    for (const Run &run : m_runs)
        joined += run.text;
    return joined;
}

int TextView::heightForWidth(int width) const
{
    if (m_elided || m_runs.isEmpty())
        return lineHeight(m_runs);
    // A negative width would mean "no limit" to layOut(), so it must not get through.
    width = qMax(1, width);
    // Layouts ask for the same widths again and again, so each width is laid out once until
    // invalidate().
    auto it = m_heights.constFind(width);
    if (it == m_heights.constEnd())
        it = m_heights.insert(width, int(std::ceil(layOut(m_runs, m_alignment, m_lineSpacing, width, nullptr).height)));
    return *it;
}

QSize TextView::sizeHint() const
{
    if (!m_natural) {
        const Laid natural = layOut(m_runs, m_alignment, m_lineSpacing, -1, nullptr);
        // The spare pixel keeps rounding from wrapping the text when it is given exactly its own
        // hint.
        const int width = int(std::ceil(natural.naturalWidth)) + 1;
        m_natural = QSize(width, m_elided ? lineHeight(m_runs) : int(std::ceil(natural.height)));
    }
    return *m_natural;
}

QSize TextView::minimumSizeHint() const
{
    // A layout may squeeze the text to 24 px, while a text narrower than that keeps its own width.
    return {qMin(sizeHint().width(), 24), lineHeight(m_runs)};
}

void TextView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (m_elided) {
        if (m_runs.isEmpty())
            return;
        // An elided text is drawn as one string, so the first run's font and colour apply to all
        // of it.
        const Run &run = m_runs.first();
        painter.setFont(run.font);
        painter.setPen(run.color);
        const QString shown = QFontMetricsF(run.font).elidedText(text(), Qt::ElideRight, width());
        painter.drawText(rect(), int(Qt::AlignVCenter | m_alignment) | Qt::TextSingleLine, shown);
        return;
    }
    layOut(m_runs, m_alignment, m_lineSpacing, width(), &painter);
}

// --- SymbolView ---

SymbolView::SymbolView(const QString &name, int side, const QColor &color, QWidget *parent)
    : QWidget(parent), m_name(name), m_color(color)
{
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void SymbolView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The icon object is made anew for each paint, but the drawing comes from the pixmap cache as
    // long as name, size and colour stay the same.
    symbols::icon(m_name, width(), m_color).paint(&painter, rect());
}

// --- Panel ---

Panel::Panel(const QColor &fill, const QColor &border, qreal radius, QWidget *parent)
    : QWidget(parent), m_fill(fill), m_border(border), m_radius(radius)
{
}

void Panel::setColors(const QColor &fill, const QColor &border)
{
    m_fill = fill;
    m_border = border;
    update();
}

void Panel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, the 1 px outline runs along pixel centres: it stays sharp and is not
    // cut off at the widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A fully transparent border colour means no outline at all.
    painter.setPen(m_border.alpha() > 0 ? QPen(m_border, 1) : QPen(Qt::NoPen));
    painter.setBrush(m_fill);
    painter.drawRoundedRect(box, m_radius, m_radius);
}

// --- Button ---

Button::Button(const QString &text, Look look, QWidget *parent) : QAbstractButton(parent), m_look(std::move(look))
{
    setText(text);
    setAccessibleName(text);
    // Tab reaches it; a click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    // With a maximum width the button stretches up to it; otherwise it stays at its size hint.
    if (m_look.maxWidth > 0) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setMaximumWidth(m_look.maxWidth);
    } else {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
}

void Button::setLook(const Look &look)
{
    m_look = look;
    updateGeometry();
    update();
}

// Adds up what paintEvent() places side by side. A 50.2 px text with a 12 px symbol, a gap of 6
// and a horizontal padding of 10 gives 68.2, rounded up to 69, plus 20 = 89.
QSize Button::sizeHint() const
{
    const QFontMetricsF metrics(m_look.font);
    qreal width = metrics.horizontalAdvance(text());
    qreal height = metrics.height();
    if (!m_look.symbol.isEmpty()) {
        width += m_look.symbolSide + m_look.symbolGap;
        height = qMax<qreal>(height, m_look.symbolSide);
    }
    return {int(std::ceil(width)) + 2 * m_look.padH, int(std::ceil(height)) + 2 * m_look.padV};
}

QSize Button::minimumSizeHint() const
{
    // Keeps layouts from squeezing the caption. The elision in paintEvent() is for a width forced
    // below this, for instance by the maximum width.
    return sizeHint();
}

void Button::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    const QColor fill = enabled ? m_look.fill : m_look.disabledFill;
    const QColor ink = enabled ? m_look.text : m_look.disabledText;
    const QRectF box = QRectF(rect());
    if (fill.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        // Only a filled button darkens while it is held down; one with a transparent fill draws no
        // box.
        painter.setBrush(isDown() ? fill.darker(115) : fill);
        painter.drawRoundedRect(box, m_look.radius, m_look.radius);
    }

    const QFontMetricsF metrics(m_look.font);
    const qreal textWidth = qMin<qreal>(metrics.horizontalAdvance(text()), box.width());
    const qreal symbolWidth = m_look.symbol.isEmpty() ? 0 : m_look.symbolSide + m_look.symbolGap;
    const qreal contentWidth = qMin(box.width(), symbolWidth + textWidth);
    // Symbol, gap and text are centred as one group: in a box of 100 with 18 for the symbol and 42
    // for the text, x starts at 20. The width is capped at the box, so an overlong caption starts
    // at the left edge and is elided.
    qreal x = box.left() + (box.width() - contentWidth) / 2;
    if (!m_look.symbol.isEmpty()) {
        const qreal side = m_look.symbolSide;
        symbols::icon(m_look.symbol, int(side), ink)
            .paint(&painter, QRectF(x, box.center().y() - side / 2, side, side).toAlignedRect());
        x += symbolWidth;
    }
    painter.setFont(m_look.font);
    painter.setPen(ink);
    const QRectF textBox(x, box.top(), box.right() - x, box.height());
    painter.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     metrics.elidedText(text(), Qt::ElideRight, textBox.width()));

    // The focus mark shows only when the keyboard is in use: a ring inside the edge of a filled
    // button, an underline below the caption of one without a fill.
    if (hasFocus() && m_keyboardFocus) {
        if (fill.alpha() > 0) {
            painter.setPen(QPen(QColor(255, 255, 255, 230), 1.5));
            painter.setBrush(Qt::NoBrush);
            // The ring lies 1.5 px inside the box, so its radius shrinks by as much to stay
            // parallel to the corner; the clamp keeps a small radius from going negative.
            const qreal r = qMax<qreal>(0, m_look.radius - 1.5);
            painter.drawRoundedRect(box.adjusted(1.5, 1.5, -1.5, -1.5), r, r);
        } else {
            painter.setPen(QPen(palette::cyberCyan, 1));
            const qreal y = box.bottom() - 0.5;
            painter.drawLine(QPointF(x, y), QPointF(x + textWidth, y));
        }
    }
}

void Button::focusInEvent(QFocusEvent *event)
{
    const Qt::FocusReason reason = event->reason();
    // Focus gained in another way, such as by setFocus() or by the window becoming active again,
    // shows no mark until a key is pressed.
    m_keyboardFocus =
        reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
    QAbstractButton::focusInEvent(event);
}

void Button::keyPressEvent(QKeyEvent *event)
{
    // The first key press proves that the keyboard is in use, so the mark appears even if focus
    // came in another way.
    if (!m_keyboardFocus) {
        m_keyboardFocus = true;
        update();
    }
    // A plain Return clicks here and goes no further. Other keys are left to the base class, which
    // handles Space.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// --- Spinner ---

Spinner::Spinner(QWidget *parent) : QWidget(parent), m_timer(new QTimer(this))
{
    setFixedSize(10, 10);
    // Eight steps of 80 ms make a full turn in 640 ms.
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_phase = (m_phase + 1) % 8;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF c = QRectF(rect()).center();
    const qreal outer = width() / 2.0 - 0.5;
    const qreal inner = outer * 0.45;
    for (int i = 0; i < 8; ++i) {
        // How many steps ago this spoke was the leading one; the + 8 keeps the remainder from
        // going negative. At phase 1, spoke 6 has age 3 and an opacity of 1 - 0.33 = 0.67, and the
        // oldest, age 7, still shows at 0.23.
        const int age = (m_phase - i + 8) % 8;
        painter.setPen(QPen(alpha(Qt::white, 1.0 - age * 0.11), 1.2, Qt::SolidLine, Qt::RoundCap));
        // The quarter turn taken off makes spoke 0 point up. As y grows downwards, higher indexes
        // follow clockwise.
        const qreal a = i * M_PI / 4 - M_PI / 2;
        painter.drawLine(QPointF(c.x() + inner * std::cos(a), c.y() + inner * std::sin(a)),
                         QPointF(c.x() + outer * std::cos(a), c.y() + outer * std::sin(a)));
    }
}

// The timer runs only between show and hide, so a hidden spinner causes no wakeups.
void Spinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer->start();
}

void Spinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}

// --- Glows ---

namespace {
// One box-blur pass over the alpha of a premultiplied image, along rows or columns.
void boxBlur(QImage &image, int radius, bool horizontal)
{
    if (radius < 1)
        return;
    const int w = image.width(), h = image.height();
    const int lines = horizontal ? h : w, length = horizontal ? w : h;
    // The alphas are copied first, because the loop overwrites pixels that the window still has to
    // subtract later.
    QList<int> values(length);
    for (int line = 0; line < lines; ++line) {
        auto at = [&](int i) -> QRgb & {
            return horizontal ? reinterpret_cast<QRgb *>(image.scanLine(line))[i]
                              : reinterpret_cast<QRgb *>(image.scanLine(i))[line];
        };
        for (int i = 0; i < length; ++i)
            values[i] = qAlpha(at(i));
        int sum = 0;
        const int span = 2 * radius + 1;
        // The sum for the window around pixel 0. Positions outside the image count as transparent,
        // so the blur thins out towards the borders.
        for (int i = -radius; i <= radius; ++i)
            sum += (i >= 0 && i < length) ? values[i] : 0;
        // The window slides: each step adds the value that enters and takes off the one that
        // leaves, so the cost does not grow with the radius. With radius 1, the row 0, 90, 0 has a
        // sum of 90 at each pixel and becomes 30, 30, 30.
        for (int i = 0; i < length; ++i) {
            const int a = sum / span;
            at(i) = qRgba(0, 0, 0, a);
            const int out = i - radius, in = i + radius + 1;
            sum += (in < length ? values[in] : 0) - (out >= 0 ? values[out] : 0);
        }
    }
}

// The alpha of the source blurred to about a Gaussian of sigma radius / 2, filled with the colour.
QImage blurred(const QImage &source, qreal radius, qreal scale, const QColor &color)
{
    QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The radius is in logical pixels and the image in device pixels, hence the scale.
    const qreal sigma = radius / 2.0 * scale;
    // Three box passes of radius r have a variance of r * r + r; this solves that for sigma
    // squared. Radius 8 at scale 1 gives sigma 4, then (8.06 - 1) / 2 = 3.53, rounded to 4. The
    // minimum of 1 keeps boxBlur() from returning without blurring.
    const int box = qMax(1, int(std::lround((std::sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0)));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(image, box, true);
        boxBlur(image, box, false);
    }
    QPainter tint(&image);
    // Replaces the black left by the blur with the colour while keeping the blurred alpha,
    // multiplied by the colour's own.
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(image.rect(), color);
    return image;
}
} // namespace

GlowEffect::GlowEffect(QList<GlowLayer> layers, QObject *parent) : QGraphicsEffect(parent), m_layers(std::move(layers))
{
}

// Room around the widget for the widest layer; without it the glow would be cut off at the
// widget's edge. A radius of 8 gives 12.8 px, enough for the 3 * 4 px that its three passes spread
// at scale 1.
QRectF GlowEffect::boundingRectFor(const QRectF &rect) const
{
    qreal reach = 0;
    for (const GlowLayer &layer : m_layers)
        reach = qMax(reach, layer.radius * 1.6);
    return rect.adjusted(-reach, -reach, reach, reach);
}

void GlowEffect::sourceChanged(ChangeFlags flags)
{
    m_cache.clear();
    QGraphicsEffect::sourceChanged(flags);
}

void GlowEffect::draw(QPainter *painter)
{
    QPoint offset;
    // The window's coordinates; the pixmap carries the screen's scale.
    const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::PadToEffectiveBoundingRect);
    if (source.isNull())
        return;
    const qreal scale = source.devicePixelRatio();
    // The blur is the costly part, so it is redone only when the snapshot's key or the number of
    // layers differs; repaints of an unchanged widget reuse the images.
    if (m_cache.size() != m_layers.size() || m_cacheKey != source.cacheKey()) {
        m_cache.clear();
        const QImage image = source.toImage();
        for (const GlowLayer &layer : m_layers)
            m_cache.append(blurred(image, layer.radius, scale, layer.color));
        m_cacheKey = source.cacheKey();
    }
    // The snapshot was taken in device coordinates, so it is drawn without the painter's
    // transform, which is put back afterwards.
    const QTransform world = painter->worldTransform();
    painter->setWorldTransform(QTransform());
    // Last to first, so that the first layer lies above the others, and then the widget's own
    // pixels on top.
    for (int i = m_cache.size() - 1; i >= 0; --i)
        painter->drawImage(offset, m_cache.at(i));
    painter->drawPixmap(offset, source);
    painter->setWorldTransform(world);
}

// The widget owns the effect and holds only one: a further call deletes the earlier glow instead
// of adding to it.
void glow(QWidget *widget, const QColor &color, qreal radius)
{
    widget->setGraphicsEffect(new GlowEffect({{color, radius}}, widget));
}

// Both glows go into a single effect, because a second one would replace the first. inner comes
// first in the list and is therefore painted above outer.
void doubleGlow(QWidget *widget, const QColor &inner, qreal innerRadius, const QColor &outer, qreal outerRadius)
{
    widget->setGraphicsEffect(new GlowEffect({{inner, innerRadius}, {outer, outerRadius}}, widget));
}

} // namespace onboardingkit
