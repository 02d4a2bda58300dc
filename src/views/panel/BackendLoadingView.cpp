/*
 * Paints a black panel that shows one of two faces, picked by searching the service's status text
 * for words of failure. The constructor builds both faces once as siblings in a centred column,
 * and refresh() then hides one and shows the other, so nothing is rebuilt when the status changes.
 * It runs at the end of construction and again on every status signal. Retry changes nothing on
 * screen by itself: it asks the service to restart, and the next status text moves the view on.
 */
#include "views/panel/BackendLoadingView.h"

#include "services/ChatService.h"
#include "services/OpenClawService.h"
#include "views/panel/ChatBarParts.h"
#include "views/look/Palette.h"

#include <QFontDatabase>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QFont mono(int pixels, bool bold = false)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// Takes the colour by value, so a shared palette constant passed in keeps its own alpha.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

QLabel *plainLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Plain format keeps angle brackets in a text from being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    // HexArgb writes the alpha into the style sheet too; the default name() would drop it.
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name(QColor::HexArgb)));
    return label;
}

// The standard red warning triangle with its exclamation mark.
class WarningSymbol : public QWidget
{
public:
    // Four pixels wider than tall: a size of 28 gives a widget of 32 by 28.
    explicit WarningSymbol(int size, QWidget *parent) : QWidget(parent) { setFixedSize(size + 4, size); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half of the two-pixel outline falls outside the path, so the triangle is inset by one
        // pixel to keep it from being clipped at the widget's edge.
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        QPainterPath triangle;
        triangle.moveTo(r.center().x(), r.top());
        triangle.lineTo(r.right(), r.bottom());
        triangle.lineTo(r.left(), r.bottom());
        triangle.closeSubpath();
        painter.setPen(QPen(QColor(255, 59, 48), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(QColor(255, 59, 48));
        painter.drawPath(triangle);
        // The mark's thickness follows the triangle: a widget 32 wide leaves 30 after the inset,
        // so the pen is 3 wide. Its round cap also turns the single point below into a dot of that
        // width.
        painter.setPen(QPen(Qt::black, std::max(2.0, r.width() / 10.0), Qt::SolidLine, Qt::RoundCap));
        const double x = r.center().x();
        painter.drawLine(QPointF(x, r.top() + r.height() * 0.38), QPointF(x, r.top() + r.height() * 0.68));
        painter.drawPoint(QPointF(x, r.top() + r.height() * 0.84));
    }
};

} // namespace

bool BackendLoadingView::isFailure(const QString &status)
{
    // A plain substring search, so any status wording that happens to contain one of the three
    // words brings up the failure face. An empty status is no failure.
    const QString lower = status.toLower();
    return lower.contains(QLatin1String("failed")) || lower.contains(QLatin1String("crashed"))
        || lower.contains(QLatin1String("exited"));
}

bool BackendLoadingView::showsStatusLine(const QString &status)
{
    // "Running" and "Not started" must match exactly, case included, while "waking up" is found
    // anywhere in any case, as the spinner row already says it. Failure texts pass this test;
    // refresh() rules them out separately.
    return !status.isEmpty() && status != QLatin1String("Running") && status != QLatin1String("Not started")
        && !status.toLower().contains(QLatin1String("waking up"));
}

BackendLoadingView::BackendLoadingView(ChatService *chatService, OpenClawService *openClaw, QWidget *parent)
    : QWidget(parent), m_chatService(chatService), m_openClaw(openClaw)
{
    // Without this the black Window colour set below would not be painted for a child widget.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, palette::pureBlack);
    setPalette(pal);

    auto *column = new QVBoxLayout(this);
    column->setSpacing(20);
    // This stretch and the equal one at the end centre whichever face is visible.
    column->addStretch(1);

    // The waking face: glowing title, spinner with "Waking up...", and the step under way.
    m_waking = new QWidget(this);
    auto *waking = new QVBoxLayout(m_waking);
    waking->setContentsMargins(0, 0, 0, 0);
    waking->setSpacing(20);
    // Two glows, the wide one around the title and its narrow glow.
    auto *glowHost = new QWidget(m_waking);
    // A widget holds one graphics effect at a time, and setting another replaces it. The second
    // glow therefore sits on this host, which renders the title with its own glow already applied.
    auto *glowLayout = new QHBoxLayout(glowHost);
    glowLayout->setContentsMargins(0, 0, 0, 0);
    auto *title = plainLabel(QStringLiteral("ZOQ"), mono(36, true), palette::cyberGreen, glowHost);
    auto *innerGlow = new QGraphicsDropShadowEffect(title);
    innerGlow->setColor(withAlpha(palette::cyberGreen, 0.7));
    innerGlow->setBlurRadius(12);
    // With no offset the shadow spreads evenly to all sides and reads as a glow.
    innerGlow->setOffset(0, 0);
    title->setGraphicsEffect(innerGlow);
    glowLayout->addWidget(title, 0, Qt::AlignCenter);
    auto *outerGlow = new QGraphicsDropShadowEffect(glowHost);
    outerGlow->setColor(withAlpha(palette::cyberGreen, 0.4));
    outerGlow->setBlurRadius(24);
    outerGlow->setOffset(0, 0);
    glowHost->setGraphicsEffect(outerGlow);
    waking->addWidget(glowHost, 0, Qt::AlignHCenter);

    auto *progressRow = new QHBoxLayout;
    progressRow->setSpacing(10);
    progressRow->addStretch(1);
    progressRow->addWidget(new chatbar::ActivitySpinner(22, palette::cyberGreen, m_waking), 0, Qt::AlignVCenter);
    progressRow->addWidget(plainLabel(QStringLiteral("Waking up..."), mono(13), palette::cyberDim, m_waking), 0,
                           Qt::AlignVCenter);
    progressRow->addStretch(1);
    waking->addLayout(progressRow);

    // One line, cut with an ellipsis, so a long step never makes the waking face taller; the
    // failure text below may take two.
    m_statusLine = new chatbar::ElidedLabel(1, Qt::AlignHCenter, m_waking);
    m_statusLine->setFont(mono(10));
    m_statusLine->setColor(withAlpha(palette::cyberDim, 0.7));
    waking->addWidget(m_statusLine);
    column->addWidget(m_waking);

    // The failure face: symbol, heading, the status text and Retry.
    m_failure = new QWidget(this);
    auto *failure = new QVBoxLayout(m_failure);
    failure->setContentsMargins(0, 0, 0, 0);
    failure->setSpacing(20);
    failure->addWidget(new WarningSymbol(28, m_failure), 0, Qt::AlignHCenter);
    failure->addWidget(plainLabel(QStringLiteral("ZOQ couldn't start"), mono(16, true), palette::cyberGreen, m_failure));
    m_failureText = new chatbar::ElidedLabel(2, Qt::AlignHCenter, m_failure);
    m_failureText->setFont(mono(11));
    m_failureText->setColor(palette::cyberDim);
    failure->addWidget(m_failureText);
    m_retry = new QPushButton(QStringLiteral("Retry"), m_failure);
    m_retry->setFont(mono(12, true));
    m_retry->setCursor(Qt::PointingHandCursor);
    m_retry->setStyleSheet(QStringLiteral("QPushButton { color: black; background-color: %1; border: none;"
                                          " border-radius: 4px; padding: 10px 20px; }")
                               .arg(palette::cyberGreen.name()));
    connect(m_retry, &QPushButton::clicked, this, &BackendLoadingView::retry);
    failure->addWidget(m_retry, 0, Qt::AlignHCenter);
    column->addWidget(m_failure);

    column->addStretch(1);

    // The signal reports later changes alone, so the direct refresh() that follows sets the first
    // face, with or without a service.
    if (openClaw)
        connect(openClaw, &OpenClawService::statusMessageChanged, this, &BackendLoadingView::refresh);
    refresh();
}

bool BackendLoadingView::isFailed() const
{
    return m_openClaw && isFailure(m_openClaw->statusMessage());
}

void BackendLoadingView::refresh()
{
    // The pointer clears itself when the service is destroyed; the status then counts as empty and
    // the waking face shows without a status line.
    const QString status = m_openClaw ? m_openClaw->statusMessage() : QString();
    const bool failed = isFailure(status);
    // A hidden face takes no room in the column, so the other one is centred alone.
    m_failure->setVisible(failed);
    m_waking->setVisible(!failed);
    m_failureText->setText(status);
    m_statusLine->setText(status);
    // Left out altogether, not an empty line.
    m_statusLine->setVisible(!failed && showsStatusLine(status));
}

void BackendLoadingView::retry()
{
    if (!m_openClaw)
        return;
    // Stops the tree, allows automatic restarts again, and starts; its outcome arrives as status.
    m_openClaw->restart();
}
