/*
 * Holds the send, drop and screen-switch helpers and the small widgets from which the chat bars
 * are built. AppState is the meeting point: typing, drops and the remove button write the input
 * text or pending picture into it, and the widgets redraw from its change signals instead of
 * calling each other. Sending reads both values from the state and clears them, which empties the
 * field and the preview by the same route. The spinner and the elided label stand apart from the
 * state and depend on what their owner sets. State pointers are guarded, so the widgets go quiet
 * when the state is gone.
 */
#include "views/panel/ChatBarParts.h"

#include "models/AppState.h"
#include "services/ChatService.h"
#include "views/look/Palette.h"
#include "views/panel/ChatWindow.h"
#include "views/panel/ImageIntake.h"
#include "views/look/TooltipButton.h"

#include <QAbstractButton>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>

#include <cmath>

namespace chatbar {

bool isSendable(const AppState *appState)
{
    // Text made of blanks does not count. A pending picture counts by its presence, whether or not
    // it can be decoded for the preview.
    return appState && (!appState->inputText().trimmed().isEmpty() || appState->pendingImageData().has_value());
}

bool sendFromBar(AppState *appState, ChatService *chatService)
{
    if (!appState)
        return false;
    // Both values are copied out first, because the setters below empty the state they come from.
    QString text = appState->inputText().trimmed();
    const std::optional<QByteArray> image = appState->pendingImageData();
    if (text.isEmpty() && !image)
        return false;
    appState->setInputText(QString());
    appState->setPendingImageData(std::nullopt);
    if (text.isEmpty())
        text = QStringLiteral("What's in this image?");
    if (chatService)
        chatService->sendMessage(text, std::nullopt, image);
    return true;
}

bool takeDrop(QDropEvent *event, AppState *appState, QObject *context)
{
    // The event's mime data belongs to the running drag and may not be used after the handler
    // returns, so whatever is needed later is taken out of it here.
    std::optional<imageintake::DropOffer> offer = imageintake::takeDropOffer(event->mimeData());
    if (!offer)
        return false;
    event->acceptProposedAction();
    QPointer<AppState> state(appState);
    // A zero timer runs on a later pass of the event loop, once the drop handler has returned. If
    // context is destroyed before then, the call is dropped; the state has its own guard because
    // it may go separately.
    QTimer::singleShot(0, context, [state, offer = std::move(*offer)] {
        // A drop that cannot be resolved leaves an earlier pending picture in place.
        if (auto bytes = imageintake::resolveDrop(offer); bytes && state)
            state->setPendingImageData(std::move(bytes));
    });
    return true;
}

TooltipButton *makeScreenButton(AppState *appState, TooltipEdge tooltipEdge, QWidget *parent)
{
    // The button's callback can outlive the state, so it holds a guarded pointer.
    QPointer<AppState> state(appState);
    return new TooltipButton(QStringLiteral("camera"), QStringLiteral("camera.viewfinder"), false, QString(), tooltipEdge,
                             [state] {
                                 if (state)
                                     state->setIsContextEnabled(!state->isContextEnabled());
                             },
                             parent);
}

namespace {
// The system blue, faint, while something is dragged over a bar.
const QColor kDragTint(10, 132, 255, 26);
} // namespace

DropBar::DropBar(AppState *appState, QWidget *parent) : QWidget(parent), m_appState(appState)
{
    // Qt delivers drag events only to widgets that ask for them.
    setAcceptDrops(true);
}

void DropBar::paintEvent(QPaintEvent *)
{
    if (!m_isDragOver)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), kDragTint);
}

void DropBar::setDragOver(bool over)
{
    if (m_isDragOver == over)
        return;
    m_isDragOver = over;
    update();
}

void DropBar::dragEnterEvent(QDragEnterEvent *event)
{
    // A drag left unaccepted here gets no tint, and Qt sends this widget no drop for it.
    if (!imageintake::acceptsDrag(event->mimeData()))
        return;
    event->acceptProposedAction();
    setDragOver(true);
}

void DropBar::dragLeaveEvent(QDragLeaveEvent *)
{
    setDragOver(false);
}

void DropBar::dropEvent(QDropEvent *event)
{
    // Qt sends no leave event after a drop, so the tint has to be cleared here as well.
    setDragOver(false);
    takeDrop(event, m_appState, this);
}

MessageField::MessageField(AppState *appState, QWidget *parent) : QLineEdit(parent), m_appState(appState)
{
    setPlaceholderText(QStringLiteral("hi ;) what can i do for you?"));
    setAccessibleName(QStringLiteral("Message"));
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    applyScheme();
    if (appState)
        setText(appState->inputText());
    // textEdited fires for the user's edits and not for setText, so text pushed in from the state
    // is not written back to it.
    connect(this, &QLineEdit::textEdited, this, [this](const QString &text) {
        if (m_appState)
            m_appState->setInputText(text);
    });
    if (appState) {
        connect(appState, &AppState::themeChanged, this, &MessageField::applyScheme);
        // After a keystroke the state already equals the field and nothing happens here. When
        // sendFromBar() empties the state the two differ, and this clears the field.
        connect(appState, &AppState::inputTextChanged, this, [this] {
            // Only changes made elsewhere; setText would move the cursor while typing.
            if (m_appState && text() != m_appState->inputText())
                setText(m_appState->inputText());
        });
    }
}

void MessageField::applyScheme()
{
    // Set on the field itself: the application's style sheet keeps the panel's palette from
    // reaching it.
    const bool light = ChatWindow::isLightScheme(this);
    QPalette pal = palette();
    pal.setColor(QPalette::Text, palette::primaryText(light));
    pal.setColor(QPalette::PlaceholderText, palette::secondaryText(light));
    setPalette(pal);
}

void MessageField::showEvent(QShowEvent *event)
{
    QLineEdit::showEvent(event);
    // The scheme is looked up afresh on each show, so colours chosen during construction are not
    // final.
    applyScheme();
}

void MessageField::dragEnterEvent(QDragEnterEvent *event)
{
    if (imageintake::acceptsDrag(event->mimeData())) {
        // An ignored drag event goes on to the parent widget, which lets a surrounding DropBar
        // take it. The base class would accept a dragged file as text, since its address can be
        // read as such.
        event->ignore();
        return;
    }
    QLineEdit::dragEnterEvent(event);
}

ActivitySpinner::ActivitySpinner(int diameter, QColor color, QWidget *parent) : QWidget(parent), m_color(color)
{
    setFixedSize(diameter, diameter);
    m_timer = new QTimer(this);
    m_timer->setInterval(50);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // Thirty degrees every 50 ms makes twelve steps and a full turn in 600 ms.
        m_angle = (m_angle + 30) % 360;
        update();
    });
}

void ActivitySpinner::showEvent(QShowEvent *)
{
    // The timer runs between show and hide, so a hidden spinner causes no wake-ups or repaints.
    m_timer->start();
}

void ActivitySpinner::hideEvent(QHideEvent *)
{
    m_timer->stop();
}

void ActivitySpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double side = std::min(width(), height());
    const QPointF centre(width() / 2.0, height() / 2.0);
    // The spare pixel makes room for the round cap. At a diameter of 22 the spokes run from radius
    // 5 to 10 with a stroke of about 1.8, so the cap reaches about 10.9 of the 11 available.
    const double outer = side / 2.0 - 1;
    const double inner = outer * 0.5;
    const double stroke = std::max(1.5, side / 12.0);
    // Eight spokes, the leading one brightest.
    for (int i = 0; i < 8; ++i) {
        QColor c = m_color;
        c.setAlphaF(static_cast<float>(0.25 + 0.75 * ((8 - i) % 8) / 8.0));
        painter.setPen(QPen(c, stroke, Qt::SolidLine, Qt::RoundCap));
        // Spokes stand 45 degrees apart. Since y grows downwards, a growing m_angle turns them
        // clockwise.
        const double a = (m_angle - i * 45) * M_PI / 180.0;
        painter.drawLine(centre + QPointF(std::cos(a) * inner, std::sin(a) * inner),
                         centre + QPointF(std::cos(a) * outer, std::sin(a) * outer));
    }
}

// At least one line is allowed whatever is passed, which linesFor() needs to recognise its last
// line.
ElidedLabel::ElidedLabel(int maxLines, Qt::Alignment alignment, QWidget *parent)
    : QWidget(parent), m_maxLines(std::max(1, maxLines)), m_alignment(alignment), m_color(Qt::white)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ElidedLabel::setText(const QString &text)
{
    if (m_text == text)
        return;
    m_text = text;
    // The size hints depend on the text, so the layout must be told as well; a new colour needs a
    // repaint alone.
    updateGeometry();
    update();
}

void ElidedLabel::setColor(const QColor &color)
{
    m_color = color;
    update();
}

// Breaks the text for a given width. Measuring and painting both go through here, so the height a
// layout reserves matches the lines drawn. Empty text or a width of zero or less gives no lines,
// and thus no height.
QStringList ElidedLabel::linesFor(int width) const
{
    QStringList lines;
    if (m_text.isEmpty() || width <= 0)
        return lines;
    const QFontMetrics metrics(font());
    // Line breaks of the text itself count as breaks, never as characters drawn.
    QString text = m_text;
    // One character replaces one character, so the positions reported by the layout still index
    // into this string.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(m_maxLines == 1 ? QTextOption::NoWrap : QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // The last permitted line takes all the remaining text, not just what the layout fitted,
        // so the ellipsis appears when something is left over. With two lines allowed, "a\nb\nc"
        // gives "a" and then "b c".
        if (lines.size() == m_maxLines - 1) {
            QString rest = text.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            lines << metrics.elidedText(rest, Qt::ElideRight, width);
            break;
        }
        QString part = text.mid(line.textStart(), line.textLength());
        // The layout counts the separator as part of its line, and a wrapped line can end in a
        // blank; neither should shift aligned text.
        part.remove(QChar::LineSeparator);
        lines << part.trimmed();
    }
    layout.endLayout();
    return lines;
}

QStringList ElidedLabel::displayedLines() const
{
    return linesFor(width());
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Asks for the width of the whole text unwrapped, plus two pixels; a layout may give less, and
    // heightForWidth() then answers for that width.
    const int natural = metrics.horizontalAdvance(m_text) + 2;
    return QSize(natural, heightForWidth(natural));
}

QSize ElidedLabel::minimumSizeHint() const
{
    // A minimum width of zero lets long text be squeezed and elided instead of widening the panel.
    return QSize(0, m_text.isEmpty() ? 0 : QFontMetrics(font()).height());
}

int ElidedLabel::heightForWidth(int width) const
{
    const qsizetype count = linesFor(width).size();
    return static_cast<int>(count) * QFontMetrics(font()).lineSpacing();
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(m_color);
    const QFontMetrics metrics(font());
    const QStringList lines = displayedLines();
    int y = 0;
    for (const QString &line : lines) {
        painter.drawText(QRect(0, y, width(), metrics.lineSpacing()), static_cast<int>(m_alignment | Qt::AlignVCenter), line);
        y += metrics.lineSpacing();
    }
}

namespace {

// Stretches its pixmap over its whole area, so the picture's proportions hold only if the owner
// sizes the widget to match, as placeThumbnail() does.
class Thumbnail : public QWidget
{
public:
    Thumbnail(int radius, QWidget *parent) : QWidget(parent), m_radius(radius) {}
    void setPixmap(const QPixmap &pixmap)
    {
        m_pixmap = pixmap;
        update();
    }
    QPixmap pixmap() const { return m_pixmap; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        // The clip must be in place before the pixmap is drawn, or the corners stay square.
        painter.setClipPath(clip);
        painter.drawPixmap(rect(), m_pixmap);
    }

private:
    int m_radius;
    QPixmap m_pixmap;
};

// A white cross on a dark disc.
class RemoveButton : public QAbstractButton
{
public:
    RemoveButton(int symbolSize, QWidget *parent) : QAbstractButton(parent)
    {
        setFixedSize(symbolSize + 2, symbolSize + 2);
        setCursor(Qt::PointingHandCursor);
        // Clicking the cross leaves keyboard focus where it was, such as in the message field.
        setFocusPolicy(Qt::NoFocus);
        setAccessibleName(QStringLiteral("Remove image"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 153));
        painter.drawEllipse(QRectF(rect()));
        // The arms scale with the disc: a symbol size of 14 gives a disc of 16, and each arm ends
        // about 3.5 pixels from the centre in both directions.
        const double d = width() * 0.22;
        const QPointF c(width() / 2.0, height() / 2.0);
        painter.setPen(QPen(Qt::white, std::max(1.5, width() / 9.0), Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
        painter.drawLine(c + QPointF(-d, d), c + QPointF(d, -d));
    }
};

} // namespace

PendingImagePreview::PendingImagePreview(AppState *appState, Metrics metrics, QWidget *parent)
    : QWidget(parent), m_appState(appState), m_metrics(metrics)
{
    // Thumbnail is local to this source file, so the member has the plain QWidget type. The casts
    // in refresh() hold because this is its single assignment.
    m_thumbnail = new Thumbnail(metrics.cornerRadius, this);
    auto *remove = new RemoveButton(metrics.symbolSize, this);
    m_remove = remove;
    // Clears the state alone; the change signal then leads to refresh(), which hides the preview.
    connect(remove, &QAbstractButton::clicked, this, [this] {
        if (m_appState)
            m_appState->setPendingImageData(std::nullopt);
    });
    if (appState)
        connect(appState, &AppState::pendingImageDataChanged, this, &PendingImagePreview::refresh);
    refresh();
}

QSize PendingImagePreview::thumbnailSize() const
{
    // isHidden() tells whether this widget itself was hidden, so a size is reported even while the
    // window around it is not yet on screen.
    return isHidden() ? QSize() : m_thumbnail->size();
}

void PendingImagePreview::refresh()
{
    QImage image;
    if (m_appState && m_appState->pendingImageData())
        image = QImage::fromData(*m_appState->pendingImageData());
    // No picture and bytes that do not decode end up here alike. In the second case the bytes stay
    // pending and can still be sent, just without a preview.
    if (image.isNull()) {
        m_imageSize = QSize();
        static_cast<Thumbnail *>(m_thumbnail)->setPixmap(QPixmap());
        setFixedHeight(0);
        hide();
        return;
    }
    // Must be set before placeThumbnail(), which divides by its height.
    m_imageSize = image.size();
    static_cast<Thumbnail *>(m_thumbnail)->setPixmap(QPixmap::fromImage(image));
    placeThumbnail();
    show();
}

void PendingImagePreview::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // placeThumbnail() fixes the height and so can cause another resize. The width is unchanged by
    // that, so the next pass computes the same height and it settles.
    if (m_imageSize.isValid())
        placeThumbnail();
}

void PendingImagePreview::placeThumbnail()
{
    const int height = m_metrics.maxThumbnailHeight;
    // Scales to the full row height first: 1600 by 900 at a height of 60 becomes 107 wide. The
    // lower bound of one keeps a very narrow picture from rounding to nothing.
    const int natural = std::max(1, static_cast<int>(std::lround(double(m_imageSize.width()) * height / m_imageSize.height())));
    // Very wide pictures keep to the row's width, less its padding.
    const int rowWidth = isVisible() && width() > 0 ? width() : (parentWidget() ? parentWidget()->width() : 400);
    const int maxWidth = std::max(1, rowWidth - 32);
    QSize size(natural, height);
    // Here the width is the limit and the height shrinks in proportion: 3000 by 300 would be 600
    // by 60, but a row of 400 leaves 368, which gives a height of 37.
    if (natural > maxWidth)
        size = QSize(maxWidth, std::max(1, static_cast<int>(std::lround(double(height) * maxWidth / natural))));
    m_thumbnail->setGeometry(16, m_metrics.topPadding, size.width(), size.height());
    // Pinned to the thumbnail's top-right corner and pushed out by the shift.
    m_remove->move(16 + size.width() - m_remove->width() + m_metrics.shift, m_metrics.topPadding - m_metrics.shift);
    // The button overlaps the thumbnail's corner and must stay on top to be seen and clicked.
    m_remove->raise();
    setFixedHeight(m_metrics.topPadding + size.height());
}

} // namespace chatbar
