#include "views/conversation/KaTeXBubble.h"

#include "views/conversation/MarkdownDocument.h"
#include "views/conversation/MathViewLoader.h"
#include "views/look/Palette.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

namespace {
// While the pointer works in the live page, its frames are taken this often, for this many
// frames after the last event.
constexpr int kLiveFrameMs = 33;
constexpr int kLiveFramesAfterInput = 12;
constexpr int kMaxGrabTries = 40;
constexpr int kStableGrabs = 3;
// How long a page may take to report its height (in settle intervals).
constexpr int kMaxWaits = 250;
} // namespace

KaTeXBubble::KaTeXBubble(const QString &content, QWidget *parent) : QWidget(parent), m_content(content)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(int(std::ceil(m_height)));
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);

    m_settle = new QTimer(this);
    m_settle->setSingleShot(true);
    m_settle->setInterval(settleMs);
    connect(m_settle, &QTimer::timeout, this, &KaTeXBubble::settle);

    m_leave = new QTimer(this);
    m_leave->setSingleShot(true);
    m_leave->setInterval(leaveMs);
    connect(m_leave, &QTimer::timeout, this, &KaTeXBubble::decide);

    m_liveFrames = new QTimer(this);
    m_liveFrames->setInterval(kLiveFrameMs);
    connect(m_liveFrames, &QTimer::timeout, this, &KaTeXBubble::refreshLive);
}

KaTeXBubble::~KaTeXBubble()
{
    MathStage::shared().release(this);
}

QWidget *KaTeXBubble::webView() const
{
    return m_owning ? MathStage::shared().view() : nullptr;
}

void KaTeXBubble::setContent(const QString &content)
{
    if (content == m_content)
        return;
    m_content = content;
    ++m_revision;
    if (m_frame.isNull())
        update();
    if (m_owning) {
        mathview::setContent(MathStage::shared().view(), m_content);
        m_reported = false;
        m_drawn = false;
        m_waits = 0;
        m_grabTries = 0;
        m_settle->start();
    } else {
        decide();
    }
}

bool KaTeXBubble::matches(const Picture &picture) const
{
    return !picture.image.isNull() && picture.revision == m_revision && picture.width == width() &&
           qFuzzyCompare(picture.scale, devicePixelRatioF());
}

bool KaTeXBubble::hasPicture() const
{
    return matches(m_picture);
}

bool KaTeXBubble::wantsLive() const
{
    return m_hovered || m_leave->isActive() || (m_selection && hasFocus());
}

bool KaTeXBubble::leavePage()
{
    const bool wasLive = m_live;
    m_owning = false;
    m_live = false;
    m_selection = false;
    m_settle->stop();
    m_liveFrames->stop();
    unsetCursor();
    return wasLive;
}

void KaTeXBubble::giveBack()
{
    const bool wasLive = leavePage();
    if (hasPicture() && m_frame != m_picture.image) {
        m_frame = m_picture.image;
        update();
    }
    MathStage::shared().release(this);
    if (wasLive)
        Q_EMIT liveChanged(false);
}

void KaTeXBubble::decide()
{
    if (!isVisible() || width() <= 1) {
        giveBack();
        return;
    }
    if (wantsLive()) {
        if (!m_owning) {
            MathStage::shared().request(this, true);
        } else if (!m_live) {
            m_live = true;
            Q_EMIT liveChanged(true);
        }
        return;
    }
    if (hasPicture()) {
        giveBack();
        return;
    }
    if (m_live) {
        m_live = false;
        m_liveFrames->stop();
        unsetCursor();
        Q_EMIT liveChanged(false);
    }
    if (!m_owning)
        MathStage::shared().request(this, false);
}

void KaTeXBubble::pageTaken()
{
    m_owning = true;
    m_reported = false;
    m_drawn = false;
    m_waits = 0;
    m_grabTries = 0;
    m_lastGrab = QImage();
    m_sameGrabs = 0;
    m_live = wantsLive();
    if (m_live)
        Q_EMIT liveChanged(true);
    m_settle->start();
}

void KaTeXBubble::pageLost()
{
    const bool wasLive = leavePage();
    if (hasPicture())
        m_frame = m_picture.image;
    update();
    if (wasLive)
        Q_EMIT liveChanged(false);
    // Still without a picture: back in the queue, once the one that took the page has it.
    QTimer::singleShot(0, this, [this] {
        if (!m_owning && !hasPicture())
            decide();
    });
}

void KaTeXBubble::pageHeight(double height)
{
    m_reported = true;
    if (int(std::ceil(height)) != this->height())
        m_drawn = false;
    setBubbleHeight(height);
    MathStage::shared().fitToOwner();
    m_grabTries = 0;
    m_settle->start();
}

void KaTeXBubble::pageDrawn(double viewHeight)
{
    if (std::abs(viewHeight - height()) > 1.0)
        return;
    m_drawn = true;
    m_sameGrabs = 0;
    m_settle->start();
}

void KaTeXBubble::pageChanged()
{
    m_grabTries = 0;
    m_settle->start();
}

void KaTeXBubble::pageSelection(bool has)
{
    m_selection = has;
    refreshLive();
    if (!has)
        decide();
}

void KaTeXBubble::setBubbleHeight(double height)
{
    // The same height again is no change (and causes no reload).
    if (height == m_height)
        return;
    m_height = height;
    setFixedHeight(int(std::ceil(height)));
    Q_EMIT bubbleHeightChanged(height);
}

// The grab over the bubble's rounded shape: the corners stay clear for what lies behind.
QImage KaTeXBubble::compose(const QPixmap &grab) const
{
    QImage image(grab.size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(grab.devicePixelRatio());
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QSizeF logical = QSizeF(grab.size()) / grab.devicePixelRatio();
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), logical), cornerRadius, cornerRadius);
    p.fillPath(path, palette::darkBg);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.drawPixmap(0, 0, grab);
    return image;
}

void KaTeXBubble::settle()
{
    if (!m_owning)
        return;
    MathStage &stage = MathStage::shared();
    // Nothing to take before the page has set this content, measured it and drawn it at the
    // bubble's size.
    if (!m_reported || (!m_drawn && m_waits < kMaxWaits)) {
        ++m_waits;
        if (m_reported || m_waits < kMaxWaits)
            m_settle->start();
        return;
    }
    const QPixmap grab = stage.grab();
    const QSize expected = (QSizeF(size()) * devicePixelRatioF()).toSize();
    if (grab.isNull() || grab.size() != expected) {
        // The page is still being fitted to the bubble.
        stage.fitToOwner();
        if (++m_grabTries < kMaxGrabTries)
            m_settle->start();
        return;
    }
    const QImage image = compose(grab);
    // The page draws in its own time: only a picture that stays the same over a few grabs is
    // taken as the page at rest.
    m_sameGrabs = image == m_lastGrab ? m_sameGrabs + 1 : 0;
    const bool stable = m_sameGrabs >= kStableGrabs;
    m_lastGrab = image;
    // Shown as it comes (a reply that streams), kept as the picture once it stays the same.
    if (m_frame != image) {
        m_frame = image;
        update();
    }
    if (!stable) {
        if (++m_grabTries < kMaxGrabTries) {
            m_settle->start();
            return;
        }
    }
    if (!m_selection && !m_liveFrames->isActive()) {
        if (m_picture.width != width() && m_picture.width > 0)
            m_previous = m_picture;
        m_picture = Picture{image, width(), devicePixelRatioF(), m_revision, m_height};
        Q_EMIT typeset();
    }
    decide();
}

void KaTeXBubble::refreshLive()
{
    if (!m_owning || !m_live) {
        m_liveFrames->stop();
        return;
    }
    MathStage &stage = MathStage::shared();
    const QPixmap grab = stage.grab();
    const QSize expected = (QSizeF(size()) * devicePixelRatioF()).toSize();
    if (!grab.isNull() && grab.size() == expected) {
        QImage image = compose(grab);
        if (image != m_frame) {
            m_frame = std::move(image);
            update();
        }
    }
    // The page's own pointer (a text beam, a hand over a link).
    if (QWidget *view = stage.view()) {
        QWidget *target = view->focusProxy() ? view->focusProxy() : view;
        if (cursor().shape() != target->cursor().shape())
            setCursor(target->cursor());
    }
    if (++m_liveTicks >= kLiveFramesAfterInput)
        m_liveFrames->stop();
}

bool KaTeXBubble::forward(QMouseEvent *event)
{
    if (!m_owning || !m_live)
        return false;
    QWidget *view = MathStage::shared().view();
    if (!view)
        return false;
    QWidget *target = view->focusProxy() ? view->focusProxy() : view;
    const QPointF local = target->mapFrom(view, event->position());
    QMouseEvent copy(event->type(), local, local, event->globalPosition(), event->button(), event->buttons(),
                     event->modifiers(), event->pointingDevice());
    QCoreApplication::sendEvent(target, &copy);
    m_liveTicks = 0;
    if (!m_liveFrames->isActive())
        m_liveFrames->start();
    return true;
}

void KaTeXBubble::mousePressEvent(QMouseEvent *event)
{
    // The right button opens the bubble's own menu (copy the source).
    if (event->button() != Qt::LeftButton || !forward(event)) {
        event->ignore();
        return;
    }
    setFocus(Qt::MouseFocusReason);
}

void KaTeXBubble::mouseMoveEvent(QMouseEvent *event)
{
    if (!forward(event))
        event->ignore();
}

void KaTeXBubble::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !forward(event))
        event->ignore();
}

void KaTeXBubble::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !forward(event))
        event->ignore();
}

void KaTeXBubble::wheelEvent(QWheelEvent *event)
{
    // The wheel scrolls the chat list around the bubble, never the page.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        QWheelEvent copy(w->mapFromGlobal(event->globalPosition()), event->globalPosition(), event->pixelDelta(),
                         event->angleDelta(), event->buttons(), event->modifiers(), event->phase(), event->inverted(),
                         event->source(), event->pointingDevice());
        copy.setAccepted(false);
        QCoreApplication::sendEvent(w, &copy);
        if (copy.isAccepted() || w->isWindow())
            break;
    }
    event->accept();
}

void KaTeXBubble::keyPressEvent(QKeyEvent *event)
{
    // Ctrl+C copies the selection; every other key goes to the widgets around.
    if (event->matches(QKeySequence::Copy) && m_owning && m_selection) {
        if (QWidget *view = MathStage::shared().view())
            QMetaObject::invokeMethod(view, "copySelection");
        return;
    }
    event->ignore();
}

void KaTeXBubble::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    // A selection lasts while the bubble has the focus or the pointer.
    if (m_selection && !m_hovered) {
        m_selection = false;
        decide();
    }
}

void KaTeXBubble::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    m_leave->stop();
    decide();
}

void KaTeXBubble::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    m_hovered = false;
    m_leave->start();
}

void KaTeXBubble::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (!hasPicture() && matches(m_previous)) {
        std::swap(m_picture, m_previous);
        m_frame = m_picture.image;
        setBubbleHeight(m_picture.height);
        update();
    }
    if (m_owning) {
        MathStage::shared().fitToOwner();
        m_drawn = false;
        m_grabTries = 0;
        m_lastGrab = QImage();
        m_sameGrabs = 0;
        m_settle->start();
    } else {
        decide();
    }
}

void KaTeXBubble::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Laid out first: the page is typeset at the width the bubble gets.
    QTimer::singleShot(0, this, &KaTeXBubble::decide);
}

void KaTeXBubble::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_hovered = false;
    m_leave->stop();
    decide();
}

void KaTeXBubble::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QSizeF frame = m_frame.isNull() ? QSizeF() : QSizeF(m_frame.size()) / m_frame.devicePixelRatio();
    if (!m_frame.isNull() && frame.toSize() == size()) {
        // The picture carries its own rounded shape.
        p.drawImage(0, 0, m_frame);
        return;
    }
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    p.fillPath(path, palette::darkBg);
    p.setClipPath(path);
    if (!m_frame.isNull()) {
        // A picture of another size, until the page has been set again.
        p.drawImage(0, 0, m_frame);
        return;
    }
    // Until the page has set the math, its source shows in the reply's font and colour.
    const markdown::Look look = markdown::Look::reply();
    p.setFont(look.body);
    p.setPen(look.text);
    p.drawText(QRectF(rect()).adjusted(12, 8, -12, -8), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
               m_content.left(placeholderChars));
}
