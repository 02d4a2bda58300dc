/*
 * Turns Markdown, which may arrive a piece at a time, into the blocks of a QTextDocument, parsing
 * with cmark-gfm and rewriting only the end that can still change. New text goes in through
 * setSource or append, which mark the builder dirty; build then runs one step bounded by a budget
 * and returns true once nothing is left to do. Finished blocks are recorded as segments, each
 * pairing a source offset with a document position, and whatever lies behind the last segment is
 * the tail, removed and written anew on each step. When earlier text changes, segments are popped
 * until the remaining ones still hold. Parse owns the cmark tree for one stretch of source, and
 * Writer puts its nodes at a cursor.
 */
#include "views/conversation/MarkdownDocument.h"

#include "platform/ui/MarkdownRenderer.h"
#include "views/look/Palette.h"
#include "views/conversation/TaskBoxes.h"

#include <QFontDatabase>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace markdown {

namespace {

// Shared by the parser and cmark_render_html. CMARK_OPT_UNSAFE keeps raw HTML in the rendered
// output, where cmark would otherwise put a placeholder comment.
constexpr int kOptions = CMARK_OPT_UNSAFE | CMARK_OPT_GITHUB_PRE_LANG;

// One parse of a piece of text, freed with it.
class Parse
{
public:
    explicit Parse(const QString &text)
    {
        static std::once_flag registered;
        // The extension registry is global to the process, and the lookups by name below find
        // nothing until it is filled. call_once makes a second thread wait for the first
        // registration to finish.
        std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
        m_parser = cmark_parser_new(kOptions);
        for (const char *name : {"table", "strikethrough", "tasklist", "autolink", "tagfilter"}) {
            // An unregistered name gives null; the text is then parsed without that extension.
            if (cmark_syntax_extension *ext = cmark_find_syntax_extension(name))
                cmark_parser_attach_syntax_extension(m_parser, ext);
        }
        const QByteArray utf8 = text.toUtf8();
        cmark_parser_feed(m_parser, utf8.constData(), size_t(utf8.size()));
        m_root = cmark_parser_finish(m_parser);
        // Where each line starts, counted as cmark counts them.
        m_lines.push_back(0);
        // cmark reads UTF-8 while callers count QChars, so its byte columns are of no use here.
        // Line numbers agree in both, hence this table. For "a\r\nb\n" it holds 0, 3 and 5: the
        // pair \r\n ends one line, not two.
        const qsizetype n = text.size();
        const QChar *s = text.constData();
        for (qsizetype i = 0; i < n; ++i) {
            if (s[i] == QLatin1Char('\r')) {
                if (i + 1 < n && s[i + 1] == QLatin1Char('\n'))
                    ++i;
                m_lines.push_back(i + 1);
            } else if (s[i] == QLatin1Char('\n')) {
                m_lines.push_back(i + 1);
            }
        }
        m_size = n;
    }
    ~Parse()
    {
        cmark_node_free(m_root);
        cmark_parser_free(m_parser);
    }
    // The destructor frees the tree and the parser, so a copy would free both twice.
    Parse(const Parse &) = delete;
    Parse &operator=(const Parse &) = delete;

    cmark_node *root() const { return m_root; }
    // The list belongs to the parser: it may be used only while this Parse lives.
    cmark_llist *extensions() const { return cmark_parser_get_syntax_extensions(m_parser); }
    // Offset of the start of a node's first line in the parsed text.
    qsizetype startOf(cmark_node *node) const
    {
        const int line = cmark_node_get_start_line(node);
        if (line <= 0)
            return 0;
        if (size_t(line - 1) >= m_lines.size())
            return m_size;
        return m_lines[size_t(line - 1)];
    }

private:
    cmark_parser *m_parser = nullptr;
    cmark_node *m_root = nullptr;
    std::vector<qsizetype> m_lines;
    qsizetype m_size = 0;
};

// Extension node types get their numbers when they are registered, so they can't be case labels
// and are told apart by name. A task item even keeps the ordinary item type; only its name
// differs.
bool isType(cmark_node *node, const char *name)
{
    const char *type = cmark_node_get_type_string(node);
    return type && std::strcmp(type, name) == 0;
}

QString literal(cmark_node *node)
{
    const char *l = cmark_node_get_literal(node);
    return l ? QString::fromUtf8(l) : QString();
}

// Searches the whole subtree, so a tag inside emphasis or a link is found too. One such tag sends
// the entire paragraph through html() instead of inlines().
bool hasRawHtml(cmark_node *node)
{
    for (cmark_node *c = cmark_node_first_child(node); c; c = cmark_node_next(c)) {
        if (cmark_node_get_type(c) == CMARK_NODE_HTML_INLINE || hasRawHtml(c))
            return true;
    }
    return false;
}

// False for indented code, which has no opening line for step() to skip or repeat. cmark wants all
// three out parameters, though only the return value matters here.
bool isFenced(cmark_node *node)
{
    if (cmark_node_get_type(node) != CMARK_NODE_CODE_BLOCK)
        return false;
    int length = 0, offset = 0;
    char character = 0;
    return cmark_node_get_fenced(node, &length, &offset, &character) != 0;
}

bool isWebAddress(const QString &url)
{
    return url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

// Never cut between the two halves of a character outside the basic plane.
qsizetype safeCut(const QString &s, qsizetype at)
{
    // With a high surrogate at index 9, a cut at 10 moves back to 9, so the pair goes whole into
    // the next part. A cut at either end of the string stays as it is.
    if (at > 0 && at < s.size() && s.at(at - 1).isHighSurrogate())
        return at - 1;
    return at;
}

} // namespace

Look Look::reply()
{
    Look look;
    look.body = QFont();
    // Sizes must be set in pixels: headings are scaled from body.pixelSize(), which is -1 for a
    // font sized in points.
    look.body.setPixelSize(13);
    look.code = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    look.code.setPixelSize(12);
    look.text = QColor(0xe0, 0xe0, 0xe0);
    look.heading = QColor(0xff, 0xff, 0xff);
    look.link = QColor(0x6c, 0xb4, 0xff);
    // White at an alpha of 20 out of 255: it lightens whatever lies behind instead of covering it.
    look.codeBackground = QColor(255, 255, 255, 20);
    look.rule = QColor(0x3a, 0x3a, 0x44);
    look.quoteText = QColor(0xb8, 0xb8, 0xc0);
    return look;
}


void prepareDocument(QTextDocument *document, const Look &look)
{
    // The tail is removed and written again on each step; an undo history would keep all of those
    // edits.
    document->setUndoRedoEnabled(false);
    document->setDocumentMargin(0);
    document->setIndentWidth(look.indentWidth);
    // Setting the default font lays the document out again even when nothing changed, hence the
    // comparison.
    if (document->defaultFont() != look.body)
        document->setDefaultFont(look.body);
    QTextOption option = document->defaultTextOption();
    // A word longer than the line breaks anywhere instead of running off the bubble.
    if (option.wrapMode() != QTextOption::WrapAtWordBoundaryOrAnywhere) {
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        document->setDefaultTextOption(option);
    }
    // Qt applies the default style sheet to HTML at the moment it is inserted, so it has to be in
    // place before Writer::html() runs.
    document->setDefaultStyleSheet(richTextStyleSheet());
    taskbox::install(document);
}

// Writes cmark nodes at a cursor.
class DocumentBuilder::Writer
{
public:
    // "fresh" says the block at "at" is empty and may be taken over by the first beginBlock.
    // Position 0 is the top of the document, where the first block gets no gap above it.
    Writer(QTextDocument *document, const Look &look, int at, bool fresh, cmark_llist *extensions)
        : m_cursor(document), m_look(look), m_fresh(fresh), m_atStart(at == 0), m_extensions(extensions)
    {
        m_cursor.setPosition(at);
        m_base.setForeground(look.text);
        m_base.setFont(look.body, QTextCharFormat::FontPropertiesAll);
    }

    // Together with position(), this is what step() records, so that a later Writer can go on
    // exactly where this one stopped.
    bool fresh() const { return m_fresh; }
    int position() const { return m_cursor.position(); }

    void topLevel(cmark_node *node) { block(node, 0, m_base); }

    // Writes a part of an oversized block without parsing it, so Markdown signs in it appear as
    // typed.
    void plainPart(const QString &text, bool code)
    {
        if (code) {
            codeLines(text, 0);
            return;
        }
        beginBlock(paragraphFormat(0), m_base);
        m_cursor.insertText(text, m_base);
    }

    void note(const QString &text)
    {
        QTextCharFormat f = m_base;
        f.setFontItalic(true);
        f.setForeground(m_look.quoteText);
        beginBlock(paragraphFormat(0), f);
        m_cursor.insertText(text, f);
    }

private:
    // Has a side effect: the first call at the top of the document returns 0 and uses that
    // exemption up. Call it once for a block, and only when the block will really be written.
    int gap(int size)
    {
        const int g = m_atStart ? 0 : size;
        m_atStart = false;
        return g;
    }

    // A negative "before" stands for the normal block gap, so 0 can still ask for no gap. It calls
    // gap(), so building a format that is then thrown away would cost the first block its missing
    // margin.
    QTextBlockFormat paragraphFormat(int depth, int before = -1)
    {
        QTextBlockFormat bf;
        bf.setTopMargin(gap(before < 0 ? m_look.blockGap : before));
        if (m_quote > 0) {
            bf.setLeftMargin(m_quote * quoteIndent);
            bf.setProperty(quoteLevelProperty, m_quote);
        }
        if (depth > 0)
            bf.setIndent(depth);
        return bf;
    }

    // Takes over the current block if it is still unused, otherwise inserts one. Without this an
    // empty line would stay at the top of the document and behind each table.
    void beginBlock(const QTextBlockFormat &bf, const QTextCharFormat &cf)
    {
        if (m_fresh) {
            m_cursor.setBlockFormat(bf);
            m_cursor.setBlockCharFormat(cf);
            m_fresh = false;
        } else {
            m_cursor.insertBlock(bf, cf);
        }
    }

    // A frame or table starts after the current block; an unused empty block before it takes
    // no room.
    void beforeFrame()
    {
        if (m_fresh) {
            QTextBlockFormat collapsed;
            collapsed.setLineHeight(0, QTextBlockFormat::FixedHeight);
            m_cursor.setBlockFormat(collapsed);
            QTextCharFormat tiny;
            tiny.setProperty(QTextFormat::FontPixelSize, 1);
            m_cursor.setBlockCharFormat(tiny);
        }
    }

    void afterFrame(QTextFrame *frame)
    {
        // Qt keeps a block behind each frame. Stepping from the frame's last position to the next
        // block lands there, and marking it fresh lets the following content use it.
        m_cursor = frame->lastCursorPosition();
        m_cursor.movePosition(QTextCursor::NextBlock);
        m_fresh = true;
    }

    void codeLines(QString text, int depth)
    {
        // cmark ends a code literal with a newline, and splitting on it would add an empty last
        // line: "a\nb\n" must give two lines. Empty text still gives one line, flagged both first
        // and last.
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        QTextCharFormat cf = m_base;
        cf.setFont(m_look.code, QTextCharFormat::FontPropertiesAll);
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        const QStringList lines = text.split(QLatin1Char('\n'));
        // Left edge of the box in pixels. Code one list level deep inside one quote sits one
        // indentWidth plus one quoteIndent from the left.
        const int left = depth * m_look.indentWidth + m_quote * quoteIndent;
        // Taken once before the loop, since only the first line carries the gap between the box
        // and the block above.
        const int before = gap(m_look.blockGap);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // One box for the whole block: its lines carry where they sit in it, the view
            // paints the box.
            QTextBlockFormat bf;
            int flags = codeLine;
            if (i == 0) {
                flags |= codeFirst;
                bf.setTopMargin(before + codePadding);
            }
            if (i + 1 == lines.size()) {
                flags |= codeLast;
                bf.setBottomMargin(codePadding);
            }
            // The text starts codePadding + 2 to the right of the edge stored in codeLeftProperty.
            bf.setLeftMargin(left + codePadding + 2);
            bf.setRightMargin(codePadding);
            bf.setProperty(codeProperty, flags);
            bf.setProperty(codeLeftProperty, left);
            if (m_quote > 0)
                bf.setProperty(quoteLevelProperty, m_quote);
            beginBlock(bf, cf);
            m_cursor.insertText(lines[i], cf);
        }
    }

    void html(cmark_node *node, int depth)
    {
        // Rendering with the parser's extensions lets them take part in the output too: tables
        // come out as HTML tables and tagfilter escapes the tags it covers.
        char *out = cmark_render_html(node, kOptions, m_extensions);
        const QString h = forRichText(QString::fromUtf8(out));
        // cmark's default allocator is malloc, so its string is released with free; fromUtf8 has
        // copied it by then.
        std::free(out);
        beginBlock(paragraphFormat(depth), m_base);
        m_cursor.insertHtml(h);
    }

    // Writes one block node and what is below it. "depth" counts the lists around it, and "base"
    // is the character format handed down, such as the quote colour.
    void block(cmark_node *node, int depth, const QTextCharFormat &base)
    {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_PARAGRAPH:
            if (hasRawHtml(node)) {
                html(node, depth);
                return;
            }
            beginBlock(paragraphFormat(depth), base);
            inlines(node, base);
            return;
        case CMARK_NODE_HEADING: {
            const int level = cmark_node_get_heading_level(node);
            QTextBlockFormat bf = paragraphFormat(depth, m_look.blockGap + 6);
            bf.setHeadingLevel(level);
            bf.setBottomMargin(2);
            QTextCharFormat cf = base;
            cf.setFontWeight(QFont::Bold);
            cf.setForeground(m_look.heading);
            static const double scale[] = {1.45, 1.25, 1.12, 1.0, 0.95, 0.9};
            // Level 2 at a 13 pixel body gives 13 * 1.25 = 16.25, so 16. qBound keeps the index
            // within the six factors. The size goes into FontPixelSize because inlines() reads
            // that property to size code spans.
            cf.setProperty(QTextFormat::FontPixelSize, qRound(m_look.body.pixelSize() * scale[qBound(1, level, 6) - 1]));
            beginBlock(bf, cf);
            inlines(node, cf);
            return;
        }
        case CMARK_NODE_CODE_BLOCK:
            codeLines(literal(node), depth);
            return;
        case CMARK_NODE_HTML_BLOCK:
            html(node, depth);
            return;
        case CMARK_NODE_THEMATIC_BREAK: {
            QTextBlockFormat bf = paragraphFormat(depth);
            // The rule is a property of an otherwise empty block, drawn over the full width.
            bf.setProperty(QTextFormat::BlockTrailingHorizontalRulerWidth, QTextLength(QTextLength::PercentageLength, 100));
            beginBlock(bf, base);
            return;
        }
        case CMARK_NODE_BLOCK_QUOTE: {
            // paragraphFormat, codeLines and table read this count for their left margin, so it
            // must be raised before the children and lowered after them. A quote within a quote is
            // written at 2, twice the quoteIndent.
            ++m_quote;
            QTextCharFormat quoted = base;
            quoted.setForeground(m_look.quoteText);
            bool empty = true;
            for (cmark_node *c = cmark_node_first_child(node); c; c = cmark_node_next(c)) {
                block(c, depth, quoted);
                empty = false;
            }
            // A bare ">" has no children but still gets a block of its own.
            if (empty)
                beginBlock(paragraphFormat(depth), quoted);
            --m_quote;
            return;
        }
        case CMARK_NODE_LIST:
            list(node, depth, base);
            return;
        default:
            break;
        }
        if (isType(node, "table")) {
            table(node, depth, base);
            return;
        }
        // Anything else: its children in order.
        for (cmark_node *c = cmark_node_first_child(node); c; c = cmark_node_next(c))
            block(c, depth, base);
    }

    void list(cmark_node *node, int depth, const QTextCharFormat &base)
    {
        QTextListFormat lf;
        const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
        if (ordered) {
            lf.setStyle(QTextListFormat::ListDecimal);
        } else {
            lf.setStyle(QTextListFormat::ListDisc);
        }
        // The list format supplies the indent, which is why items use paragraphFormat(0). A
        // top-level list has depth 0 and indent 1; a list inside one of its items is reached with
        // depth 1 and gets indent 2.
        lf.setIndent(depth + 1);
        lf.setForeground(base.foreground());
        const bool tight = cmark_node_get_list_tight(node);
        const int itemGap = tight ? 2 : m_look.blockGap / 2 + 2;
        QTextList *textList = nullptr;
        bool firstItem = true;
        for (cmark_node *item = cmark_node_first_child(node); item; item = cmark_node_next(item)) {
            const bool task = isType(item, "tasklist");
            cmark_node *child = cmark_node_first_child(item);
            // The item's first paragraph carries the bullet; a task's box, drawn as a symbol,
            // takes the bullet's place (a number stays, the box follows it).
            QTextBlockFormat bf = paragraphFormat(0, firstItem ? m_look.blockGap : itemGap);
            if (task && !ordered)
                bf.setProperty(QTextFormat::ListStyle, QTextListFormat::ListStyleUndefined);
            firstItem = false;
            // When an item opens with something else, such as a code block or a paragraph with raw
            // HTML, its bullet line stays empty and the loop below writes that child under it.
            const bool startsWithText = child && cmark_node_get_type(child) == CMARK_NODE_PARAGRAPH && !hasRawHtml(child);
            beginBlock(bf, base);
            // createList turns the cursor's current block into the first item, so the block must
            // exist before it. Later items join the same list explicitly, which keeps the
            // numbering running even after a nested list.
            if (!textList)
                textList = m_cursor.createList(lf);
            else
                textList->add(m_cursor.block());
            if (task)
                m_cursor.insertText(QString(QChar::ObjectReplacementCharacter),
                                    taskbox::format(base, cmark_gfm_extensions_get_tasklist_item_checked(item), !ordered));
            if (startsWithText) {
                inlines(child, base);
                child = cmark_node_next(child);
            }
            for (; child; child = cmark_node_next(child)) {
                m_atStart = false;
                if (cmark_node_get_type(child) == CMARK_NODE_PARAGRAPH && !hasRawHtml(child)) {
                    // Further paragraphs stay outside the QTextList, or each would get its own
                    // bullet; the indent of depth + 1 lines them up with the item.
                    QTextBlockFormat more = paragraphFormat(depth + 1, itemGap);
                    beginBlock(more, base);
                    inlines(child, base);
                } else {
                    block(child, depth + 1, base);
                }
            }
        }
    }

    void table(cmark_node *node, int depth, const QTextCharFormat &base)
    {
        const int columns = cmark_gfm_extensions_get_table_columns(node);
        int rows = 0;
        for (cmark_node *r = cmark_node_first_child(node); r; r = cmark_node_next(r))
            ++rows;
        // Leaves before beforeFrame(), so the cursor and the fresh flag are untouched when there
        // is nothing to insert.
        if (columns <= 0 || rows <= 0)
            return;
        const uint8_t *alignments = cmark_gfm_extensions_get_table_alignments(node);
        beforeFrame();
        QTextTableFormat tf;
        tf.setBorder(1);
        tf.setBorderBrush(m_look.rule);
        tf.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
        tf.setBorderCollapse(true);
        tf.setCellPadding(5);
        tf.setCellSpacing(0);
        tf.setTopMargin(gap(m_look.blockGap));
        tf.setBottomMargin(m_look.blockGap);
        // A table is a frame and has no block indent, so list depth and quote level are turned
        // into a pixel margin.
        tf.setLeftMargin(depth * m_look.indentWidth + m_quote * quoteIndent);
        tf.setHeaderRowCount(1);
        QTextTable *t = m_cursor.insertTable(rows, columns, tf);
        int r = 0;
        for (cmark_node *row = cmark_node_first_child(node); row; row = cmark_node_next(row), ++r) {
            const bool header = cmark_gfm_extensions_get_table_row_is_header(row);
            QTextCharFormat cf = base;
            if (header) {
                cf.setFontWeight(QFont::DemiBold);
                cf.setForeground(m_look.heading);
            }
            int c = 0;
            // The column check keeps cellAt() inside the table; a row with fewer cells leaves the
            // others empty.
            for (cmark_node *cell = cmark_node_first_child(row); cell && c < columns; cell = cmark_node_next(cell), ++c) {
                // A new cell already holds one empty block. It is formatted in place instead of
                // through beginBlock, which would insert a second one.
                m_cursor = t->cellAt(r, c).firstCursorPosition();
                QTextBlockFormat bf;
                // cmark gives one letter for each column; anything but 'c' and 'r' is aligned
                // left.
                const char a = alignments ? char(alignments[c]) : 0;
                bf.setAlignment(a == 'c' ? Qt::AlignHCenter : a == 'r' ? Qt::AlignRight : Qt::AlignLeft);
                m_cursor.setBlockFormat(bf);
                m_cursor.setBlockCharFormat(cf);
                inlines(cell, cf);
            }
        }
        // The cursor is still inside the last cell and has to leave the table before the next
        // block is written.
        afterFrame(t);
    }

    // Each level changes a copy of the format and passes it down, so styles add up: strong text
    // inside a link is bold and in the link colour. The text goes into the current block, which
    // the caller must have begun.
    void inlines(cmark_node *parent, const QTextCharFormat &format)
    {
        for (cmark_node *n = cmark_node_first_child(parent); n; n = cmark_node_next(n)) {
            switch (cmark_node_get_type(n)) {
            case CMARK_NODE_TEXT:
                m_cursor.insertText(literal(n), format);
                break;
            case CMARK_NODE_SOFTBREAK:
                m_cursor.insertText(QStringLiteral(" "), format);
                break;
            case CMARK_NODE_LINEBREAK:
                // A line separator breaks the line within the block, so no new bullet, margin or
                // gap appears.
                m_cursor.insertText(QString(QChar::LineSeparator), format);
                break;
            case CMARK_NODE_CODE: {
                QTextCharFormat f = format;
                f.setFont(m_look.code, QTextCharFormat::FontPropertiesAll);
                // setFont has just put in the size of the code font; this makes it one pixel
                // smaller than the text around it instead. In a 16 pixel heading, code is 15.
                if (format.hasProperty(QTextFormat::FontPixelSize))
                    f.setProperty(QTextFormat::FontPixelSize, std::max(1, format.intProperty(QTextFormat::FontPixelSize) - 1));
                f.setBackground(m_look.codeBackground);
                m_cursor.insertText(literal(n), f);
                break;
            }
            case CMARK_NODE_EMPH: {
                QTextCharFormat f = format;
                f.setFontItalic(true);
                inlines(n, f);
                break;
            }
            case CMARK_NODE_STRONG: {
                QTextCharFormat f = format;
                f.setFontWeight(QFont::Bold);
                inlines(n, f);
                break;
            }
            case CMARK_NODE_LINK: {
                QTextCharFormat f = format;
                const char *url = cmark_node_get_url(n);
                f.setAnchor(true);
                f.setAnchorHref(url ? QString::fromUtf8(url) : QString());
                f.setForeground(m_look.link);
                inlines(n, f);
                break;
            }
            case CMARK_NODE_IMAGE: {
                const char *url = cmark_node_get_url(n);
                const QString address = url ? QString::fromUtf8(url) : QString();
                // Only pictures the bubble can load keep their place; others show their text.
                if (isWebAddress(address)) {
                    QTextImageFormat image;
                    image.setName(address);
                    m_cursor.insertImage(image);
                } else {
                    // An image's children are its alternative text.
                    inlines(n, format);
                }
                break;
            }
            default:
                // Nodes not handled above pass their children through in the current format. A
                // leaf among them, such as an inline HTML tag in a heading, adds nothing, while
                // the text around it stays.
                if (isType(n, "strikethrough")) {
                    QTextCharFormat f = format;
                    f.setFontStrikeOut(true);
                    inlines(n, f);
                } else {
                    inlines(n, format);
                }
                break;
            }
        }
    }

    QTextCursor m_cursor;
    // A reference: the Look must outlive the Writer.
    const Look &m_look;
    QTextCharFormat m_base;
    // True while the cursor's block is empty and waits to be used, as at the top of the document
    // or behind a table.
    bool m_fresh;
    bool m_atStart;
    int m_quote = 0;
    // Borrowed from the Parse whose nodes are written. It may be null for a Writer that renders no
    // HTML, as for the closing note.
    cmark_llist *m_extensions;
};

DocumentBuilder::DocumentBuilder(QTextDocument *document, Look look) : m_document(document), m_look(std::move(look))
{
    prepareDocument(m_document, m_look);
    m_document->clear();
}

DocumentBuilder::~DocumentBuilder() = default;

void DocumentBuilder::setSource(QStringView markdown)
{
    // Only what can be shown is kept; past it only the size counts (for the note).
    const qsizetype keep = std::min(markdown.size(), m_shownLimit);
    // Length of the unchanged beginning. Text that only grew is settled by the one memcmp; the
    // loop looks for the first difference only if that fails. Going from "abc" to "abcd" gives 3.
    const qsizetype common = [&] {
        const qsizetype n = std::min(keep, m_source.size());
        if (std::memcmp(markdown.data(), m_source.constData(), size_t(n) * sizeof(QChar)) == 0)
            return n;
        qsizetype i = 0;
        while (i < n && markdown.at(i) == m_source.at(i))
            ++i;
        return i;
    }();
    // The full size is compared as well: past the limit the kept text stays the same while the
    // count in the note changes.
    if (common == m_source.size() && common == keep && markdown.size() == m_sourceSize)
        return;
    // A change behind the last finished segment needs no rollback, since the tail is rebuilt
    // anyway.
    if (common < m_stableEnd)
        rollBackTo(common);
    // Definitions behind the first difference may be new, so they are scanned again.
    m_refScanned = std::min(m_refScanned, common);
    // Our own copy: sharing the caller's string would make its next append copy it whole.
    m_source.truncate(common);
    m_source.append(markdown.mid(common, keep - common));
    // A source cut short (a part that ends where the next one begins) gives its room back.
    if (m_source.capacity() > 2 * m_source.size() + 1024)
        m_source.squeeze();
    m_sourceSize = markdown.size();
    m_built = std::min(m_built, m_stableEnd);
    m_dirty = true;
}

void DocumentBuilder::setPlain(bool plain)
{
    if (plain == m_plain)
        return;
    m_plain = plain;
    // Both modes write the same source differently, so no segment can be kept.
    rollBackTo(0);
    m_refScanned = 0;
    m_dirty = true;
}

// Adds to the end without comparing, so finished segments stay valid. Text beyond the limit is
// dropped, but m_sourceSize still counts it.
void DocumentBuilder::append(QStringView more)
{
    if (more.isEmpty())
        return;
    m_source.append(more.left(std::max<qsizetype>(0, m_shownLimit - m_source.size())));
    m_sourceSize += more.size();
    m_dirty = true;
}

// Segments lie in source order, so popping from the back is enough. With ends at 100, 250 and 400
// and 300 characters unchanged, the last is dropped and building resumes at 250. A segment ending
// exactly at "unchanged" stays.
void DocumentBuilder::rollBackTo(qsizetype unchanged)
{
    while (!m_segments.empty() && m_segments.back().sourceEnd > unchanged)
        m_segments.pop_back();
    if (m_segments.empty()) {
        m_stableEnd = 0;
        m_tailStart = 0;
        m_tailFresh = true;
        m_fencePrefix.clear();
    } else {
        const Segment &s = m_segments.back();
        m_stableEnd = s.sourceEnd;
        m_tailStart = s.documentEnd;
        m_tailFresh = s.fresh;
        // The kept segment may end inside a fenced block; its prefix is needed to parse the rest
        // as code again.
        m_fencePrefix = s.fencePrefix;
    }
    m_built = m_stableEnd;
    m_cut = false;
    removeTail();
}

void DocumentBuilder::removeTail()
{
    // Only ever lowered here, so it covers the earliest position touched over several removals.
    m_changedFrom = std::min(m_changedFrom, m_tailStart);
    QTextCursor c(m_document);
    c.setPosition(m_tailStart);
    // Removing what follows a block can hand it the format of the block after: keep its own.
    const QTextBlockFormat kept = c.blockFormat();
    const QTextCharFormat keptChars = c.blockCharFormat();
    c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    if (!c.hasSelection())
        return;
    c.removeSelectedText();
    // A fresh block needs no format restored, as the next beginBlock sets it.
    if (!m_tailFresh) {
        c.setBlockFormat(kept);
        c.setBlockCharFormat(keptChars);
    }
    if (m_tailStart == 0) {
        // Nothing kept: the first block starts over with no leftover format.
        c.setBlockFormat(QTextBlockFormat());
        c.setBlockCharFormat(QTextCharFormat());
    }
}

bool DocumentBuilder::isComplete() const
{
    return !m_dirty;
}

qsizetype DocumentBuilder::pending() const
{
    if (!m_dirty)
        return 0;
    // Counts characters up to the limit. m_built can be ahead of m_stableEnd, because the tail has
    // been shown without being final.
    return std::max<qsizetype>(0, std::min(m_source.size(), m_shownLimit) - std::max(m_built, m_stableEnd));
}

void DocumentBuilder::buildAll()
{
    while (!build()) {
    }
}

// Runs one step of about "budget" characters. The edit block groups its removals and insertions,
// made through several cursors, so the document is laid out once and not after each of them.
bool DocumentBuilder::build(qsizetype budget)
{
    if (isComplete())
        return true;
    QTextCursor edit(m_document);
    edit.beginEditBlock();
    const bool done = step(budget);
    edit.endEditBlock();
    return done;
}

void DocumentBuilder::checkReferences(qsizetype limit)
{
    // Only whole lines: a definition's line may still be growing.
    const qsizetype lastBreak = QStringView(m_source).left(limit).lastIndexOf(QLatin1Char('\n'));
    // lastBreak is -1 without any newline, and below m_refScanned when no whole line was added.
    // After "ab\ncd" the scan stands at 3, and "cd" waits for its newline.
    if (lastBreak < m_refScanned)
        return;
    const QStringView fresh = QStringView(m_source).mid(m_refScanned, lastBreak + 1 - m_refScanned);
    const qsizetype scanned = m_refScanned;
    m_refScanned = lastBreak + 1;
    // A cheap test that spares most text the regular expression.
    if (!fresh.contains(QLatin1String("]:")))
        return;
    // Up to three spaces, a label in brackets, then a colon. An escaped bracket may be part of the
    // label.
    static const QRegularExpression definition(QStringLiteral(R"((?m)^ {0,3}\[((?:[^\]\\]|\\.)+)\]:)"));
    qsizetype rebuildFrom = -1;
    auto it = definition.globalMatch(m_source.mid(scanned, fresh.size()));
    while (it.hasNext()) {
        const auto match = it.next();
        const QString label = QLatin1Char('[') + match.captured(1) + QLatin1Char(']');
        // Only finished text in front of the definition is searched; the tail is parsed again in
        // any case.
        const qsizetype before = std::min(m_stableEnd, scanned + match.capturedStart());
        const qsizetype use = QStringView(m_source).left(before).indexOf(label, 0, Qt::CaseInsensitive);
        if (use >= 0 && (rebuildFrom < 0 || use < rebuildFrom))
            rebuildFrom = use;
    }
    // Done after the loop, because it moves m_stableEnd, which the search relies on. The earliest
    // use wins: "[Foo]" at 40 and a definition of "[foo]" at 900 roll back to 40, as case doesn't
    // count.
    if (rebuildFrom >= 0)
        rollBackTo(rebuildFrom);
}

bool DocumentBuilder::step(qsizetype budget)
{
    // A link reference definition counts for the whole text, also for blocks kept before it
    // came: those that name it are built again.
    if (!m_plain)
        checkReferences(std::min(m_source.size(), m_shownLimit));
    const qsizetype limit = std::min(m_source.size(), m_shownLimit);
    // Counted from what was last shown, not from the last finished block, or a tail longer than
    // the budget would stop at the same place each time. With 1000 finished, 1500 built and a
    // budget of 4000, the end is 5500 and parsing starts at 1000.
    const qsizetype end = std::min(limit, std::max(m_built, m_stableEnd) + std::max<qsizetype>(budget, 1));
    removeTail();
    // These two follow where the written text ends, unfinished blocks included, so that the note
    // can be put behind it.
    bool tailFresh = m_tailFresh;
    int tailEnd = m_tailStart;

    // Makes everything up to sourceEnd final. It stores m_fencePrefix as it is at that moment, so
    // the prefix must be set or cleared before the call.
    auto commit = [&](qsizetype sourceEnd, int documentEnd, bool fresh) {
        m_stableEnd = sourceEnd;
        m_tailStart = documentEnd;
        m_tailFresh = fresh;
        m_segments.push_back({sourceEnd, documentEnd, fresh, m_fencePrefix});
    };

    if (m_plain && m_stableEnd < end) {
        // Every piece is final; a piece that ends inside a line is continued by the next.
        QTextCursor c(m_document);
        c.setPosition(m_tailStart);
        QTextCharFormat f;
        f.setForeground(m_look.text);
        f.setFont(m_look.body, QTextCharFormat::FontPropertiesAll);
        const qsizetype cut = end == limit ? end : safeCut(m_source, end);
        c.insertText(m_source.mid(m_stableEnd, cut - m_stableEnd), f);
        commit(cut, c.position(), false);
        // If the cut moved back to keep a surrogate pair whole, the character left over still
        // counts as pending.
        m_built = cut;
        if (end == limit)
            m_dirty = false;
        return isComplete();
    }

    // Each turn parses from the last finished offset. It repeats only after an oversized block was
    // cut, to go on with what follows the cut.
    while (!m_plain && m_stableEnd < end) {
        const qsizetype base = m_stableEnd;
        const qsizetype prefix = m_fencePrefix.size();
        const bool continuesFence = prefix > 0;
        // Inside a fenced block the opening line is put in front again; without it the rest of the
        // code would be read as Markdown.
        Parse parse(m_fencePrefix + m_source.mid(base, end - base));
        std::vector<cmark_node *> blocks;
        for (cmark_node *n = cmark_node_first_child(parse.root()); n; n = cmark_node_next(n))
            blocks.push_back(n);
        if (blocks.empty())
            break; // only blank lines so far
        // Where each block starts. A paragraph that a table took its last line from has no
        // position of its own, and the table reports the paragraph's: the two stay together.
        std::vector<qsizetype> starts(blocks.size());
        // Runs backwards because a block without a position takes the start of the one after it.
        // The prefix is not in the source and is subtracted: behind a prefix of 5, offset 25 means
        // base + 20. The continued fence itself would come out below base, hence the lower bound
        // of 0.
        for (size_t i = blocks.size(); i-- > 0;) {
            if (cmark_node_get_start_line(blocks[i]) > 0)
                starts[i] = base + std::max<qsizetype>(0, parse.startOf(blocks[i]) - prefix);
            else
                starts[i] = i + 1 < blocks.size() ? starts[i + 1] : end;
        }

        // Every block but the last is final, except that a line still open can make the block
        // before it something else ("Hello" then "#" then "hashtag": one paragraph, not a
        // paragraph and a heading; a delimiter row makes a paragraph's last line a table's
        // header). A block too large to be built again on every change is final in parts.
        const QChar lastChar = end > base ? m_source.at(end - 1) : QChar();
        const bool openLine = lastChar != QLatin1Char('\n') && lastChar != QLatin1Char('\r');
        // Of five blocks, four are final after a newline and three while the last line is open. A
        // single block is not final either way.
        const size_t finalBlocks = blocks.size() - (openLine && blocks.size() > 1 ? 2 : 1);
        bool cutOne = false;
        Writer w(m_document, m_look, m_tailStart, m_tailFresh, parse.extensions());
        for (size_t i = 0; i < blocks.size() && !cutOne; ++i) {
            cmark_node *node = blocks[i];
            const bool isLast = i + 1 == blocks.size();
            const bool isFinal = i < finalBlocks;
            const qsizetype blockEnd = isLast ? end : starts[i + 1];
            const bool continues = continuesFence && i == 0;
            const bool fence = isFenced(node);
            qsizetype from = continues ? base : starts[i];
            // Only the content counts towards the size limit. If the opening line is all there is,
            // "from" becomes blockEnd and the size 0.
            if (fence && !continues) {
                // A part of a fenced block starts past its opening line.
                const qsizetype eol = m_source.indexOf(QLatin1Char('\n'), from);
                from = eol < 0 || eol >= blockEnd ? blockEnd : eol + 1;
            }
            if (blockEnd - from <= maxBlockChars) {
                w.topLevel(node);
                // Shown but not committed: the next step removes this block and writes it again.
                if (!isFinal) {
                    tailFresh = w.fresh();
                    // A final block is never the last, so starts[i + 1] exists. One that shares
                    // its start with the next block is not committed alone; the next commit covers
                    // both.
                    tailEnd = w.position();
                } else if (starts[i + 1] > starts[i]) {
                    m_fencePrefix.clear();
                    commit(starts[i + 1], w.position(), w.fresh());
                }
                continue;
            }
            cutOne = true;
            const qsizetype window = from + maxBlockChars;
            // Searching from window - 1 keeps the cut within the window even when the newline is
            // its last character. A newline before "from" belongs to earlier text and doesn't
            // count.
            const qsizetype newline = m_source.lastIndexOf(QLatin1Char('\n'), window - 1);
            const bool atLine = newline >= from;
            const qsizetype cut = atLine ? newline + 1 : safeCut(m_source, window);
            const QString part = m_source.mid(from, cut - from);
            if (fence) {
                int length = 3, offset = 0;
                char fenceChar = '`';
                cmark_node_get_fenced(node, &length, &offset, &fenceChar);
                w.plainPart(part, true);
                const char *info = cmark_node_get_fence_info(node);
                // Rebuilds the opening line for the next turn: a fence of four tildes with info
                // "cpp" gives "~~~~cpp\n". The full length matters, since a shorter run inside the
                // code would otherwise close it.
                m_fencePrefix = QString(std::max(3, length), QLatin1Char(fenceChar)) + QString::fromUtf8(info ? info : "") +
                                QLatin1Char('\n');
            } else if (atLine) {
                // Parsed by itself, so the part is complete Markdown up to its last whole line,
                // and the next turn starts fresh behind it.
                Parse piece(part);
                Writer pw(m_document, m_look, w.position(), w.fresh(), piece.extensions());
                for (cmark_node *n = cmark_node_first_child(piece.root()); n; n = cmark_node_next(n))
                    pw.topLevel(n);
                m_fencePrefix.clear();
                commit(cut, pw.position(), pw.fresh());
                // pw has moved past w, so the commit below, which uses w's position, must not run.
                break;
            } else {
                // A line without breaks: shown as text, in parts.
                w.plainPart(part, false);
                m_fencePrefix.clear();
            }
            commit(cut, w.position(), w.fresh());
        }
        if (!cutOne)
            break;
        // Everything written this turn has been committed, so the tail is empty and begins where
        // the last segment ends.
        tailFresh = m_tailFresh;
        tailEnd = m_tailStart;
    }

    m_built = end;
    if (end == limit)
        m_dirty = false;
    m_cut = m_sourceSize > m_shownLimit;
    if (m_cut && end == limit) {
        // Written behind the tail and not committed, so the next removeTail() takes it away with
        // the tail and the count can be brought up to date.
        Writer w(m_document, m_look, tailEnd, tailFresh, nullptr);
        w.note(QStringLiteral("The rest of this reply (%1 more characters) is too long to show here; Copy takes the whole text.")
                   .arg(m_sourceSize - limit));
    }
    return isComplete();
}

} // namespace markdown
