// Task list items in replies: their boxes are objects the reply's own handler draws, the items
// lay out as the same list without boxes would, and copies of a selection hold text, not boxes.
#include "support/CaseNames.h"
#include "models/ChatMessage.h"
#include "views/conversation/MarkdownDocument.h"
#include "views/conversation/MarkdownView.h"
#include "views/conversation/MessageBubble.h"
#include "views/conversation/TaskBoxes.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct TaskCase
{
    const char *name;
    const char *markdown;
    std::vector<bool> boxes; // done or open, in order
    // The same list with only the box marks taken out. Any other difference in the text would
    // spoil the comparison of heights.
    const char *withoutBoxes;
};
// Googletest finds this by the argument's type, so it has to stay in the namespace of TaskCase. It
// makes failures show the case's name.
void PrintTo(const TaskCase &c, std::ostream *os) { *os << c.name; }

class TaskItems : public ::testing::TestWithParam<TaskCase>
{
};

// Setting the width changes the document itself, which stays at that width until the next call;
// the size is then read from the new layout.
qreal heightAt(QTextDocument &document, qreal width)
{
    document.setTextWidth(width);
    return document.documentLayout()->documentSize().height();
}

// Walks through every character of the built document to collect its boxes, then builds the same
// list without boxes and compares the heights of the two.
TEST_P(TaskItems, AreBoxObjectsAndLayOutLikeTheListWithoutThem)
{
    const TaskCase &c = GetParam();
    QTextDocument document;
    markdown::DocumentBuilder builder(&document, markdown::Look::reply());
    builder.setSource(QString::fromUtf8(c.markdown));
    builder.buildAll();

    std::vector<bool> found;
    for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
        EXPECT_EQ(b.blockFormat().marker(), QTextBlockFormat::MarkerType::NoMarker) << "the text layout draws no box of its own";
        // A block's length includes its closing separator, so the blocks join without a gap and a
        // box at any position would be found, not just one at the start.
        for (int at = b.position(); at < b.position() + b.length(); ++at) {
            bool checked = false;
            if (markdown::taskbox::isBox(&document, at, &checked)) {
                found.push_back(checked);
                EXPECT_EQ(at, b.position()) << "a box starts its item";
                EXPECT_NE(b.textList(), nullptr);
            }
        }
    }
    // Order and number both count. In the nested case the outer point has no box, so the three
    // items give only true, false.
    EXPECT_EQ(found, c.boxes);

    QTextDocument without;
    markdown::DocumentBuilder plain(&without, markdown::Look::reply());
    plain.setSource(QString::fromUtf8(c.withoutBoxes));
    plain.buildAll();
    // After a number the box takes room in the text line, so a word may wrap earlier than in the
    // plain list. One body line, rounded up, is the difference allowed for the whole document.
    const qreal line = std::ceil(QFontMetricsF(markdown::Look::reply().body).lineSpacing());
    // The narrow widths force the longer items to wrap, where a wrong indent would show as extra
    // lines.
    for (const qreal width : {90.0, 160.0, 600.0}) {
        SCOPED_TRACE(width);
        EXPECT_LE(std::abs(heightAt(document, width) - heightAt(without, width)), line);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, TaskItems,
    ::testing::Values(
        TaskCase{"bulleted with a plain point",
                 "- [ ] buy milk\n- [x] call the bank about the card that ran out last week\n- a plain point\n",
                 {false, true},
                 "- buy milk\n- call the bank about the card that ran out last week\n- a plain point\n"},
        TaskCase{"numbered", "1. [x] the first step\n2. [ ] a second step, long enough to wrap when narrow\n", {true, false},
                 "1. the first step\n2. a second step, long enough to wrap when narrow\n"},
        TaskCase{"nested", "- an outer point\n  - [x] done *inside*\n  - [ ] open inside\n", {true, false},
                 "- an outer point\n  - done *inside*\n  - open inside\n"},
        TaskCase{"loose, with a second paragraph", "- [x] done\n\n  more about it\n\n- [ ] open\n", {true, false},
                 "- done\n\n  more about it\n\n- open\n"}),
    testsupport::caseName<TaskCase>);

// What a copy of all of a text view holds.
std::unique_ptr<QMimeData> copyAll(QTextEdit &view, int from = 0, int to = -1)
{
    // Goes through the real clipboard, so each call replaces what was there before. The selection
    // runs from the given position to the end unless an end is given.
    QTextCursor c(view.document());
    c.setPosition(from);
    if (to < 0)
        c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    else
        c.setPosition(to, QTextCursor::KeepAnchor);
    view.setTextCursor(c);
    view.copy();
    // The clipboard owns this object and may drop it at the next copy. Each format is therefore
    // copied into an object of the caller's own, which lets two results be held side by side.
    const QMimeData *held = QGuiApplication::clipboard()->mimeData();
    auto copy = std::make_unique<QMimeData>();
    if (held)
        for (const QString &format : held->formats())
            copy->setData(format, held->data(format));
    return copy;
}

// Qt's own Markdown import serves as the reference: the same source and the same selection must
// give the same text and the same list of formats.
TEST(TaskBoxCopy, HoldsTheTextAsTheMarkdownImporterDoes)
{
    const QString md = QStringLiteral("Steps:\n\n- [x] done\n- [ ] open\n- plain\n\nafter");
    MarkdownView view;
    view.setMarkdown(md);
    QTextEdit imported;
    imported.setMarkdown(md);

    const auto ours = copyAll(view);
    const auto theirs = copyAll(imported);
    EXPECT_EQ(ours->text(), theirs->text());
    EXPECT_EQ(ours->formats(), theirs->formats());
    // Qt keeps an inline object in the text as U+FFFC, which would show up in the pasted text if
    // the boxes were copied as they are stored.
    for (const QString &format : ours->formats())
        EXPECT_FALSE(QString::fromUtf8(ours->data(format)).contains(QChar::ObjectReplacementCharacter)) << format.toStdString();
    const QString asMarkdown = QString::fromUtf8(ours->data(QStringLiteral("text/markdown")));
    EXPECT_TRUE(asMarkdown.contains(QStringLiteral("[x] done")) && asMarkdown.contains(QStringLiteral("[ ] open")))
        << asMarkdown.toStdString();

    // From inside the first task's text: only the second box is in it.
    const int inDone = view.document()->find(QStringLiteral("one")).selectionStart();
    // Positions are looked up in each document separately, because a box takes up a character in
    // the view's document but is a block property in the imported one. The match starts after the
    // "d" of "done", so the selection leaves out the first box.
    const int inImported = imported.document()->find(QStringLiteral("one")).selectionStart();
    EXPECT_EQ(copyAll(view, inDone)->text(), copyAll(imported, inImported)->text());
    // No box selected: the view's own copy.
    const int plain = view.document()->find(QStringLiteral("plain")).selectionStart();
    const int plainImported = imported.document()->find(QStringLiteral("plain")).selectionStart();
    EXPECT_EQ(copyAll(view, plain)->text(), copyAll(imported, plainImported)->text());
}

// This way of copying needs no selection and gives the Markdown source, with its brackets and
// final line break.
TEST(TaskBoxCopy, TheCopyButtonStillCopiesTheReplyAsWritten)
{
    const QString md = QStringLiteral("- [x] done\n- [ ] open\n");
    MessageBubble bubble(ChatMessage(ChatMessage::Role::assistant, md));
    bubble.copyContent();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), md);
}

} // namespace
