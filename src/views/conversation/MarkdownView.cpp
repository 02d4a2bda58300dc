#include "views/conversation/MarkdownView.h"

#include "views/conversation/TaskBoxes.h"

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QDesktopServices>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QApplication>
#include <QPaintEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

MarkdownView::MarkdownView(QWidget *parent, markdown::Look look) : QTextBrowser(parent), m_look(std::move(look))
{
    setReadOnly(true);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setContextMenuPolicy(Qt::NoContextMenu);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    // The style sheet's colour is what list bullets and rules are drawn in.
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; border: none; color: %1; }").arg(m_look.text.name()));
    // The width is set only when it changes (every change lays the whole text out again); a
    // resize alone lays out nothing.
    setLineWrapMode(QTextEdit::FixedPixelWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setFont(m_look.body);
    QPalette colours = palette();
    colours.setColor(QPalette::Text, m_look.text);
    colours.setColor(QPalette::Dark, m_look.rule);
    setPalette(colours);
    m_builder = std::make_unique<markdown::DocumentBuilder>(document(), m_look);
    // The text may be laid out wider than the view (where nothing wraps); it never scrolls.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value != 0)
            horizontalScrollBar()->setValue(0);
    });

    // The picture of a streaming text's final blocks goes a moment after the text stops.
    m_dropSnapshot = new QTimer(this);
    m_dropSnapshot->setSingleShot(true);
    m_dropSnapshot->setInterval(500);
    connect(m_dropSnapshot, &QTimer::timeout, this, [this] {
        if (m_builder->isComplete() && !m_buildTimer->isActive())
            m_streaming = false;
        dropSnapshot();
    });
    m_buildTimer = new QTimer(this);
    m_buildTimer->setSingleShot(true);
    connect(m_buildTimer, &QTimer::timeout, this, &MarkdownView::buildStep);
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &url) {
        if (opensLink(url))
            QDesktopServices::openUrl(url);
    });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] { updateGeometry(); });
}

MarkdownView::~MarkdownView() = default;

bool MarkdownView::opensLink(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto");
}

void MarkdownView::setMarkdown(const QString &md)
{
    m_streaming = false;
    dropSnapshot();
    m_builder->setPlain(false);
    m_builder->setSource(md);
    buildStep();
}

void MarkdownView::setPlainContent(const QString &text)
{
    m_streaming = false;
    dropSnapshot();
    m_builder->setPlain(true);
    m_builder->setSource(text);
    buildStep();
}

void MarkdownView::setStreamingMarkdown(QStringView md)
{
    m_streaming = true;
    m_builder->setPlain(false);
    m_builder->setSource(md);
    if (m_builder->isComplete())
        return;
    // A piece that comes a frame or more after the last step is shown at once; pieces closer
    // together wait for the frame.
    if (!m_buildTimer->isActive() && (!m_sinceBuild.isValid() || m_sinceBuild.elapsed() >= frameMs))
        buildStep();
    else
        scheduleBuild();
}

void MarkdownView::scheduleBuild()
{
    if (m_buildTimer->isActive())
        return;
    // At most once per frame.
    const qint64 since = m_sinceBuild.isValid() ? m_sinceBuild.elapsed() : frameMs;
    m_buildTimer->start(int(std::max<qint64>(0, frameMs - since)));
}

void MarkdownView::applyPendingWidth()
{
    m_waitsInQueue = false;
    if (m_pendingWidth <= 0)
        return;
    const int before = m_layoutWidth;
    layOutAt(m_pendingWidth);
    m_pendingWidth = -1;
    if (m_layoutWidth != before) {
        updateGeometry();
        // Placed at its new height before it is drawn there, as after a step.
        m_stepResized = true;
        Q_EMIT stepped();
    }
}

void MarkdownView::buildStep()
{
    m_buildTimer->stop();
    m_sinceBuild.start();
    // Text added at a width about to change would be laid out twice.
    applyPendingWidth();
    const int given = viewport()->width();
    if (m_layoutWidth > 0 && given > 0 && given != m_layoutWidth && isVisible() && !visibleRegion().isEmpty())
        layOutAt(given);
    // What building (with its layout) costs per character: the same for every view, so that a
    // new part of a long reply starts from what the parts before it measured.
    static double msPerChar = 0.003;
    QElapsedTimer work;
    work.start();
    bool done = m_builder->isComplete();
    for (int steps = 0; !done; ++steps) {
        // Each step takes as much new text as the frame's time left is expected to build, so
        // that a fast reply is shown a frame later rather than stalling the frame.
        const double left = workPerFrameMs - double(work.nsecsElapsed()) / 1e6;
        // The unfinished last block is built again with it; a long one is outgrown in a few
        // steps rather than rebuilt for a little more text each time.
        const qsizetype pending = m_builder->pending();
        const qsizetype again = m_builder->unstable();
        const auto fits = qsizetype(left / msPerChar) - again;
        // A step that would not fit waits for the next frame (the first always moves on).
        if (steps > 0 && fits < minStepChars)
            break;
        const qsizetype budget =
            std::clamp(steps == 0 ? std::max(fits, again / 2) : fits, minStepChars, markdown::DocumentBuilder::defaultBudget);
        const qint64 start = work.nsecsElapsed();
        done = m_builder->build(budget);
        const qsizetype built = std::min(budget, pending) + again;
        if (built >= minStepChars) {
            const double rate = double(work.nsecsElapsed() - start) / 1e6 / double(built);
            // A step that took longer than expected counts at once; a faster one slowly.
            msPerChar = rate > msPerChar ? 0.5 * msPerChar + 0.5 * rate : 0.7 * msPerChar + 0.3 * rate;
        }
    }
    // Only what the step changed is drawn again: from the first block it touched down to the
    // lower of the old and new ends (a code box or quote bar reaches a little beyond its text).
    const int from = m_builder->takeChangedFrom();
    const qreal height = document()->documentLayout()->documentSize().height();
    m_stepResized = !qFuzzyCompare(height + 1, m_steppedHeight + 1);
    if (from != INT_MAX) {
        const QTextBlock block = document()->findBlock(from);
        const qreal top = block.isValid() ? document()->documentLayout()->blockBoundingRect(block).top() : 0;
        const int margin = markdown::codePadding + 2;
        const int y = std::max(0, int(std::floor(top)) - margin);
        m_snapshot.bottom = std::min(m_snapshot.bottom, y);
        viewport()->update(QRect(0, y, viewport()->width(), int(std::ceil(std::max(height, m_steppedHeight))) + margin - y));
    }
    m_steppedHeight = height;
    // A text that starts short is laid out as narrow as it was; once a line of it breaks there,
    // it takes the room it is given, as the same text built at once does.
    if (from != INT_MAX && m_wraps != Wraps::yes && wrapsFrom(m_wraps == Wraps::unknown ? 0 : from)) {
        m_wraps = Wraps::yes;
        m_stepResized = true;
        // The width it is about to get is taken at once, so that it is drawn once, there.
        m_widenAtOnce = true;
    }
    if (m_stepResized)
        updateGeometry();
    if (!done)
        scheduleBuild();
    else
        Q_EMIT rendered();
    Q_EMIT stepped();
}

void MarkdownView::endAt(qsizetype n)
{
    m_builder->setSource(m_builder->source().left(n));
    buildStep();
}

void MarkdownView::setImage(const QString &address, const QPixmap &picture)
{
    dropSnapshot();
    document()->addResource(QTextDocument::ImageResource, QUrl(address), picture);
    // Only the places that show this picture are laid out again.
    for (QTextBlock b = document()->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.charFormat().isImageFormat() && f.charFormat().toImageFormat().name() == address)
                document()->markContentsDirty(f.position(), f.length());
        }
    }
    updateGeometry();
}

QVariant MarkdownView::loadResource(int type, const QUrl &)
{
    // A picture given to the view is among the document's own resources and never asked for.
    if (type == QTextDocument::ImageResource) {
        static const QPixmap nothing = [] {
            QPixmap p(1, 1);
            p.fill(Qt::transparent);
            return p;
        }();
        return nothing;
    }
    return QVariant();
}

void MarkdownView::layOutAt(int width) const
{
    width = std::max(1, width);
    if (width == m_layoutWidth)
        return;
    if (m_layoutWidth > 0) {
        // Where no line wraps at either width, the layout is the same: keep it.
        const qreal natural = document()->idealWidth();
        if (natural <= width && natural <= m_layoutWidth && !wraps())
            return;
    }
    m_layoutWidth = width;
    m_wraps = Wraps::unknown;
    const_cast<MarkdownView *>(this)->dropSnapshot();
    const_cast<MarkdownView *>(this)->setLineWrapColumnOrWidth(width);
}

void MarkdownView::startAtWidth(int width)
{
    if (m_layoutWidth < 0 && width > 0)
        layOutAt(width);
}

bool MarkdownView::wrapsFrom(int position) const
{
    for (QTextBlock b = document()->findBlock(position); b.isValid(); b = b.next()) {
        if (b.layout() && b.layout()->lineCount() > 1)
            return true;
    }
    return false;
}

bool MarkdownView::wraps() const
{
    if (m_wraps == Wraps::unknown) {
        document()->documentLayout()->documentSize();
        m_wraps = wrapsFrom(0) ? Wraps::yes : Wraps::no;
    }
    return m_wraps == Wraps::yes;
}

int MarkdownView::idealWidth(int limit) const
{
    if (m_layoutWidth < 0)
        layOutAt(limit);
    return std::min(limit, std::max(1, int(std::ceil(document()->idealWidth())) + 2));
}

int MarkdownView::heightForWidth(int width) const
{
    width = std::max(1, width);
    if (m_layoutWidth < 0)
        layOutAt(width);
    const qreal height = document()->documentLayout()->documentSize().height();
    if (width == m_layoutWidth)
        return int(std::ceil(height));
    const qreal natural = document()->idealWidth();
    if (natural <= width && natural <= m_layoutWidth)
        return int(std::ceil(height));
    // Layouts ask at many widths; laying the text out at each would cost a full layout per
    // question. The text is laid out at the width it gets (resizeEvent); other widths get an
    // estimate that keeps the area.
    const qreal line = QFontMetricsF(m_look.body).lineSpacing();
    return int(std::ceil(std::max(line, height * m_layoutWidth / width)));
}

namespace {

// Long texts in sight that wait to be laid out at their new width, taken in turn a few
// milliseconds a frame, so that narrowing the panel never lays several long parts out at once.
struct WidthQueue
{
    QList<QPointer<MarkdownView>> views;
    QPointer<QTimer> timer;
};
WidthQueue &widthQueue()
{
    static WidthQueue queue;
    return queue;
}

} // namespace

void MarkdownView::queueWidth()
{
    WidthQueue &q = widthQueue();
    if (!q.views.contains(this))
        q.views << this;
    if (!q.timer) {
        q.timer = new QTimer(qApp);
        q.timer->setSingleShot(true);
        QObject::connect(q.timer, &QTimer::timeout, qApp, &MarkdownView::layOutWaiting);
    }
    if (!q.timer->isActive())
        q.timer->start(frameMs);
}

void MarkdownView::layOutWaiting()
{
    WidthQueue &q = widthQueue();
    QElapsedTimer work;
    work.start();
    // At least one view a frame, more while they fit.
    while (!q.views.isEmpty() && (work.elapsed() == 0 || work.elapsed() < workPerFrameMs)) {
        const QPointer<MarkdownView> view = q.views.takeFirst();
        if (view)
            view->applyPendingWidth();
    }
    if (!q.views.isEmpty())
        q.timer->start(frameMs);
}

void MarkdownView::resizeEvent(QResizeEvent *event)
{
    QTextBrowser::resizeEvent(event);
    const int width = viewport()->width();
    if (m_layoutWidth > 0 && width != m_layoutWidth && isVisible()) {
        // Out of sight (a part of a long reply scrolled away) the new width waits for the
        // next paint; a long text in sight waits its turn. Until then the height is an
        // estimate and the text shows at its old width.
        const bool inSight = !visibleRegion().isEmpty();
        const bool widens = m_widenAtOnce && width > m_layoutWidth;
        if (!widens && (!inSight || document()->characterCount() > layOutAtOnceChars)) {
            m_pendingWidth = width;
            m_waitsInQueue = inSight;
            if (inSight)
                queueWidth();
            // Its height is an estimate until then: the bubble is fitted to that.
            updateGeometry();
            return;
        }
    }
    m_pendingWidth = -1;
    m_widenAtOnce = false;
    const int before = m_layoutWidth;
    layOutAt(viewport()->width());
    if (m_layoutWidth != before) {
        updateGeometry();
        // Fitted to its new height before it is drawn, as after a step.
        const qreal height = document()->documentLayout()->documentSize().height();
        if (!qFuzzyCompare(height + 1, m_steppedHeight + 1)) {
            m_steppedHeight = height;
            m_stepResized = true;
            Q_EMIT stepped();
        }
    }
}

QSize MarkdownView::sizeHint() const
{
    // Laid out narrower than the room it may have, a text whose lines break there wants all of it.
    if (m_layoutWidth > 0 && wraps())
        return QSize(10000, heightForWidth(m_layoutWidth));
    const int w = idealWidth(m_layoutWidth > 0 ? m_layoutWidth : 10000);
    return QSize(w, heightForWidth(w));
}

QSize MarkdownView::minimumSizeHint() const { return QSize(1, 1); }

// The first block whose box reaches y (blocks are laid out top to bottom).
static QTextBlock firstBlockBelow(QTextDocument *doc, qreal y)
{
    QAbstractTextDocumentLayout *layout = doc->documentLayout();
    int lo = 0, hi = doc->blockCount() - 1;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (layout->blockBoundingRect(doc->findBlockByNumber(mid)).bottom() < y)
            lo = mid + 1;
        else
            hi = mid;
    }
    return doc->findBlockByNumber(lo);
}

QMimeData *MarkdownView::createMimeDataFromSelection() const
{
    // Task boxes are drawings, not text: a copy leaves them out.
    if (QMimeData *withBoxes = markdown::taskbox::mimeDataFor(textCursor()))
        return withBoxes;
    return QTextBrowser::createMimeDataFromSelection();
}

void MarkdownView::paintDecorations(QPainter &painter, const QRectF &clip) const
{
    QTextDocument *doc = document();
    QAbstractTextDocumentLayout *layout = doc->documentLayout();
    const qreal right = std::min<qreal>(viewport()->width(), m_layoutWidth > 0 ? m_layoutWidth : viewport()->width());
    QTextBlock b = firstBlockBelow(doc, clip.top());
    // A code box that starts above the visible part is painted from its first line.
    while (b.isValid() && b.previous().isValid() && (b.blockFormat().intProperty(markdown::codeProperty) & markdown::codeLine) &&
           !(b.blockFormat().intProperty(markdown::codeProperty) & markdown::codeFirst))
        b = b.previous();
    qreal boxTop = -1;
    int boxLeft = 0;
    auto paintBox = [&](qreal bottom) {
        QPainterPath path;
        path.addRoundedRect(QRectF(boxLeft, boxTop, right - boxLeft, bottom - boxTop), 6, 6);
        painter.fillPath(path, m_look.codeBackground);
        boxTop = -1;
    };
    for (; b.isValid(); b = b.next()) {
        const QRectF r = layout->blockBoundingRect(b);
        const QTextBlockFormat f = b.blockFormat();
        const int code = f.intProperty(markdown::codeProperty);
        if (r.top() > clip.bottom() && boxTop < 0)
            break;
        if (code & markdown::codeFirst) {
            boxTop = r.top() - markdown::codePadding;
            boxLeft = f.intProperty(markdown::codeLeftProperty);
        }
        if ((code & markdown::codeLast) && boxTop >= 0)
            paintBox(r.bottom() + markdown::codePadding);
        const int quotes = f.intProperty(markdown::quoteLevelProperty);
        for (int level = 0; level < quotes; ++level)
            painter.fillRect(QRectF(level * markdown::quoteIndent + 1, r.top(), 3, r.height()), m_look.rule);
        if (r.top() > clip.bottom() + 2000)
            break;
    }
    if (boxTop >= 0)
        paintBox(clip.bottom() + 20);
}

void MarkdownView::paintText(QPaintEvent *event)
{
    {
        QPainter painter(viewport());
        painter.setRenderHint(QPainter::Antialiasing);
        paintDecorations(painter, QRectF(event->rect()));
    }
    QTextBrowser::paintEvent(event);
}

void MarkdownView::paintEvent(QPaintEvent *event)
{
    if (!m_waitsInQueue)
        applyPendingWidth();
    const QRect rect = event->rect();
    // While the text streams, the blocks that are final are drawn from a picture of them: the
    // list follows the reply line by line, and each step would draw every line in sight again.
    const int stable = m_streaming && m_ground.isValid() && m_pendingWidth < 0 && !textCursor().hasSelection() ? finishedTop() : 0;
    const QRect still = rect & QRect(0, 0, viewport()->width(), stable);
    if (still.isEmpty() || !snapshotCovers(still)) {
        paintText(event);
        return;
    }
    {
        QPainter painter(viewport());
        const qreal dpr = m_snapshot.image.devicePixelRatio();
        painter.drawImage(still, m_snapshot.image,
                          QRectF(QPointF(still.x(), still.y() - m_snapshot.top) * dpr, QSizeF(still.size()) * dpr));
    }
    const QRect live = rect & QRect(0, stable, viewport()->width(), QWIDGETSIZE_MAX / 2);
    if (!live.isEmpty()) {
        QPaintEvent rest(live);
        paintText(&rest);
    }
}

int MarkdownView::finishedTop() const
{
    // Above the first block still built again, less what a code box or quote bar of it reaches.
    const int tail = m_builder->tailPosition();
    if (tail <= 0)
        return 0;
    const QTextBlock block = document()->findBlock(tail);
    if (!block.isValid())
        return 0;
    const qreal top = document()->documentLayout()->blockBoundingRect(block).top();
    return std::max(0, int(std::floor(top)) - markdown::codePadding - 2);
}

bool MarkdownView::snapshotCovers(const QRect &need)
{
    Snapshot &s = m_snapshot;
    const qreal dpr = devicePixelRatioF();
    const int width = viewport()->width();
    const int rows = s.image.isNull() ? 0 : int(s.image.height() / s.image.devicePixelRatio());
    if (s.image.isNull() || s.width != width || !qFuzzyCompare(s.dpr, dpr) || need.top() < s.top ||
        need.bottom() >= s.top + rows) {
        // What is asked and half a window more below it: the list keeps to the end of a
        // growing reply, so what it asks next lies further down.
        const int height = need.height() + std::max(200, window()->height() / 2);
        s.image = QImage(QSize(width, height) * dpr, QImage::Format_RGB32);
        if (s.image.isNull())
            return false;
        s.image.setDevicePixelRatio(dpr);
        s.width = width;
        s.dpr = dpr;
        s.top = need.top();
        s.bottom = need.top();
    }
    if (need.bottom() + 1 > s.bottom) {
        const QRect strip(0, std::max(s.bottom, s.top), width, need.bottom() + 1 - std::max(s.bottom, s.top));
        // On the ground it is shown on, so that the picture is the very pixels a direct paint gives.
        QPainter p(&s.image);
        p.fillRect(strip.translated(0, -s.top), m_ground);
        p.translate(0, -s.top);
        p.setClipRect(strip);
        p.setRenderHint(QPainter::Antialiasing);
        paintDecorations(p, QRectF(strip));
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = palette();
        context.clip = QRectF(strip);
        document()->documentLayout()->draw(&p, context);
        s.bottom = need.bottom() + 1;
    }
    m_dropSnapshot->start();
    return true;
}

void MarkdownView::dropSnapshot()
{
    m_snapshot = Snapshot();
}

void MarkdownView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange)
        dropSnapshot();
    QTextBrowser::changeEvent(event);
}

void MarkdownView::wheelEvent(QWheelEvent *event)
{
    // Never scrolls itself: the chat list around it does.
    event->ignore();
}
