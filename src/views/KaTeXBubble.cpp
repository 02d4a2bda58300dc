#include "views/KaTeXBubble.h"

#include "views/MathViewLoader.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

KaTeXBubble::KaTeXBubble(const QString &content, QWidget *parent) : QWidget(parent), m_content(content)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_webView = mathview::create(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(int(std::ceil(m_height)));
    if (!m_webView)
        return;
    layout->addWidget(m_webView);
    // By name: the view's class lives in the math module.
    connect(m_webView, SIGNAL(heightChanged(double)), this, SLOT(setBubbleHeight(double)));
    mathview::setContent(m_webView, m_content);
}

void KaTeXBubble::setContent(const QString &content)
{
    m_content = content;
    mathview::setContent(m_webView, content);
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

// The page draws no background and keeps its text inside its padding, so the rounded tint
// alone gives the bubble its shape.
void KaTeXBubble::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    QColor tint = palette().color(QPalette::Mid);
    tint.setAlphaF(0.15f);
    p.fillPath(path, tint);
}
