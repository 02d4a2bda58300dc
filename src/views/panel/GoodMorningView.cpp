/*
 * Lays out and paints the home screen, with a logo that takes whatever room the greeting and the
 * buttons leave. A resize picks sizes by height in applyMetrics, while refresh brings in the
 * greeting and the saved prompts; both can lead to fitLogo, which measures the rest and hands the
 * logo its share. The logo reports its art width back, and the greeting box takes that width. A
 * timer, a save, a show and a change of window activation each lead to refresh. The greeting's
 * glow reaches past its box, so the view paints it, from an image the box keeps.
 */
#include "views/panel/GoodMorningView.h"

#include "models/AppState.h"
#include "services/ChatService.h"
#include "utilities/Clock.h"
#include "views/panel/AsciiBackdrop.h"
#include "views/panel/ChatWindow.h"
#include "views/look/Palette.h"
#include "views/look/Symbols.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QMoveEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// Sizes are in pixels, as are the paddings and gaps they are added to in the size hints.
QFont monospaced(int pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QFont systemFont(int pixels)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(pixels);
    // The family name is read before the call replaces the list, which leaves the system font as
    // the fallback for characters the emoji font lacks.
    font.setFamilies({QStringLiteral("Noto Color Emoji"), font.family()}); // ☀️ and ⚡ in colour too
    return font;
}

// Used by both the size hint and the painting of a prompt row, so that the space reserved and the
// space drawn agree.
constexpr int kChevronWidth = 5;
// The spacer's smallest height, which fitLogo also subtracts; were the two to differ, the logo's
// room would be miscounted.
constexpr int kBottomSpacerMinimum = 8;
// The logo keeps clear of the panel's sides by this much.
constexpr int kLogoSideMargin = 8;

} // namespace

namespace homescreen {

// --- GreetingBox ---

GreetingBox::GreetingBox(QWidget *parent) : QWidget(parent)
{
    // With a fixed policy the layout goes by sizeHint alone, so each setter that changes the hint
    // has to call updateGeometry.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// A null image marks a cache as stale: the face is redrawn at the next paint and the glow when
// next asked for. The parent is updated too, over a larger area, because it paints the glow
// outside this box.
void GreetingBox::invalidate()
{
    m_face = QImage();
    m_glow = QImage();
    update();
    if (parentWidget())
        parentWidget()->update(geometry().adjusted(-glowMargin, -glowMargin, glowMargin, glowMargin));
}

// Builds the glow on first use and keeps it until invalidate. The image is larger than the box by
// glowMargin on each side, and it is null for a box without area, which the caller has to test.
const QImage &GreetingBox::outerGlow()
{
    if (!m_glow.isNull() || width() <= 0 || height() <= 0)
        return m_glow;
    // The box's outline, blurred by scaling it down and up again, in green.
    const QSize full = size() + QSize(2 * glowMargin, 2 * glowMargin);
    QImage mask(full, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        // The inner block ends this painter before the mask is read for scaling.
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(glowMargin, glowMargin, width(), height()), 8, 8);
        p.fillPath(path, withAlpha(palette::cyberGreen, 0.35));
    }
    // Smooth scaling to a sixth and back spreads the edges: 240 by 78 goes through 40 by 13. The
    // floor of 1 keeps a tiny box from giving an empty image.
    const QSize small(std::max(1, full.width() / 6), std::max(1, full.height() / 6));
    m_glow = mask.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                 .scaled(full, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return m_glow;
}

void GreetingBox::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    if (parentWidget()) {
        // The glow on the parent has to be cleared at the old place and drawn at the new one. A
        // move leaves the size alone, so the current size serves for both.
        const QRect old(event->oldPos(), size());
        parentWidget()->update(old.adjusted(-glowMargin, -glowMargin, glowMargin, glowMargin));
        parentWidget()->update(geometry().adjusted(-glowMargin, -glowMargin, glowMargin, glowMargin));
    }
}

void GreetingBox::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Both cached images are drawn for one exact size.
    invalidate();
}

// Built from m_pixels and used by sizeHint and paintFace alike, so the text is measured in the
// font it is drawn with.
QFont GreetingBox::font() const
{
    return monospaced(m_pixels, QFont::Bold);
}

void GreetingBox::setText(const QString &text)
{
    // refresh sets the greeting each time it runs; leaving early on the same text keeps both
    // images.
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    invalidate();
}

void GreetingBox::setPixelSize(int pixels)
{
    if (pixels == m_pixels)
        return;
    m_pixels = pixels;
    updateGeometry();
    invalidate();
}

// Keeps the cached images for now: if the layout then gives the box another size, resizeEvent
// drops them. A width of 0 or less makes sizeHint fall back to the text's own width.
void GreetingBox::setBoxWidth(int width)
{
    if (width == m_boxWidth)
        return;
    m_boxWidth = width;
    updateGeometry();
    update();
}

QSize GreetingBox::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int width = m_boxWidth > 0 ? m_boxWidth : metrics.horizontalAdvance(m_text);
    // The 12 gives 6 px above and 6 below the centred text: a font 18 px high makes a box of 30.
    return {width, metrics.height() + 12};
}

void GreetingBox::paintEvent(QPaintEvent *)
{
    const double dpr = devicePixelRatioF();
    // Also redrawn when the pixel ratio changes, as when the window moves to another screen; the
    // old image would look blurred there.
    if (m_face.isNull() || !qFuzzyCompare(m_face.devicePixelRatioF(), dpr)) {
        // Sized in device pixels: at a ratio of 1.5 a box of 200 by 30 gets 300 by 45. With the
        // ratio set on the image, paintFace still draws in the widget's own coordinates.
        m_face = QImage(size() * dpr, QImage::Format_ARGB32_Premultiplied);
        m_face.setDevicePixelRatio(dpr);
        m_face.fill(Qt::transparent);
        QPainter face(&m_face);
        paintFace(face);
    }
    QPainter p(this);
    p.drawImage(QPoint(0, 0), m_face);
}

void GreetingBox::paintFace(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards, the one-pixel outline falls on whole pixels and isn't cut off at the
    // widget's edge.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 8, 8);
    p.fillPath(path, withAlpha(palette::pureBlack, 0.85));
    p.setPen(QPen(withAlpha(palette::cyberGreen, 0.5), 1));
    p.drawPath(path);
    p.setFont(font());
    // A soft glow behind the text: a few faint copies around it.
    p.setPen(withAlpha(palette::cyberGreen, 0.12));
    for (const QPoint d : {QPoint(-2, 0), QPoint(2, 0), QPoint(0, -2), QPoint(0, 2), QPoint(-1, -1), QPoint(1, 1),
                           QPoint(-1, 1), QPoint(1, -1)})
        p.drawText(rect().translated(d), Qt::AlignCenter, m_text);
    // The solid text goes on last, over the faint copies.
    p.setPen(palette::cyberGreen);
    p.drawText(rect(), Qt::AlignCenter, m_text);
}

// --- QuickPromptButton ---

QuickPromptButton::QuickPromptButton(QuickPrompt prompt, QWidget *parent) : QAbstractButton(parent), m_prompt(std::move(prompt))
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Read from the member, since the argument has been moved into it.
    setText(m_prompt.label);
    setAccessibleName(m_prompt.label);
}

// Called for a new button and again at each resize of the view; the height follows from all three
// values, hence the updateGeometry.
void QuickPromptButton::setMetrics(int labelPixels, int emojiPixels, int verticalPadding)
{
    m_labelPixels = labelPixels;
    m_emojiPixels = emojiPixels;
    m_verticalPadding = verticalPadding;
    updateGeometry();
    update();
}

QSize QuickPromptButton::sizeHint() const
{
    const QFontMetrics emoji(systemFont(m_emojiPixels));
    const QFontMetrics label(monospaced(m_labelPixels, QFont::Medium));
    // Margin, emoji, gap, label, gap, chevron, margin: an emoji 18 px wide and a label of 80 give
    // 14 + 18 + 10 + 80 + 10 + 5 + 14 = 151. paintEvent places its parts by the same numbers.
    const int width = 14 + emoji.horizontalAdvance(m_prompt.emoji) + 10 + label.horizontalAdvance(m_prompt.label) + 10 +
                      kChevronWidth + 14;
    return {width, std::max(emoji.height(), label.height()) + 2 * m_verticalPadding};
}

// No minimum width, so a long label can't force the panel wider; the row shrinks and the label is
// elided. The height is never given up.
QSize QuickPromptButton::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void QuickPromptButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    // Without the clip, the fill of the full rectangle below would show square corners.
    p.setClipPath(shape);
    // Dark rows on the dark schemes; light rows with dark green on the light one.
    const bool light = ChatWindow::isLightScheme(this);
    const QColor green = palette::greenText(light);
    p.fillRect(rect(), light ? withAlpha(Qt::white, 0.75) : withAlpha(palette::pureBlack, 0.75));
    p.setPen(QPen(withAlpha(green, light ? 0.3 : 0.15), 1));
    p.drawPath(shape);

    const QRect inner = rect().adjusted(14, 0, -14, 0);
    const QFont emojiFont = systemFont(m_emojiPixels);
    const QFontMetrics emoji(emojiFont);
    p.setFont(emojiFont);
    p.setPen(palette().color(QPalette::WindowText));
    const int emojiWidth = emoji.horizontalAdvance(m_prompt.emoji);
    p.drawText(QRect(inner.left(), inner.top(), emojiWidth, inner.height()), Qt::AlignVCenter | Qt::AlignLeft,
               m_prompt.emoji);

    const QFont labelFont = monospaced(m_labelPixels, QFont::Medium);
    const QFontMetrics label(labelFont);
    // Without an emoji its gap goes too. In a row 300 px wide, inner runs from 14 to 285; an 18 px
    // emoji puts the label's left at 42, and its right limit is 285 - 5 - 10 = 270.
    const int labelLeft = inner.left() + emojiWidth + (m_prompt.emoji.isEmpty() ? 0 : 10);
    const int labelRight = inner.right() - kChevronWidth - 10;
    p.setFont(labelFont);
    p.setPen(withAlpha(green, 0.9));
    // In a very narrow row the limits cross; the width is then 0 instead of negative.
    const QRect labelRect(labelLeft, inner.top(), std::max(0, labelRight - labelLeft), inner.height());
    p.drawText(labelRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
               label.elidedText(m_prompt.label, Qt::ElideRight, labelRect.width()));

    // The chevron, 8 px tall, at the row's right end (its drawing fills half of its square).
    const int cx = inner.right() - kChevronWidth + 3;
    // The clip served the fill and the border; the icon is drawn in its whole square, which
    // reaches past the chevron's reserved 5 px.
    p.setClipping(false);
    symbols::icon(QStringLiteral("chevron.right"), 16, palette::dimText(light)).paint(&p, QRect(cx - 8, height() / 2 - 8, 16, 16));
}

// --- CustomizeButton ---

CustomizeButton::CustomizeButton(QWidget *parent) : QAbstractButton(parent)
{
    setText(QStringLiteral("CUSTOMIZE"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize CustomizeButton::sizeHint() const
{
    const QFontMetrics metrics(monospaced(9, QFont::Medium));
    // 9 px of icon, a gap of 4 and the text; the extra 2 in height is the strip paintEvent leaves
    // free at the top.
    return {9 + 4 + metrics.horizontalAdvance(text()), 2 + std::max(9, metrics.height())};
}

void CustomizeButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect area = rect().adjusted(0, 2, 0, 0);
    // The sliders' drawing spans 9 of its 12 px.
    const QColor dim = palette::dimText(ChatWindow::isLightScheme(this));
    symbols::icon(QStringLiteral("slider.horizontal.3"), 12, dim).paint(&p, QRect(-1, area.center().y() - 6, 12, 12));
    p.setPen(dim);
    p.setFont(monospaced(9, QFont::Medium));
    // 13 is the icon's 9 px plus the gap of 4 that sizeHint counts.
    p.drawText(area.adjusted(13, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace homescreen

// --- GoodMorningView ---

GoodMorningView::Metrics GoodMorningView::metricsFor(int height)
{
    // The limits are exclusive: 299 is compact, 300 to 419 is the middle set and 420 starts the
    // roomy one. Those two differ only in their second and third values.
    if (height < 300)
        return {true, 4, 13, 9, 11, 5, 4};
    if (height < 420)
        return {false, 7, 15, 11, 14, 8, 6};
    return {false, 10, 18, 11, 14, 8, 6};
}

// Hours 0 to 11 are morning, 12 to 16 afternoon and 17 to 23 evening. scheduleGreeting wakes at
// the same limits, so a change to one has to be made in both.
QString GoodMorningView::greetingFor(int hour)
{
    if (hour < 12)
        return QStringLiteral("Good morning");
    if (hour < 17)
        return QStringLiteral("Good afternoon");
    return QStringLiteral("Good evening");
}

QString GoodMorningView::greeting() const
{
    return greetingFor(Clock::now().toLocalTime().time().hour());
}

// m_metrics starts with the set for height 0, because refresh builds prompt buttons from it before
// applyMetrics has run.
GoodMorningView::GoodMorningView(AppState *appState, ChatService *chatService, std::function<void()> onCustomize,
                                 QWidget *parent)
    : QWidget(parent), m_appState(appState), m_chatService(chatService), m_onCustomize(std::move(onCustomize)),
      m_metrics(metricsFor(0))
{
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 6, 0, 0);

    // The logo rests on the greeting: no spacing between the two.
    m_top = new QVBoxLayout;
    m_top->setSpacing(0);
    m_logo = new AsciiBackdrop(AsciiBackdrop::Mode::logo, this);
    m_logo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_logo->setMinimumSize(0, 0);
    m_greeting = new homescreen::GreetingBox(this);
    m_top->addWidget(m_logo, 1);
    m_top->addWidget(m_greeting, 0, Qt::AlignHCenter);
    m_column->addLayout(m_top, 1);

    m_subtitle = new QLabel(QStringLiteral("what can i help with?"), this);
    m_subtitle->setTextFormat(Qt::PlainText);
    m_subtitle->setFont(monospaced(11));
    m_column->addWidget(m_subtitle, 0, Qt::AlignHCenter);

    m_promptBox = new QWidget(this);
    m_promptLayout = new QVBoxLayout(m_promptBox);
    m_promptLayout->setContentsMargins(20, 0, 20, 0);
    m_column->addWidget(m_promptBox);

    m_customize = new homescreen::CustomizeButton(this);
    connect(m_customize, &QAbstractButton::clicked, this, [this] {
        if (m_onCustomize)
            m_onCustomize();
    });
    m_column->addWidget(m_customize, 0, Qt::AlignHCenter);

    m_column->addSpacerItem(new QSpacerItem(0, kBottomSpacerMinimum, QSizePolicy::Minimum, QSizePolicy::Expanding));
    // The spacer was added last, so count() - 1 is its index; this line has to stay directly after
    // it.
    m_column->setStretch(m_column->count() - 1, 1);

    if (appState)
        connect(appState, &AppState::themeChanged, this, &GoodMorningView::applyScheme);
    connect(m_logo, &AsciiBackdrop::artWidthChanged, m_greeting, &homescreen::GreetingBox::setBoxWidth);
    connect(m_logo, &AsciiBackdrop::artWidthChanged, this, &GoodMorningView::fitLogo);

    // The greeting follows the clock (woken at the hour it changes) and the prompts follow
    // every save, without polling.
    m_refreshTimer = new QTimer(this);
    // One shot at a time: each timeout works out the next wait anew, as the distance to the next
    // greeting differs.
    m_refreshTimer->setSingleShot(true);
    m_refreshTimer->setTimerType(Qt::VeryCoarseTimer);
    connect(m_refreshTimer, &QTimer::timeout, this, [this] {
        refresh();
        scheduleGreeting();
    });
    connect(&GoodMorningMessages::notifier(), &GoodMorningNotifier::changed, this, [this] {
        // A save while hidden can be ignored, because showEvent refreshes anyway.
        if (isVisible())
            refresh();
    });

    refresh();
    applyMetrics();
    applyScheme();
}

void GoodMorningView::applyScheme()
{
    m_subtitle->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(palette::dimText(ChatWindow::isLightScheme(this)).name()));
}

// Cheap to call often: the text setter ignores an equal greeting, and the buttons are rebuilt only
// if the prompts differ from those on show.
void GoodMorningView::refresh()
{
    m_greeting->setText(greeting());
    const QList<QuickPrompt> prompts = GoodMorningMessages::load();
    if (prompts != m_prompts || m_buttons.size() != prompts.size())
        rebuildPrompts(prompts);
}

void GoodMorningView::rebuildPrompts(const QList<QuickPrompt> &prompts)
{
    // Deleting a button also takes it out of the layout. The list is cleared right after, so that
    // no pointer to a deleted button remains.
    qDeleteAll(m_buttons);
    m_buttons.clear();
    m_prompts = prompts;
    for (const QuickPrompt &prompt : prompts) {
        auto *button = new homescreen::QuickPromptButton(prompt, m_promptBox);
        // The current metrics are given here, since applyMetrics may not run again until the next
        // resize.
        button->setMetrics(m_metrics.labelPixels, m_metrics.emojiPixels, m_metrics.rowPadding);
        // The prompt text is sent, not the label.
        const QString text = prompt.prompt;
        // The text is captured by copy, so a click doesn't depend on m_prompts, which the next
        // rebuild replaces.
        connect(button, &QAbstractButton::clicked, this, [this, text] {
            if (m_chatService)
                m_chatService->sendMessage(text, std::nullopt, std::nullopt);
        });
        m_promptLayout->addWidget(button);
        m_buttons << button;
    }
    // An empty box is hidden, so that fitLogo counts neither its height nor a gap for it.
    m_promptBox->setVisible(!m_buttons.isEmpty());
    fitLogo();
}

void GoodMorningView::scheduleGreeting()
{
    const QDateTime now = Clock::now().toLocalTime();
    const int hour = now.time().hour();
    // At 09:30 the next change is at 12, but the wait is cut to an hour and then worked out again.
    // At 16:50:00 it is 17, and the timer gets 600000 + 1000 ms.
    const int next = hour < 12 ? 12 : hour < 17 ? 17 : 24;
    // 24 isn't a valid QTime hour, so midnight is written as 00:00 of the following day.
    const QDateTime at = next == 24 ? QDateTime(now.date().addDays(1), QTime(0, 0)) : QDateTime(now.date(), QTime(next, 0));
    // A second late, and at most an hour ahead, so that a clock change is caught up with.
    const qint64 ms = std::clamp<qint64>(now.msecsTo(at) + 1000, 1000, 3600 * 1000);
    // At most 3600000, so the value fits an int. Starting a timer that is already running replaces
    // its wait.
    m_refreshTimer->start(int(ms));
}

void GoodMorningView::applyMetrics()
{
    // The sizes and the visibility are set before fitLogo at the end, which reads the size hints
    // and skips hidden items.
    m_metrics = metricsFor(height());
    m_column->setSpacing(m_metrics.spacing);
    m_promptLayout->setSpacing(m_metrics.rowSpacing);
    m_greeting->setPixelSize(m_metrics.greetingPixels);
    for (auto *button : std::as_const(m_buttons))
        button->setMetrics(m_metrics.labelPixels, m_metrics.emojiPixels, m_metrics.rowPadding);
    m_subtitle->setVisible(!m_metrics.compact);
    // Without a callback the button would do nothing, so it is hidden then as well as in the
    // compact set.
    m_customize->setVisible(m_onCustomize && !m_metrics.compact);
    fitLogo();
}

// The logo takes what the greeting, the prompts and the rest leave of the height (and the
// width): it is drawn smaller, or left out, before anything would be cut off.
void GoodMorningView::fitLogo()
{
    const QMargins margins = m_column->contentsMargins();
    int others = margins.top() + margins.bottom() + m_greeting->sizeHint().height() + kBottomSpacerMinimum;
    int items = 2; // the logo with the greeting, and the spacer
    for (QWidget *item : {static_cast<QWidget *>(m_subtitle), m_promptBox, static_cast<QWidget *>(m_customize)}) {
        // isHidden, not isVisible: the latter is false for each child until the view itself is
        // shown, and the items would go uncounted.
        if (item->isHidden())
            continue;
        others += item->sizeHint().height();
        ++items;
    }
    // There is one gap fewer than items: with all three shown, items is 5, and a spacing of 7 adds
    // 28.
    others += (items - 1) * m_metrics.spacing;
    // Clamped at 0 when the rest needs more than there is. A view 500 px wide and 400 high whose
    // other parts take 290 leaves 484 by 110.
    const QSize room(std::max(0, width() - 2 * kLogoSideMargin), std::max(0, height() - others));
    m_logo->setReferenceHeight(height(), room);
    // Never squeezed below its drawing: the spacer under the prompts gives way first.
    m_logo->setMinimumHeight(std::min(m_logo->sizeHint().height(), room.height()));
}

void GoodMorningView::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    paintGlow(p, event->region(), QPoint(0, 0));
}

// The greeting's glow within region (this view's coordinates), on a painter whose origin lies at
// origin in this view.
void GoodMorningView::paintGlow(QPainter &p, const QRegion &region, QPoint origin)
{
    if (!m_greeting->isVisible())
        return;
    const int m = homescreen::GreetingBox::glowMargin;
    // The same rectangle that outerGlow's image covers, so area's top left is the image's pixel
    // (0, 0).
    const QRect area = m_greeting->geometry().adjusted(-m, -m, m, m);
    // Most repaints are the logo's lines, away from the glow.
    if (!region.intersects(area))
        return;
    const QImage &glow = m_greeting->outerGlow();
    if (glow.isNull())
        return;
    // Rect by rect, as the logo does: a clipped draw of the whole glow would walk all its rows.
    for (const QRect &r : region & area)
        p.drawImage(r.translated(-origin), glow, r.translated(-area.topLeft()));
}

void GoodMorningView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new height can move the view into another set of metrics, and a new width changes the
    // logo's room too.
    applyMetrics();
}

void GoodMorningView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Inside the panel the logo paints what lies under it (the panel's background and the top of
    // the greeting's glow), so that its many small repaints draw no widget but itself.
    if (ChatWindow::panelOf(this))
        m_logo->setUnderlay([this](QPainter &p, const QRegion &r) {
            ChatWindow::paintBackgroundUnder(m_logo, p, r);
            // The region arrives in the logo's coordinates and paintGlow wants the view's: with
            // the logo at (0, 6), a strip at y 10 is looked up at 16 and, with that origin
            // subtracted, painted back at 10.
            paintGlow(p, r.translated(m_logo->pos()), m_logo->pos());
        });
    else
        m_logo->setUnderlay(nullptr);
    applyScheme();
    refresh();
    // hideEvent stopped the timer, and the constructor never starts it, so each show has to.
    scheduleGreeting();
}

void GoodMorningView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A hidden greeting needs no waking; the hours missed are caught up with by the refresh in
    // showEvent.
    m_refreshTimer->stop();
}

void GoodMorningView::changeEvent(QEvent *event)
{
    // The activation event comes when the window loses focus as well as when it gains it; either
    // way, unchanged prompts leave the buttons in place.
    QWidget::changeEvent(event);
    // Back from the settings window: show what was just saved.
    if (event->type() == QEvent::ActivationChange && isVisible())
        refresh();

}
