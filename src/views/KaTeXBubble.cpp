#include "views/KaTeXBubble.h"

#include "views/KaTeXWebView.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

KaTeXBubble::KaTeXBubble(const QString &content, QWidget *parent) : QWidget(parent), m_content(content)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_webView = new KaTeXWebView(this);
    layout->addWidget(m_webView);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(int(std::ceil(m_height)));
    connect(m_webView, &KaTeXWebView::heightChanged, this, &KaTeXBubble::setBubbleHeight);
    m_webView->setContent(m_content);
}

void KaTeXBubble::setContent(const QString &content)
{
    m_content = content;
    m_webView->setContent(content);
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

void KaTeXBubble::resizeEvent(QResizeEvent *event)
{
    // The page draws no background and keeps its text inside its padding, so the rounded
    // tint alone gives the bubble its shape.
    QWidget::resizeEvent(event);
}
