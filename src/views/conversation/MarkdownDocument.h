#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringView>
#include <QTextFormat>

#include <climits>
#include <memory>
#include <vector>

class QTextDocument;
class QTextFrame;

namespace markdown {

// One look for replies, wherever they are shown (the chat, the past chats' transcript).
struct Look
{
    QFont body;
    QFont code;
    QColor text;
    QColor heading;
    QColor link;
    QColor codeBackground;
    QColor rule;
    QColor quoteText;
    int blockGap = 8;
    int indentWidth = 16;

    // The chat's look: 13 px light text on the dark bubble.
    static Look reply();
};

// What the view paints behind blocks: the box of a code block (its lines carry these flags
// and the box's left edge) and one bar per quote level.
inline constexpr int codeProperty = QTextFormat::UserProperty + 1;
inline constexpr int codeLeftProperty = QTextFormat::UserProperty + 2;
inline constexpr int quoteLevelProperty = QTextFormat::UserProperty + 3;
enum CodeFlags { codeLine = 1, codeFirst = 2, codeLast = 4 };
inline constexpr int codePadding = 8;
inline constexpr int quoteIndent = 14;

// Prepares a document for the look (font, wrapping, margins, no undo history).
void prepareDocument(QTextDocument *document, const Look &look);

// Builds a QTextDocument from GitHub-flavoured Markdown straight from cmark-gfm's tree (no HTML
// on the way, except for raw HTML in the text). A text that grows keeps the top-level blocks that
// are finished; only the last one is parsed and built again. Each call of build() does a bounded
// amount of work, so a very large text is shown in steps; a block larger than maxBlockChars is
// shown in parts, and past maxShownChars the text is cut with a note.
class DocumentBuilder
{
public:
    DocumentBuilder(QTextDocument *document, Look look);
    ~DocumentBuilder();
    DocumentBuilder(const DocumentBuilder &) = delete;
    DocumentBuilder &operator=(const DocumentBuilder &) = delete;

    // The whole text. Blocks that end before the first change are kept. Only as much of it as
    // can be shown is kept (source()); sourceSize() is the whole text's size.
    void setSource(QStringView markdown);
    // Plain text, never parsed (the user's own words), built in the same bounded steps.
    void setPlain(bool plain);
    bool isPlain() const { return m_plain; }
    // More text at the end (a streaming reply).
    void append(QStringView more);
    const QString &source() const { return m_source; }
    qsizetype sourceSize() const { return m_sourceSize; }

    // How much of the source is shown at most (maxShownChars unless set); past it, a note.
    // Set before the source.
    void setShownLimit(qsizetype limit) { m_shownLimit = std::max<qsizetype>(1, limit); m_dirty = true; }

    // Builds up to about budget characters of new text; true once the document shows it all.
    bool build(qsizetype budget = defaultBudget);
    bool isComplete() const;
    // Characters of the source the document does not show yet, and those it shows that the next
    // step builds again (the last, unfinished block).
    qsizetype pending() const;
    qsizetype unstable() const { return std::max<qsizetype>(0, m_built - m_stableEnd); }
    // Everything at once (for small texts and tests).
    void buildAll();

    // The first document position that changed since the last call (INT_MAX: none), and where
    // the blocks still built again start.
    int takeChangedFrom()
    {
        const int from = m_changedFrom;
        m_changedFrom = INT_MAX;
        return from;
    }
    int tailPosition() const { return m_tailStart; }

    // Top-level blocks that are final (kept while the text grows).
    int finishedBlocks() const { return int(m_segments.size()); }
    bool isCut() const { return m_cut; }
    // How much of the source the finished blocks cover, and whether the text may be continued
    // in another document from there (not inside a code block shown in parts).
    qsizetype finishedSource() const { return m_stableEnd; }
    bool canContinueElsewhere() const { return !m_plain && m_fencePrefix.isEmpty(); }

    static constexpr qsizetype defaultBudget = 4 * 1024;
    static constexpr qsizetype maxBlockChars = 8 * 1024;
    static constexpr qsizetype maxShownChars = 2 * 1024 * 1024;

private:
    struct Segment
    {
        qsizetype sourceEnd;
        int documentEnd;
        bool fresh;
        QString fencePrefix;
    };
    class Writer;

    void rollBackTo(qsizetype unchanged);
    void checkReferences(qsizetype limit);
    void removeTail();
    bool step(qsizetype budget);

    QTextDocument *m_document;
    Look m_look;
    QString m_source;
    qsizetype m_sourceSize = 0;
    std::vector<Segment> m_segments;
    // Where the unstable tail starts: in the source, in the document.
    qsizetype m_stableEnd = 0;
    int m_tailStart = 0;
    bool m_tailFresh = true;
    // A fenced code block that was shown in parts continues under this opening line.
    QString m_fencePrefix;
    // How much of the source the document reflects.
    qsizetype m_built = 0;
    // How far the source was searched for link reference definitions.
    qsizetype m_refScanned = 0;
    bool m_dirty = false;
    int m_changedFrom = INT_MAX;
    bool m_cut = false;
    bool m_plain = false;
    qsizetype m_shownLimit = maxShownChars;
};

} // namespace markdown
