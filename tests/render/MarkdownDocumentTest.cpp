// The document built from Markdown as it streams in must be the one built from the final text.
#include "support/CaseNames.h"
#include "views/conversation/MarkdownDocument.h"
#include "views/conversation/MarkdownView.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using markdown::DocumentBuilder;

// Each block with what it sits in (frames, tables, lists), its heading level, marker, indent,
// spacing and text.
QStringList structure(QTextDocument &doc)
{
    // One line comes out per text block, so two documents can be compared as plain strings and a
    // mismatch shows which block differs.
    QStringList out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        QString frames;
        // The walk goes from the innermost frame outwards and stops at the root, so a block in a
        // table inside a plain frame gives "TF" and a top-level block gives nothing.
        for (QTextFrame *f = QTextCursor(b).currentFrame(); f && f != doc.rootFrame(); f = f->parentFrame())
            frames += qobject_cast<QTextTable *>(f) ? QStringLiteral("T") : QStringLiteral("F");
        const QTextBlockFormat bf = b.blockFormat();
        QTextList *list = b.textList();
        // arg() fills the lowest-numbered marker still left, so the order of the calls follows the
        // numbers and not the places in the text. The code and quote properties come last in the
        // chain yet land near the front, as %9 and %10.
        out << QStringLiteral("%1|c%9|q%10|h%2|l%3.%4|m%5|i%6|t%7|%8")
                   .arg(frames)
                   .arg(bf.headingLevel())
                   .arg(list ? int(list->format().style()) : 0)
                   .arg(list ? list->format().indent() : 0)
                   .arg(int(bf.marker()))
                   .arg(bf.indent())
                   .arg(bf.topMargin())
                   .arg(b.text())
                   .arg(bf.intProperty(markdown::codeProperty))
                   .arg(bf.intProperty(markdown::quoteLevelProperty));
    }
    return out;
}

struct Fixture
{
    const char *name;
    QString markdown;
};
// GoogleTest finds this by argument lookup and prints the short name for a failing case instead of
// the raw bytes of the struct.
void PrintTo(const Fixture &f, std::ostream *os) { *os << f.name; }

// The pattern must hold %1, which takes the line's index from 0. With "row %1" and n = 2 the
// result is "row 0\nrow 1\n"; n = 0 gives an empty string.
QString repeatedLines(const QString &pattern, int n)
{
    QString out;
    for (int i = 0; i < n; ++i)
        out += pattern.arg(i) + QLatin1Char('\n');
    return out;
}

// Several cases hold text whose meaning changes with what follows: "Name | Qty" is a paragraph
// until the dashes arrive, and "Heading" is one until its underline does. The large ones pass 5000
// characters and so are streamed in bigger pieces.
std::vector<Fixture> fixtures()
{
    return {
        {"paragraph becomes table", QStringLiteral("Name | Qty\n--- | ---:\napple | 3\npear | *5*\n\nafter the table")},
        {"fence left open", QStringLiteral("Intro\n\n```python\ndef f():\n    return 1\n\n\nprint(f())\n")},
        {"loose list", QStringLiteral("- one\n\n- two\n\n  more of two\n\n- three\n\nend")},
        {"nested lists and tasks",
         QStringLiteral("1. first\n   - inner *em*\n   - [x] done\n2. second\n\n- [ ] open task\n- [x] closed task\n")},
        {"headings quote code rule",
         QStringLiteral("# Title\n\nText with **bold**, `code`, ~~gone~~ and [a link](https://example.com).\n\n"
                        "> quoted\n> ```\n> in quote\n> ```\n\n## Sub\n\n---\n\n```\nclosed\n```\n\n### Last")},
        {"paragraph becomes heading", QStringLiteral("Heading\n=======\n\npara\nand more\n")},
        {"raw html", QStringLiteral("<div>\n<b>bold</b>\n</div>\n\ntext <i>it</i> end")},
        {"crlf lines", QStringLiteral("a\r\nb\r\n\r\n- x\r\n- y\r\n")},
        {"line without breaks", QString(20000, QLatin1Char('x')) + QStringLiteral("\n\nafter")},
        {"large code block", QStringLiteral("```cpp\n") + repeatedLines(QStringLiteral("int line%1 = 0;"), 1200) + QStringLiteral("```\n\ntail")},
        {"large open code block", QStringLiteral("~~~\n") + repeatedLines(QStringLiteral("row %1"), 2500)},
        {"large list", repeatedLines(QStringLiteral("- item %1 with **some** words"), 600) + QStringLiteral("\nend")},
    };
}

class StreamedDocument : public ::testing::TestWithParam<Fixture>
{
};

// The reference is built from the whole text at once. The streamed document gets a build() after
// each piece, so blocks are laid down while the text is still incomplete and must be corrected
// later.
TEST_P(StreamedDocument, EqualsOneBuildOfTheFinalText)
{
    const QString text = GetParam().markdown;
    QTextDocument once;
    DocumentBuilder whole(&once, markdown::Look::reply());
    whole.setSource(text);
    whole.buildAll();
    ASSERT_TRUE(whole.isComplete());
    const QStringList expected = structure(once);

    // Long texts skip the one-character pieces, which would mean a build per character. The 20007
    // characters of "line without breaks" take 207 builds in pieces of 97.
    const std::vector<qsizetype> sizes = text.size() > 5000 ? std::vector<qsizetype>{97, 1000, 4096}
                                                            : std::vector<qsizetype>{1, 24, 1000};
    for (const qsizetype size : sizes) {
        QTextDocument streamed;
        DocumentBuilder builder(&streamed, markdown::Look::reply());
        for (qsizetype at = 0; at < text.size(); at += size) {
            builder.append(QStringView(text).mid(at, size));
            builder.build();
        }
        // build() may stop with work left over, so the rest is finished here before the two
        // documents are compared.
        builder.buildAll();
        EXPECT_EQ(streamed.toPlainText(), once.toPlainText()) << "pieces of " << size;
        EXPECT_EQ(structure(streamed).join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString())
            << "pieces of " << size;
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, StreamedDocument, ::testing::ValuesIn(fixtures()),
                         testsupport::caseName<Fixture>);

// Built up to any cut and then to the end, a text gives the document it gives built whole:
// what is kept at the cut may not depend on where the text was cut.
TEST(DocumentBuilder, ACutAnywhereEndsAsTheWholeText)
{
    // These texts are sensitive to the place of the cut. "#" alone looks like a heading until
    // "hashtag" follows, "Title" turns into a heading through the dashes below it, and the
    // definition of [d] at the end changes a paragraph far above.
    const QString texts[] = {
        QStringLiteral("Hello\n#hashtag\n"),
        QStringLiteral("Hello\n# Heading\nafter\n"),
        QStringLiteral("para\n\ntext\na | b\n|-|-|\n| 1 | 2 |\n\nend"),
        QStringLiteral("See [the docs][d] and [d].\n\nMore text.\n\n[d]: https://example.com/d\n"),
        QStringLiteral("Title\n---\n\n- a\n- b\n\n  still b\n- c\n\n1. one\n2. two\n\n> quote\nlazy\n\nlast"),
        QStringLiteral("intro\n```py\nx = 1\n```\nafter *em* and `c`\n\n***\n\nsmile \U0001F600 done"),
        QStringLiteral("<div>\nraw\n</div>\n\n~~gone~~ https://example.com/x\n"),
    };
    for (const QString &text : texts) {
        QTextDocument once;
        DocumentBuilder whole(&once, markdown::Look::reply());
        whole.setSource(text);
        whole.buildAll();
        const std::string expected = structure(once).join(QLatin1Char('\n')).toStdString();
        // Both ends are included: cut 0 starts from an empty text and the last cut appends
        // nothing. QString holds UTF-16, so one of the cuts also falls between the two halves of
        // the emoji.
        for (qsizetype cut = 0; cut <= text.size(); ++cut) {
            QTextDocument streamed;
            DocumentBuilder builder(&streamed, markdown::Look::reply());
            builder.setSource(text.left(cut));
            // Building to the end before the append makes the builder settle on a reading of the
            // cut text, which is the state the rest has to undo where it was wrong.
            builder.buildAll();
            builder.append(QStringView(text).mid(cut));
            builder.buildAll();
            ASSERT_EQ(structure(streamed).join(QLatin1Char('\n')).toStdString(), expected)
                << "cut at " << cut << " of " << text.toStdString();
        }
    }
}

TEST(DocumentBuilder, KeepsFinishedBlocksAndRebuildsFromAChange)
{
    QTextDocument doc;
    DocumentBuilder builder(&doc, markdown::Look::reply());
    const QString start = QStringLiteral("# One\n\npara one\n\n- a\n- b\n\nlast par");
    builder.setSource(start);
    builder.buildAll();
    // The last block stays open, and so does the one before it while the last line is open.
    EXPECT_EQ(builder.finishedBlocks(), 2);
    // A QTextBlock is a handle into the document, so the comparison below asks for the very same
    // block, not for one with equal text.
    QTextBlock first = doc.begin();
    // The added newline closes the last line. The list before it then counts as finished, which
    // makes three with the heading and the first paragraph, while "last paragraph" itself stays
    // open.
    builder.setSource(start + QStringLiteral("agraph\n"));
    builder.buildAll();
    EXPECT_EQ(builder.finishedBlocks(), 3);
    EXPECT_EQ(doc.begin(), first) << "finished blocks are not built again";

    // A change inside a finished block (the reply cleaned at its end) rebuilds from there.
    const QString cleaned = QStringLiteral("# One\n\npara 1\n\n- a\n- b\n\nlast paragraph\n");
    builder.setSource(cleaned);
    builder.buildAll();
    // A new builder given just the cleaned text is the reference: nothing of the old "para one"
    // may be left in the document that was changed in place.
    QTextDocument once;
    DocumentBuilder fresh(&once, markdown::Look::reply());
    fresh.setSource(cleaned);
    fresh.buildAll();
    EXPECT_EQ(structure(doc).join(QLatin1Char('\n')).toStdString(), structure(once).join(QLatin1Char('\n')).toStdString());
}

TEST(DocumentBuilder, EachStepIsBoundedAndAHugeTextIsCutWithANote)
{
    QString huge;
    // The text passes the limit by at least 100000 characters, so the cut is certain to happen
    // whatever the limit is.
    while (huge.size() < DocumentBuilder::maxShownChars + 100000)
        huge += QStringLiteral("## Part\n\nSome *text* in a paragraph that goes on for a while.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n");
    QTextDocument doc;
    DocumentBuilder builder(&doc, markdown::Look::reply());
    builder.setSource(huge);
    // A false result means one step did not reach the end. The bound below leaves room for a step
    // that overshoots its budget by a whole block.
    EXPECT_FALSE(builder.build());
    EXPECT_LT(doc.characterCount(), 2 * (DocumentBuilder::defaultBudget + DocumentBuilder::maxBlockChars));
    builder.buildAll();
    EXPECT_TRUE(builder.isCut());
    EXPECT_LT(doc.characterCount(), DocumentBuilder::maxShownChars);
    EXPECT_TRUE(doc.lastBlock().text().contains(QStringLiteral("too long to show here"))) << doc.lastBlock().text().toStdString();

    // A line without breaks is wrapped anywhere, never laid out as one endless line.
    MarkdownView view;
    // These 204800 characters offer no place to break between words. A width within 300 together
    // with a height above 1000 shows that the line was wrapped inside the word.
    view.setMarkdown(QString(200 * 1024, QLatin1Char('w')));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.isComplete(); }, 20000));
    EXPECT_LE(view.idealWidth(300), 300);
    EXPECT_GT(view.heightForWidth(300), 1000);
}

} // namespace
