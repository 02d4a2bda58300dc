/*
 * Builds a black page as a single centred column, entirely in the constructor; nothing is updated
 * afterwards. The helpers at the top produce the fonts, glows, style sheet colours and the
 * button's icon from a few numbers. The only action leading out of the page is the button's click,
 * which asks the authentication service to open the browser.
 */
#include "views/panel/LoginPromptView.h"

#include "services/AuthService.h"
#include "views/look/Palette.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// The style hint lets the system pick another fixed-width font where no family of the requested
// name exists.
QFont monospaced(int pixels, QFont::Weight weight)
{
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// Works on its own copy of the colour, so the shared palette entry is left alone.
QColor withAlpha(QColor c, double alpha)
{
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

QGraphicsDropShadowEffect *glow(const QColor &colour, double opacity, double radius, QObject *parent)
{
    auto *effect = new QGraphicsDropShadowEffect(parent);
    effect->setColor(withAlpha(colour, opacity));
    effect->setBlurRadius(radius);
    // Without an offset the blurred shadow spreads equally to all sides and looks like a glow.
    effect->setOffset(0, 0);
    return effect;
}

QString css(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

// A person in a filled circle, drawn in the button's ink.
QIcon personCircleIcon(int size, qreal ratio)
{
    // The pixmap is allocated in device pixels and then told its ratio, so the drawing below can
    // use logical units: size 14 at ratio 2 gives 28x28 real pixels addressed as 14x14.
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content, so it must be cleared before anything is drawn on it.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half a unit on each side so that the smoothed edge is not cut off: for size 14 the
    // circle runs from 0.5 to 13.5.
    const QRectF circle(0.5, 0.5, size - 1.0, size - 1.0);
    QPainterPath disc;
    disc.addEllipse(circle);
    QPainterPath cutout;
    const qreal s = size;
    cutout.addEllipse(QPointF(s / 2, s * 0.38), s * 0.17, s * 0.17);
    QPainterPath body;
    // The shoulders are an ellipse that reaches below the circle: at size 14 its centre is at
    // 12.88 and its lower end at 16.24, while the disc stops at 13.5. Intersecting it with the
    // disc trims the overhang.
    body.addEllipse(QPointF(s / 2, s * 0.92), s * 0.32, s * 0.24);
    cutout = cutout.united(body.intersected(disc));
    // The person is a hole in the disc, not a second colour, so the button's background shows
    // through it.
    p.fillPath(disc.subtracted(cutout), Qt::black);
    return QIcon(pixmap);
}
} // namespace

LoginPromptView::LoginPromptView(QWidget *parent) : QWidget(parent)
{
    // Has the widget paint its background from the palette's window colour, set just below.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, palette::pureBlack);
    setPalette(pal);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(20);
    // Shares the spare height equally with the stretch after the tagline, which places the name
    // midway in the space above the button.
    layout->addStretch(1);

    // Two glows: the inner one on the text, the outer one on a holder around it.
    auto *titleHolder = new QWidget(this);
    auto *holderLayout = new QVBoxLayout(titleHolder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    m_title = new QLabel(QStringLiteral("ZOQ"), titleHolder);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(monospaced(36, QFont::Bold));
    m_title->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(css(palette::cyberGreen)));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setGraphicsEffect(glow(palette::cyberGreen, 0.7, 12, m_title));
    holderLayout->addWidget(m_title);
    // A widget can carry only one graphics effect, which is why the second glow needs the holder.
    // It is computed from the holder as rendered, with the label and its inner glow included.
    titleHolder->setGraphicsEffect(glow(palette::cyberGreen, 0.4, 24, titleHolder));
    layout->addWidget(titleHolder, 0, Qt::AlignHCenter);

    m_tagline = new QLabel(QStringLiteral("your AI assistant"), this);
    m_tagline->setTextFormat(Qt::PlainText);
    m_tagline->setFont(monospaced(12, QFont::Normal));
    m_tagline->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(css(palette::cyberDim)));
    m_tagline->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_tagline, 0, Qt::AlignHCenter);

    layout->addStretch(1);

    m_button = new QPushButton(QStringLiteral("Log in to get started"), this);
    m_button->setFlat(true);
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setFont(monospaced(13, QFont::DemiBold));
    // The icon is drawn once, at the pixel ratio in force during construction.
    m_button->setIcon(personCircleIcon(14, devicePixelRatioF()));
    m_button->setIconSize(QSize(14, 14));
    m_button->setStyleSheet(QStringLiteral("QPushButton { color: black; background: %1; border: none;"
                                           " border-radius: 6px; padding: 12px 24px; }")
                                .arg(css(palette::cyberGreen)));
    m_button->setGraphicsEffect(glow(palette::cyberGreen, 0.4, 8, m_button));
    connect(m_button, &QPushButton::clicked, this, [] { AuthService::openLoginInBrowser(); });
    layout->addWidget(m_button, 0, Qt::AlignHCenter);

    m_hint = new QLabel(QStringLiteral("Opens your browser to sign in"), this);
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setFont(monospaced(9, QFont::Normal));
    m_hint->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(css(withAlpha(palette::cyberDim, 0.6))));
    m_hint->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_hint, 0, Qt::AlignHCenter);

    layout->addSpacing(40);
}
