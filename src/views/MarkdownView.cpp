/*
 * Shows a message as rich text made from Markdown, or as plain text while a reply streams in, and
 * reports sizes so that the surrounding layout can fit it without scroll bars.
 * setStreamingMarkdown() appends plain text and restarts m_settle; when the pieces pause, the
 * timer runs renderMarkdown(), which replaces the plain text with the formatted version.
 * m_plainMode marks the streaming state and also selects cheaper ways of measuring in idealWidth()
 * and heightForWidth().
 */
#include "views/MarkdownView.h"

#include <QFontMetricsF>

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
    // With both link options off, a click does not replace the message with the link's target; it
    // arrives as anchorClicked, where opensLink() decides.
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
    // A default style sheet applies to HTML set after it, so it must be in place before the first
    // render.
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
    connect(document(), &QTextDocument::contentsChanged, this, [this] {
        m_idealWidth = -1;
        m_heights.clear();
    });
}

bool MarkdownView::opensLink(const QUrl &url)
{
    // Other schemes, such as file, and relative links without a scheme are ignored.
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto");
}

void MarkdownView::setMarkdown(const QString &md)
{
    // A render still due from streaming would otherwise fire later and emit rendered() a second
    // time.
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
    // The same text again is skipped only if it is already rendered or its render is due. After
    // setPlainContent() neither holds, so the same text still goes through.
    if (md == m_source && (m_showsMarkdown || m_settle->isActive()))
        return;
    const QString old = m_source;
    m_source = md;
    // In plain mode the document holds exactly the old source, so growth from "Hel" to "Hello"
    // inserts just "lo". A text that does not continue the old one, or the first piece after a
    // render, replaces everything and restarts the width scan.
    if (m_plainMode && md.startsWith(old)) {
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(md.mid(old.size()));
    } else {
        m_plainMode = true;
        m_showsMarkdown = false;
        m_scanFrom = 0;
        m_plainIdealDone = 0;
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

void MarkdownView::setImage(const QString &address, const QPixmap &picture)
{
    // Kept here as well as in the document, so loadResource() can supply the picture for a later
    // render.
    m_images.insert(address, picture);
    document()->addResource(QTextDocument::ImageResource, QUrl(address), picture);
    if (m_showsMarkdown) {
        // The picture may differ in size from the transparent pixel that stood in for it, so the
        // whole text is laid out again.
        document()->markContentsDirty(0, document()->characterCount());
        contentChanged();
    }
}

QVariant MarkdownView::loadResource(int type, const QUrl &name)
{
    // A picture that has not arrived yet becomes one transparent pixel. The base class, which
    // would try to read local files, is not called.
    if (type == QTextDocument::ImageResource) {
        const auto it = m_images.constFind(name.toString());
        if (it != m_images.constEnd())
            return *it;
        static const QPixmap nothing = [] {
            QPixmap p(1, 1);
            p.fill(Qt::transparent);
            return p;
        }();
        return nothing;
    }
    return QVariant();
}

void MarkdownView::contentChanged()
{
    m_idealWidth = -1;
    m_heights.clear();
    updateGeometry();
}

void MarkdownView::changeEvent(QEvent *event)
{
    QTextBrowser::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        contentChanged();
}

int MarkdownView::idealWidth(int limit) const
{
    if (m_plainMode)
        return std::min(limit, std::max(1, plainIdealWidth() + 2));
    // The natural width is the document's width without wrapping, so the wrap width is lifted for
    // the measurement and then put back. The result is cached until the content changes.
    if (m_idealWidth < 0) {
        QTextDocument *doc = document();
        const qreal saved = doc->textWidth();
        doc->setTextWidth(-1);
        m_idealWidth = int(std::ceil(doc->idealWidth()));
        doc->setTextWidth(saved);
    }
    return std::min(limit, std::max(1, m_idealWidth + 2));
}

int MarkdownView::plainIdealWidth() const
{
    // Only the lines that arrived since the last call are measured.
    const QFontMetricsF metrics(document()->defaultFont());
    // For "ab\ncdef\ng" the first call measures "ab" and "cdef" and leaves m_scanFrom at 8, the
    // start of "g". The last line may still grow, so it is measured on each call and not stored.
    // This relies on the earlier text staying unchanged.
    qsizetype start = m_scanFrom;
    for (qsizetype end; (end = m_source.indexOf(QLatin1Char('\n'), start)) >= 0; start = end + 1)
        m_plainIdealDone = std::max(m_plainIdealDone, metrics.horizontalAdvance(m_source.mid(start, end - start)));
    m_scanFrom = start;
    return int(std::ceil(std::max(m_plainIdealDone, metrics.horizontalAdvance(m_source.mid(start)))));
}

int MarkdownView::heightForWidth(int width) const
{
    const auto cached = m_heights.constFind(width);
    if (cached != m_heights.constEnd())
        return *cached;
    QTextDocument *doc = document();
    const qreal saved = doc->textWidth();
    int h = 0;
    if (int(saved) == width || saved <= 0 || !m_plainMode) {
        // Laid out at the width it has: appended text is laid out incrementally.
        doc->setTextWidth(width);
        h = int(std::ceil(doc->size().height()));
        if (saved != width)
            doc->setTextWidth(saved);
    } else {
        // A streaming reply asked at another width: flipping the width would lay the whole text
        // out again on every piece, so scale the height at the current width instead; the exact
        // value follows once the view has that width.
        const qreal current = doc->size().height();
        const qreal line = QFontMetricsF(doc->defaultFont()).lineSpacing();
        // Assumes the text keeps its area: 300 high at width 400 becomes 600 at width 200. The
        // result is at least one line high.
        h = int(std::ceil(std::max(line, current * saved / width)));
    }
    m_heights.insert(width, h);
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
    // Keeps the wrap width equal to the visible width, the one heightForWidth() compares against.
    document()->setTextWidth(viewport()->width());
}

void MarkdownView::wheelEvent(QWheelEvent *event)
{
    // Never scrolls itself: the chat list around it does.
    event->ignore();
}
