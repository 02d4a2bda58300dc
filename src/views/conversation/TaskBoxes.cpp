/*
 * Task list boxes are kept in a document as object characters whose character format carries the
 * state, the hanging flag and the colour. format() builds that format, and install() gives the
 * layout the handler that measures and paints such characters. Reading goes the same way back:
 * isBox() and mimeDataFor() find boxes by the object type in a fragment's format. A copy that
 * includes a box is converted only when a format is read, and there each box character is replaced
 * by its block's checked or unchecked marker.
 */
#include "views/conversation/TaskBoxes.h"

#include "views/look/Symbols.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QFontMetricsF>
#include <QMimeData>
#include <QPainter>
#include <QPaintDevice>
#include <QPixmap>
#include <QPixmapCache>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextDocumentWriter>
#include <QTextObjectInterface>

#include <algorithm>
#include <cmath>
#include <vector>

namespace markdown::taskbox {

namespace {

QString symbolFor(bool checked)
{
    return checked ? QStringLiteral("checkmark.square") : QStringLiteral("square");
}

// The layout asks intrinsicSize() for the room to reserve and later passes the resulting rectangle
// to drawObject(). Both work out side and gap from the format's font, so a change to the measure
// in one has to be made in the other.
class Handler : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)

public:
    using QObject::QObject;

    QSizeF intrinsicSize(QTextDocument *, int, const QTextFormat &format) override
    {
        const QFont font = format.toCharFormat().font();
        const QFontMetricsF metrics(font);
        // With a cap height of 10 and a side of 13 the box rises 5 + 6.5 = 11.5 over the baseline,
        // rounded up to 12.
        const int side = boxSide(font);
        // As high as the box reaches over the baseline, never higher than the text: the line
        // keeps its height.
        const qreal height = std::min(metrics.ascent(), std::ceil(metrics.capHeight() / 2 + side / 2.0));
        // A hanging box reports no width, so the item's text begins where it would without one,
        // and drawObject() paints left of the rectangle. With side 13 and gap 4, a box that does
        // not hang takes 17, and a hanging one starts 17 to the left.
        const qreal width = format.boolProperty(hangingProperty) ? 0.0 : qreal(side + boxGap(font));
        return {width, height};
    }

    void drawObject(QPainter *painter, const QRectF &rect, QTextDocument *, int, const QTextFormat &format) override
    {
        const QFont font = format.toCharFormat().font();
        const QFontMetricsF metrics(font);
        const int side = boxSide(font);
        const bool checked = format.boolProperty(checkedProperty);
        // The object's rectangle ends on the baseline; the box is centred on the capitals.
        QPointF at(format.boolProperty(hangingProperty) ? rect.left() - boxGap(font) - side : rect.left(),
                   rect.bottom() - metrics.capHeight() / 2 - side / 2.0);
        // On whole device pixels, so that its edges stay sharp.
        const QTransform toDevice = painter->deviceTransform();
        // Rounding helps only while the box's edges stay parallel to the pixel grid, so rotated or
        // sheared painters keep the exact position. Under a scale of 2, an x of 10.3 maps to 20.6,
        // rounds to 21 and comes back as 10.5.
        if (toDevice.type() <= QTransform::TxScale) {
            const QPointF device = toDevice.map(at);
            at = toDevice.inverted().map(QPointF(std::round(device.x()), std::round(device.y())));
        }
        // format() stores a colour only when the text has a foreground brush; without one the box
        // takes the painter's pen.
        QColor color = format.colorProperty(colorProperty);
        if (!color.isValid())
            color = painter->pen().color();
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // The key names what changes the pixels: state, size in device pixels, and colour with its
        // alpha. Anything new that alters the drawing must join it, or an old picture is shown.
        const QString key = QStringLiteral("zoq-taskbox:%1:%2:%3")
                                .arg(checked)
                                .arg(qRound(side * dpr))
                                .arg(color.rgba(), 8, 16);
        QPixmap box;
        if (!QPixmapCache::find(key, &box)) {
            box = QPixmap::fromImage(symbols::render(symbolFor(checked), side, color, dpr));
            QPixmapCache::insert(key, box);
        }
        // A side of 13 at ratio 2 and a side of 26 at ratio 1 share the key for 26 pixels, so the
        // ratio is set on each use, whatever the cached picture was made for.
        box.setDevicePixelRatio(dpr);
        painter->drawPixmap(at, box);
    }
};

// Writes the state only when the fragment is a box; otherwise the caller's variable keeps its
// value. A null pointer is accepted.
bool fragmentIsBox(const QTextFragment &fragment, bool *checked)
{
    const QTextCharFormat f = fragment.charFormat();
    if (f.objectType() != objectType)
        return false;
    if (checked)
        *checked = f.boolProperty(checkedProperty);
    return true;
}

// Holds the selection as the text view's own copy does and makes its formats only when one is
// asked for; the boxes leave the text then.
class SelectionData : public QMimeData
{
public:
    explicit SelectionData(QTextDocumentFragment fragment) : m_fragment(std::move(fragment)) {}

    QStringList formats() const override
    {
        // An empty fragment means setUp() has run, and the formats stored in the base class are
        // then the ones to report.
        if (m_fragment.isEmpty())
            return QMimeData::formats();
        // Promised before the data exists, so this list has to match what setUp() stores.
        return {QStringLiteral("text/plain"), QStringLiteral("text/html"), QStringLiteral("text/markdown"),
                QStringLiteral("application/vnd.oasis.opendocument.text")};
    }
    bool hasFormat(const QString &mimeType) const override { return formats().contains(mimeType); }

protected:
    QVariant retrieveData(const QString &mimeType, QMetaType type) const override
    {
        // The first read of any format makes all of them. The cast is needed because Qt declares
        // this method const, while the conversion fills the object.
        if (!m_fragment.isEmpty())
            const_cast<SelectionData *>(this)->setUp();
        return QMimeData::retrieveData(mimeType, type);
    }

private:
    void setUp()
    {
        // Works on a private document, so the conversation's own text is not touched. Emptying
        // m_fragment marks the conversion as done and keeps it from running twice.
        QTextDocument copy;
        QTextCursor(&copy).insertFragment(m_fragment);
        m_fragment = QTextDocumentFragment();
        struct Box { int position; bool checked; };
        std::vector<Box> boxes;
        for (QTextBlock b = copy.begin(); b.isValid(); b = b.next()) {
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                bool checked = false;
                if (fragmentIsBox(it.fragment(), &checked)) {
                    // A fragment is a run of characters in one format, so neighbouring boxes can
                    // share one; each character is noted on its own.
                    for (int i = 0; i < it.fragment().length(); ++i)
                        boxes.push_back({it.fragment().position() + i, checked});
                }
            }
        }
        // From the end, so that the positions still to come stay where they are.
        for (auto it = boxes.rbegin(); it != boxes.rend(); ++it) {
            // With boxes at 0 and 10, deleting the one at 10 leaves 0 valid, whereas deleting 0
            // first would move the other to 9.
            QTextCursor c(&copy);
            c.setPosition(it->position);
            c.setPosition(it->position + 1, QTextCursor::KeepAnchor);
            QTextBlockFormat bf = c.blockFormat();
            bf.clearProperty(QTextFormat::ListStyle);
            // The state moves to the block, where the Markdown export writes it as [x] or [ ]
            // after the character is gone.
            bf.setMarker(it->checked ? QTextBlockFormat::MarkerType::Checked : QTextBlockFormat::MarkerType::Unchecked);
            c.setBlockFormat(bf);
            c.removeSelectedText();
        }
        setHtml(copy.toHtml());
        setData(QStringLiteral("text/markdown"), copy.toMarkdown().toUtf8());
        QBuffer odf;
        odf.open(QIODevice::WriteOnly);
        if (QTextDocumentWriter(&odf, "ODF").write(&copy))
            setData(QStringLiteral("application/vnd.oasis.opendocument.text"), odf.data());
        setText(copy.toPlainText());
    }

    QTextDocumentFragment m_fragment;
};

} // namespace

// A cap height of 10 gives a side of 13; a cap height of 5 gives 7, which the lower bound raises
// to 8.
int boxSide(const QFont &font)
{
    return std::max(8, qRound(QFontMetricsF(font).capHeight() * 1.3));
}

int boxGap(const QFont &font)
{
    return std::max(3, qRound(QFontMetricsF(font).horizontalAdvance(QLatin1Char(' '))));
}

void install(QTextDocument *document)
{
    QAbstractTextDocumentLayout *layout = document->documentLayout();
    if (layout->handlerForObject(objectType))
        return;
    // The layout is the handler's parent and deletes it. A document that is given another layout
    // needs install() again.
    layout->registerHandler(objectType, new Handler(layout));
}

// Starts from the text's format so that the box keeps its font, from which size and gap are
// measured. It belongs on an object replacement character, as isBox() checks for that before it
// looks at the format.
QTextCharFormat format(const QTextCharFormat &text, bool checked, bool hanging)
{
    QTextCharFormat f = text;
    f.setObjectType(objectType);
    f.setProperty(checkedProperty, checked);
    f.setProperty(hangingProperty, hanging);
    if (text.foreground().style() != Qt::NoBrush)
        f.setProperty(colorProperty, text.foreground().color());
    return f;
}

bool isBox(const QTextDocument *document, int position, bool *checked)
{
    if (document->characterAt(position) != QChar::ObjectReplacementCharacter)
        return false;
    // A position lies in at most one fragment of its block, so the first one that covers it
    // settles the answer.
    const QTextBlock block = document->findBlock(position);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        if (position >= f.position() && position < f.position() + f.length())
            return fragmentIsBox(f, checked);
    }
    return false;
}

QMimeData *mimeDataFor(const QTextCursor &selection)
{
    if (!selection.hasSelection())
        return nullptr;
    const QTextDocument *document = selection.document();
    const int from = selection.selectionStart();
    const int to = selection.selectionEnd();
    bool any = false;
    for (QTextBlock b = document->findBlock(from); b.isValid() && b.position() < to && !any; b = b.next()) {
        for (auto it = b.begin(); !it.atEnd() && !any; ++it) {
            const QTextFragment f = it.fragment();
            // Both ranges exclude their end: for a selection from 5 to 8, a box at 7 counts, while
            // boxes at 4 and 8 do not.
            any = f.position() < to && f.position() + f.length() > from && fragmentIsBox(f, nullptr);
        }
    }
    if (!any)
        return nullptr;
    // The caller owns the result. It holds a copy of the selected content, so later edits to the
    // document do not change what is pasted.
    return new SelectionData(selection.selection());
}

} // namespace markdown::taskbox

#include "TaskBoxes.moc"
