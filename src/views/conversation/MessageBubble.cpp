#include "views/conversation/MessageBubble.h"

#include "views/conversation/KaTeXBubble.h"
#include "views/conversation/MathViewLoader.h"
#include "views/conversation/MarkdownView.h"
#include "views/look/Palette.h"
#include "views/look/SettingsLook.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QPainterPath>
#include <QPaintEvent>
#include <QRegularExpression>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr int kBubbleRadius = 12;
// Addresses longer than this are not looked for across what arrived before.
constexpr qsizetype kLongestAddress = 4096;

bool hasMathMarker(QStringView c)
{
    return c.contains(QLatin1String("\\(")) || c.contains(QLatin1String("\\[")) || c.contains(QLatin1String("$$"));
}

const QRegularExpression &imageAddress()
{
    static const QRegularExpression pattern(QStringLiteral(R"(https?://[^\s"'<>]+\.(?:png|jpg|jpeg|gif|webp|svg))"),
                                            QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

// Pictures already decoded, so that a row that scrolls back into view shows them at once.
struct PictureCache
{
    QHash<QString, QPixmap> pictures;
    QStringList order;
    void insert(const QString &address, const QPixmap &picture)
    {
        if (!pictures.contains(address))
            order << address;
        pictures.insert(address, picture);
        while (order.size() > 64)
            pictures.remove(order.takeFirst());
    }
};
PictureCache &pictureCache()
{
    static PictureCache cache;
    return cache;
}

// A rounded, filled box around one child laid out with the bubble's padding.
class BubbleFrame : public QWidget
{
public:
    BubbleFrame(QColor fill, QWidget *parent) : QWidget(parent), m_fill(fill)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(12, 8, 12, 8);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter p(this);
        // Away from the corners the box is a plain fill (most repaints of a long reply).
        const QRect inner = rect().adjusted(0, kBubbleRadius + 1, 0, -kBubbleRadius - 1);
        if (inner.contains(event->region().boundingRect())) {
            for (const QRect &r : event->region())
                p.fillRect(r, m_fill);
            return;
        }
        p.setRenderHint(QPainter::Antialiasing);
        // A long reply's box is far taller than the screen: only the stretch that shows is
        // filled, its ends (and rounded corners) kept out of sight where the box goes on.
        QRectF box(rect());
        const QRect shown = event->rect();
        const qreal margin = 2 * kBubbleRadius + 2;
        if (box.top() < shown.top() - margin)
            box.setTop(shown.top() - margin);
        if (box.bottom() > shown.bottom() + margin)
            box.setBottom(shown.bottom() + margin);
        QPainterPath path;
        path.addRoundedRect(box, kBubbleRadius, kBubbleRadius);
        p.setClipRect(shown);
        p.fillPath(path, m_fill);
    }

private:
    QColor m_fill;
};

QNetworkAccessManager &pictureNetwork()
{
    static QNetworkAccessManager *manager = [] {
        auto *m = new QNetworkAccessManager(qApp);
        m->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        m->setTransferTimeout(30000);
        return m;
    }();
    return *manager;
}

} // namespace

// --- MessageImageView ---

MessageImageView::MessageImageView(const QString &address, QWidget *parent) : QWidget(parent), m_address(address)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        setPhase(Phase::failed);
        return;
    }
    const auto cached = pictureCache().pictures.constFind(address);
    if (cached != pictureCache().pictures.constEnd()) {
        m_picture = *cached;
        m_phase = Phase::loaded;
        return;
    }
    m_spinTimer = startTimer(50);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
    m_reply = pictureNetwork().get(request);
    QNetworkReply *reply = m_reply;
    // A picture larger than any a chat shows is not read to the end.
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64 total) {
        if (received > maxBytes || total > maxBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { finish(reply); });
}

MessageImageView::~MessageImageView()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void MessageImageView::finish(QNetworkReply *reply)
{
    reply->deleteLater();
    m_reply = nullptr;
    QImage image;
    if (reply->error() == QNetworkReply::NoError) {
        const QByteArray bytes = reply->readAll();
        if (bytes.size() <= maxBytes)
            image.loadFromData(bytes);
    }
    if (image.isNull()) {
        setPhase(Phase::failed);
        return;
    }
    m_picture = QPixmap::fromImage(image.scaled(300, 200, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pictureCache().insert(m_address, m_picture);
    setPhase(Phase::loaded);
}

void MessageImageView::setPhase(Phase phase)
{
    m_phase = phase;
    if (phase != Phase::loading && m_spinTimer) {
        killTimer(m_spinTimer);
        m_spinTimer = 0;
    }
    setVisible(phase != Phase::failed);
    updateGeometry();
    update();
    Q_EMIT phaseChanged(phase);
}

QSize MessageImageView::sizeHint() const
{
    switch (m_phase) {
    case Phase::loaded:
        return m_picture.size() + QSize(24, 0);
    case Phase::failed:
        return QSize(0, 0);
    case Phase::loading:
        break;
    }
    return QSize(100 + 24, 100);
}

void MessageImageView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (m_phase == Phase::loaded) {
        const QRectF target(12, 0, m_picture.width(), m_picture.height());
        QPainterPath clip;
        clip.addRoundedRect(target, 8, 8);
        p.setClipPath(clip);
        p.drawPixmap(target.topLeft(), m_picture);
    } else if (m_phase == Phase::loading) {
        QPen pen(palette().color(QPalette::Mid), 3);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        const QRectF ring(12 + 50 - 10, 50 - 10, 20, 20);
        p.drawArc(ring, -m_angle * 16, 270 * 16);
    }
}

void MessageImageView::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_spinTimer) {
        m_angle = (m_angle + 30) % 360;
        update();
    }
}

// --- MessageBubble ---

MessageBubble::MessageBubble(const ChatMessage &message, QWidget *parent) : QWidget(parent), m_message(message)
{
    m_hasMath = m_message.role != ChatMessage::Role::user && hasMathMarker(m_message.content);
    m_mathScanned = m_message.content.size();
    const bool isUser = m_message.role == ChatMessage::Role::user;
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 0, 16, 0);
    if (isUser)
        row->addSpacerItem(new QSpacerItem(minSpacer, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    m_column = new QVBoxLayout();
    m_column->setSpacing(4);
    row->addLayout(m_column, 1);
    if (m_message.role == ChatMessage::Role::assistant)
        row->addSpacerItem(new QSpacerItem(minSpacer, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    const Qt::Alignment side = isUser ? Qt::AlignRight : Qt::AlignLeft;

    m_group = new QWidget(this);
    m_groupLayout = new QVBoxLayout(m_group);
    m_groupLayout->setContentsMargins(0, 0, 0, 0);
    m_group->setAttribute(Qt::WA_Hover);
    m_group->installEventFilter(this);
    m_group->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_group, &QWidget::customContextMenuRequested, this, &MessageBubble::showContextMenu);
    m_column->addWidget(m_group);

    m_images = new QWidget(this);
    m_imagesLayout = new QVBoxLayout(m_images);
    m_imagesLayout->setContentsMargins(0, 0, 0, 0);
    m_imagesLayout->setSpacing(4);
    m_column->addWidget(m_images, 0, side);

    // The note: a picture symbol (where the icon theme has one) and the text.
    m_screenshotNote = new QWidget(this);
    auto *noteRow = new QHBoxLayout(m_screenshotNote);
    noteRow->setContentsMargins(0, 0, 0, 0);
    noteRow->setSpacing(4);
    auto *note = new QLabel(QStringLiteral("Screenshot attached"), m_screenshotNote);
    note->setTextFormat(Qt::PlainText);
    QFont caption = note->font();
    caption.setPixelSize(10);
    note->setFont(caption);
    QPalette notePalette = note->palette();
    QColor secondary = notePalette.color(QPalette::WindowText);
    secondary.setAlphaF(0.55f);
    notePalette.setColor(QPalette::WindowText, secondary);
    note->setPalette(notePalette);
    const QIcon photo = settingslook::symbol(QStringLiteral("photo"), 10, secondary);
    if (!photo.isNull()) {
        auto *icon = new QLabel(m_screenshotNote);
        icon->setPixmap(photo.pixmap(10, 10));
        noteRow->addWidget(icon);
    }
    noteRow->addWidget(note);
    m_screenshotLabel = note;
    m_column->addWidget(m_screenshotNote, 0, side);

    m_copyButton = new QToolButton(this);
    m_copyButton->setAutoRaise(true);
    m_copyButton->setCursor(Qt::PointingHandCursor);
    m_copyButton->setToolTip(QStringLiteral("Copy"));
    m_copyButton->setIcon(settingslook::symbol(QStringLiteral("doc.on.doc"), 10, QColor(255, 255, 255, 150)));
    m_copyButton->setIconSize(QSize(10, 10));
    m_copyButton->setStyleSheet(QStringLiteral(
        "QToolButton { font-size: 10px; padding: 4px; border: none; border-radius: 4px;"
        " background: rgba(255,255,255,40); color: rgba(255,255,255,150); }"));
    m_copyButton->installEventFilter(this);
    m_copyButton->hide();
    connect(m_copyButton, &QToolButton::clicked, this, &MessageBubble::copyContent);

    buildBubble();
    updateImages();
    m_screenshotNote->setVisible(m_message.hasScreenshot);
}

MessageBubble::Kind MessageBubble::kindFor(const ChatMessage &message)
{
    if (message.role == ChatMessage::Role::user)
        return Kind::plain;
    return hasMathMarker(message.content) ? Kind::math : Kind::markdown;
}

MessageBubble::Kind MessageBubble::shownKindFor(const ChatMessage &message)
{
    return shownKind(kindFor(message), message.content.size());
}

MessageBubble::Kind MessageBubble::shownKind(Kind kind, qsizetype size)
{
    // Without the math scripts, or past what the web view takes in one page, the reply is
    // better shown as Markdown than as an empty box.
    if (kind == Kind::math && (!mathview::available() || size > maxMathChars))
        return Kind::markdown;
    return kind;
}

MessageBubble::Kind MessageBubble::currentKind() const
{
    if (m_message.role == ChatMessage::Role::user)
        return Kind::plain;
    return shownKind(m_hasMath ? Kind::math : Kind::markdown, m_message.content.size());
}

QStringList MessageBubble::extractImageURLs(const QString &content)
{
    QStringList found;
    auto it = imageAddress().globalMatch(content);
    while (it.hasNext())
        found << it.next().captured(0);
    return found;
}

void MessageBubble::buildBubble()
{
    m_kind = currentKind();
    if (m_bubble) {
        m_groupLayout->removeWidget(m_bubble);
        m_bubble->deleteLater();
        m_bubble = nullptr;
        m_text = nullptr;
        m_math = nullptr;
        m_parts.clear();
        m_partStarts.clear();
    }
    const bool isUser = m_message.role == ChatMessage::Role::user;
    if (m_kind == Kind::math) {
        m_math = new KaTeXBubble(m_message.content, m_group);
        m_bubble = m_math;
        m_groupLayout->addWidget(m_bubble);
        m_column->setAlignment(m_group, Qt::Alignment());
        return;
    }
    auto *frame = new BubbleFrame(isUser ? palette::rgb(0, 0.55, 0.85) : palette::darkBg, m_group);
    m_bubble = frame;
    if (isUser) {
        markdown::Look look = markdown::Look::reply();
        look.text = Qt::white;
        m_text = new MarkdownView(frame, look);
        m_text->setPlainContent(m_message.content);
        frame->layout()->addWidget(m_text);
    } else {
        static_cast<QVBoxLayout *>(frame->layout())->setSpacing(markdown::Look::reply().blockGap);
        addPart(0);
        m_text = m_parts.first();
        showMarkdown(false);
    }
    m_groupLayout->addWidget(m_bubble);
    m_column->setAlignment(m_group, isUser ? Qt::AlignRight : Qt::AlignLeft);
}

void MessageBubble::addPart(qsizetype start)
{
    auto *part = new MarkdownView(m_bubble);
    part->setGround(palette::darkBg);
    if (!m_parts.isEmpty())
        part->startAtWidth(m_parts.last()->viewport()->width());
    // All parts together show at most as much as one document would.
    part->setShownLimit(markdown::DocumentBuilder::maxShownChars - start);
    m_parts << part;
    m_partStarts << start;
    connect(part, &MarkdownView::stepped, this, [this, part] {
        const qsizetype parts = m_parts.size();
        continueInNewPart(part);
        // A step within the same height (most pieces of a reply) leaves every size as it is.
        if (m_parts.size() == parts && !part->lastStepResized() && part->height() == part->heightForWidth(part->width()))
            return;
        // The sizes cached on the way up are stale now; the list places the bubble before the
        // step is drawn, so that it is drawn once, where it ends up.
        m_bubble->updateGeometry();
        m_group->updateGeometry();
        m_column->invalidate();
        updateGeometry();
        Q_EMIT grew();
        // A new part: the parts are placed in the box now too, not at the next layout pass.
        if (m_parts.size() != parts && m_bubble)
            m_bubble->layout()->activate();
    });
    for (MessageImageView *view : imageViews()) {
        if (view->phase() == MessageImageView::Phase::loaded)
            part->setImage(view->address(), view->picture());
    }
    m_bubble->layout()->addWidget(part);
    // Shown with the box rather than a moment later.
    if (m_bubble->isVisible())
        part->show();
}

void MessageBubble::showMarkdown(bool streaming)
{
    // A view, not a copy: the last part of a long reply would copy its whole rest every frame.
    const QStringView text = QStringView(m_message.content).mid(m_partStarts.last());
    if (streaming)
        m_parts.last()->setStreamingMarkdown(text);
    else
        m_parts.last()->setMarkdown(text.toString());
}

void MessageBubble::continueInNewPart(MarkdownView *part)
{
    if (m_parts.isEmpty() || part != m_parts.last())
        return;
    const qsizetype done = part->finishedSource();
    if (done < partChars || !part->canContinueElsewhere() || m_partStarts.last() + done >= markdown::DocumentBuilder::maxShownChars)
        return;
    // Finished blocks stay where they are; what follows goes on in a new document.
    addPart(m_partStarts.last() + done);
    part->endAt(done);
    showMarkdown(true);
}

bool MessageBubble::isRendered() const
{
    if (m_kind != Kind::markdown || m_parts.isEmpty())
        return !m_text || m_text->isComplete();
    for (MarkdownView *part : m_parts)
        if (!part->isComplete())
            return false;
    return m_partStarts.last() + m_parts.last()->sourceSize() == m_message.content.size();
}

void MessageBubble::setMessage(const ChatMessage &message)
{
    const qsizetype old = m_message.content.size();
    const bool grown = message.content.size() >= old && QStringView(message.content).left(old) == m_message.content;
    const bool same = grown && message.content.size() == old && message.hasScreenshot == m_message.hasScreenshot;
    // While the text grows the bubble keeps its own copy and appends to it: sharing the
    // conversation's string would make each of its appends copy the whole text. A string with no
    // room left (a reply that ended) is shared instead: growing it takes a new buffer anyway.
    const bool settled = message.content.capacity() <= message.content.size();
    if (same) {
        if (settled && !m_message.content.isSharedWith(message.content))
            m_message.content = message.content;
        return;
    }
    QString content = std::move(m_message.content);
    m_message = message;
    if (grown && !settled) {
        content.append(QStringView(message.content).mid(old));
        m_message.content = std::move(content);
    } else if (!grown) {
        // Replaced, not grown: every scan starts over, no offset into the old text survives.
        m_mathScanned = 0;
        m_hasMath = false;
        m_imageScanned = 0;
        m_imageAddresses.clear();
        m_imageEnds.clear();
        for (MessageImageView *view : imageViews()) {
            m_imagesLayout->removeWidget(view);
            delete view;
        }
    }
    if (!m_hasMath && m_message.role != ChatMessage::Role::user) {
        // Only what arrived is looked at (a marker may straddle the old end).
        const qsizetype from = std::max<qsizetype>(0, m_mathScanned - 1);
        m_hasMath = hasMathMarker(QStringView(m_message.content).mid(from));
    }
    m_mathScanned = m_message.content.size();
    if (currentKind() != m_kind || (!grown && m_kind == Kind::markdown)) {
        buildBubble();
    } else if (m_kind == Kind::math) {
        m_math->setContent(m_message.content);
    } else if (m_kind == Kind::markdown) {
        showMarkdown(true);
    } else {
        m_text->setPlainContent(m_message.content);
    }
    updateImages();
    m_screenshotNote->setVisible(m_message.hasScreenshot);
    updateHover();
}

QList<MessageImageView *> MessageBubble::imageViews() const
{
    return m_images->findChildren<MessageImageView *>(QString(), Qt::FindDirectChildrenOnly);
}

void MessageBubble::updateImages()
{
    // An address holds no white space: only the run after the last white space before what is
    // new can change, so only that part is searched again.
    const QString &c = m_message.content;
    qsizetype from = std::min(m_imageScanned, c.size());
    const qsizetype floor = std::max<qsizetype>(0, from - kLongestAddress);
    while (from > floor && !c.at(from - 1).isSpace())
        --from;
    QStringList addresses;
    QList<qsizetype> ends;
    for (qsizetype i = 0; i < m_imageAddresses.size(); ++i) {
        if (m_imageEnds[i] < from) {
            addresses << m_imageAddresses[i];
            ends << m_imageEnds[i];
        }
    }
    auto it = imageAddress().globalMatch(c, from);
    while (it.hasNext()) {
        const auto m = it.next();
        addresses << m.captured(0);
        ends << m.capturedEnd(0);
    }
    m_imageScanned = c.size();
    m_imageEnds = ends;
    if (addresses == m_imageAddresses)
        return;
    // A growing reply only adds addresses at its end; keep the pictures already loading.
    qsizetype keep = 0;
    while (keep < m_imageAddresses.size() && keep < addresses.size() && m_imageAddresses[keep] == addresses[keep])
        ++keep;
    const QList<MessageImageView *> views = imageViews();
    for (qsizetype i = keep; i < views.size(); ++i) {
        m_imagesLayout->removeWidget(views[i]);
        delete views[i];
    }
    for (qsizetype i = keep; i < addresses.size(); ++i) {
        auto *view = new MessageImageView(addresses[i], m_images);
        // The Markdown view shows the same picture where the text names it.
        connect(view, &MessageImageView::phaseChanged, this, [this, view](MessageImageView::Phase phase) {
            if (phase == MessageImageView::Phase::loaded && m_kind == Kind::markdown)
                for (MarkdownView *part : m_parts)
                    part->setImage(view->address(), view->picture());
        });
        if (view->phase() == MessageImageView::Phase::loaded && m_kind == Kind::markdown)
            for (MarkdownView *part : m_parts)
                part->setImage(view->address(), view->picture());
        m_imagesLayout->addWidget(view);
    }
    m_imageAddresses = addresses;
    m_images->setVisible(!addresses.isEmpty());
}

void MessageBubble::copyContent() const
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(m_message.content);
}

void MessageBubble::showContextMenu(const QPoint &pos)
{
    QMenu menu(this);
    menu.addAction(QStringLiteral("Copy"), this, &MessageBubble::copyContent);
    menu.exec(m_group->mapToGlobal(pos));
}

bool MessageBubble::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_group || watched == m_copyButton) {
        switch (event->type()) {
        case QEvent::Enter:
            m_hovered = true;
            updateHover();
            break;
        case QEvent::Leave: {
            // Moving from the bubble onto its copy button (or back) stays inside the group.
            const QPoint global = QCursor::pos();
            const bool inGroup = m_group->rect().contains(m_group->mapFromGlobal(global));
            const bool inButton = m_copyButton->isVisible() && m_copyButton->rect().contains(m_copyButton->mapFromGlobal(global));
            m_hovered = watched == m_group ? inButton : inGroup;
            updateHover();
            break;
        }
        case QEvent::Resize:
        case QEvent::Move:
            if (watched == m_group)
                placeCopyButton();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MessageBubble::updateHover()
{
    const bool show = m_hovered && !m_message.content.isEmpty();
    if (show) {
        placeCopyButton();
        m_copyButton->show();
        m_copyButton->raise();
    } else {
        m_copyButton->hide();
    }
}

void MessageBubble::placeCopyButton()
{
    m_copyButton->adjustSize();
    const QRect group = m_group->geometry();
    const QSize size = m_copyButton->sizeHint();
    if (m_message.role == ChatMessage::Role::user)
        m_copyButton->move(group.left() - 4, group.top() + 4);
    else
        m_copyButton->move(group.right() + 1 - size.width() + 4, group.top() + 4);
}

void MessageBubble::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeCopyButton();
}
