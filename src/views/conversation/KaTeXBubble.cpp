#include "views/conversation/KaTeXBubble.h"

#include "views/conversation/MarkdownDocument.h"
#include "views/conversation/MathViewLoader.h"
#include "views/look/Palette.h"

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
    if (!m_typeset)
        update();
    mathview::setContent(m_webView, content);
}

void KaTeXBubble::setBubbleHeight(double height)
{
    if (!m_typeset) {
        m_typeset = true;
        update();
    }
    // The same height again is no change (and causes no reload).
    if (height == m_height)
        return;
    m_height = height;
    setFixedHeight(int(std::ceil(height)));
    Q_EMIT bubbleHeightChanged(height);
}

// The page draws no background and keeps its text inside its padding, so the rounded fill
// alone gives the bubble its shape: the same dark fill as a Markdown reply's.
void KaTeXBubble::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    p.fillPath(path, palette::darkBg);
    if (m_typeset)
        return;
    // Until the page has set the math, its source shows in the reply's font and colour.
    const markdown::Look look = markdown::Look::reply();
    p.setFont(look.body);
    p.setPen(look.text);
    p.setClipPath(path);
    p.drawText(QRectF(rect()).adjusted(12, 8, -12, -8), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop,
               m_content.left(placeholderChars));
}
