#include "views/MarkdownView.h"

#include "platform/ui/MarkdownRenderer.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

MarkdownView::MarkdownView(QWidget *parent) : QTextBrowser(parent)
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
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; border: none; }"));
    document()->setDocumentMargin(0);
    document()->setDefaultStyleSheet(markdown::richTextStyleSheet());

    m_settle = new QTimer(this);
    m_settle->setSingleShot(true);
    m_settle->setInterval(settleMs);
    connect(m_settle, &QTimer::timeout, this, &MarkdownView::renderMarkdown);
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &url) {
        if (opensLink(url))
            QDesktopServices::openUrl(url);
    });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] { updateGeometry(); });
}

bool MarkdownView::opensLink(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto");
}

void MarkdownView::setMarkdown(const QString &md)
{
    m_settle->stop();
    m_source = md;
    renderMarkdown();
}

void MarkdownView::setPlainContent(const QString &text)
{
    m_settle->stop();
    m_source = text;
    m_showsMarkdown = false;
    m_plainMode = false;
    setPlainText(text);
    contentChanged();
}

void MarkdownView::setStreamingMarkdown(const QString &md)
{
    if (md == m_source && (m_showsMarkdown || m_settle->isActive()))
        return;
    const QString old = m_source;
    m_source = md;
    if (m_plainMode && md.startsWith(old)) {
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(md.mid(old.size()));
    } else {
        m_plainMode = true;
        m_showsMarkdown = false;
        setPlainText(md);
    }
    contentChanged();
    m_settle->start();
}

void MarkdownView::renderMarkdown()
{
    m_plainMode = false;
    m_showsMarkdown = true;
    setHtml(markdown::toRichText(m_source));
    contentChanged();
    Q_EMIT rendered();
}

void MarkdownView::contentChanged()
{
    updateGeometry();
}

int MarkdownView::idealWidth(int limit) const
{
    QTextDocument *doc = document();
    const qreal saved = doc->textWidth();
    doc->setTextWidth(-1);
    const int ideal = int(std::ceil(doc->idealWidth()));
    doc->setTextWidth(saved);
    return std::min(limit, std::max(1, ideal + 2));
}

int MarkdownView::heightForWidth(int width) const
{
    QTextDocument *doc = document();
    const qreal saved = doc->textWidth();
    doc->setTextWidth(width);
    const int h = int(std::ceil(doc->size().height()));
    doc->setTextWidth(saved);
    return h;
}

QSize MarkdownView::sizeHint() const
{
    const int w = idealWidth(10000);
    return QSize(w, heightForWidth(w));
}

QSize MarkdownView::minimumSizeHint() const { return QSize(1, 1); }

void MarkdownView::resizeEvent(QResizeEvent *event)
{
    QTextBrowser::resizeEvent(event);
    document()->setTextWidth(viewport()->width());
}

void MarkdownView::wheelEvent(QWheelEvent *event)
{
    // Never scrolls itself: the chat list around it does.
    event->ignore();
}
