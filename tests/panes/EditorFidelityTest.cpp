// The workspace editors keep the file's own characters outside what the user changed, and keep
// the reader's place when the folder changes but their file does not.
#include "PaneTestSupport.h"

#include "services/OpenClawService.h"
#include "support/TempHome.h"
#include "views/settings/CyberMemoryView.h"
#include "views/settings/CyberPersonalityView.h"
#include "views/settings/EditorText.h"

#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace panetest;

namespace {

// The texts are UTF-8: file is what is on disk, after is what the editor shows once the user has
// edited, with each line end as a plain \n, and expected is what must be saved.
struct SpliceCase
{
    const char *name;
    const char *file;
    const char *after;
    const char *expected;
};
// GoogleTest finds this overload by argument type and prints the case name in failure messages.
void PrintTo(const SpliceCase &c, std::ostream *os)
{
    *os << c.name;
}
class Splice : public ::testing::TestWithParam<SpliceCase>
{
};
TEST_P(Splice, KeepsTheFilesCharactersOutsideTheEdit)
{
    const SpliceCase c = GetParam();
    const QString file = QString::fromUtf8(c.file);
    const QString after = QString::fromUtf8(c.after);
    // The edit is worked out from two shown texts, before and after, and then applied to the
    // file's own characters. For "a\r\nb" the text before is "a\nb".
    const QString spliced = EditorText::splice(file, EditorText::shown(file), after);
    EXPECT_EQ(spliced.toUtf8(), QByteArray(c.expected));
    // Every break the editor shows is one break in the file: none merged, none lost.
    EXPECT_EQ(EditorText::shown(spliced), after);
}
// Two rows guard against a CR and an LF meeting and being read as one break. In "a\rx\nb",
// deleting x would leave "\r\n", so the result is "a\r\rb" with two breaks. In "a\rb\nc", the
// break typed after x would take CR from the line before, but an LF follows directly, so it
// becomes LF.
INSTANTIATE_TEST_SUITE_P(
    Table, Splice,
    ::testing::Values(
        // Typed breaks take the form of the file's nearest line end, so which of two equal readings
        // of an edit is taken never changes a line end the user left alone.
        SpliceCase{"enter_beside_lf", "a\nb", "a\n\nb", "a\n\nb"},
        SpliceCase{"enter_beside_crlf", "a\r\nb", "a\n\nb", "a\r\n\r\nb"},
        SpliceCase{"line_typed_at_the_end_of_crlf", "a\r\nb\r\n", "a\nb\nc\n", "a\r\nb\r\nc\r\n"},
        SpliceCase{"enter_beside_lone_cr", "a\rb", "a\n\nb", "a\r\rb"},
        SpliceCase{"mixed_takes_the_nearest_before", "a\r\nb\nc", "a\nb\n\nc", "a\r\nb\n\nc"},
        SpliceCase{"mixed_deletion_between_cr_and_lf", "a\rx\nb", "a\n\nb", "a\r\rb"},
        SpliceCase{"mixed_typed_cr_before_kept_lf", "a\rb\nc", "a\nbx\n\nc", "a\rbx\n\nc"},
        SpliceCase{"typed_after_crlf", "a\r\nb\r\n", "a\nxb\n", "a\r\nxb\r\n"},
        SpliceCase{"crlf_deleted", "a\r\n\r\nb", "a\nb", "a\r\nb"},
        SpliceCase{"lone_cr_and_paragraph_kept", "x\ry\xE2\x80\xA9z", "x\ny\nz!", "x\ry\xE2\x80\xA9z!"},
        SpliceCase{"nbsp_and_line_separator_kept", "a\xC2\xA0" "b\xE2\x80\xA8" "c", "Xa\xC2\xA0" "b\xE2\x80\xA8" "c",
                   "Xa\xC2\xA0" "b\xE2\x80\xA8" "c"},
        SpliceCase{"everything_replaced", "one\r\ntwo", "new", "new"},
        SpliceCase{"all_deleted", "one\r\ntwo", "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SpliceSequence, UndoingAnEditGivesTheFileBack)
{
    const QString file = QString::fromUtf8("a\r\nb\xC2\xA0\r\n");
    const QString shown = EditorText::shown(file);
    const QString typed = QStringLiteral("a\nxb\u00A0\n");
    // The second splice swaps the two shown texts, which turns the edit into its reverse. CRLF and
    // the no-break space must both come back.
    const QString edited = EditorText::splice(file, shown, typed);
    EXPECT_EQ(EditorText::splice(edited, typed, shown), file);
}

// One workspace editor: which pane, which file it edits.
struct PaneCase
{
    const char *name;
    const char *file;
    std::function<std::unique_ptr<QWidget>()> make;
    // Reads the text with the file's own line ends, unlike the editor widget's plain text. The
    // cast inside is valid only for a pane that the same case's make built.
    std::function<QString(QWidget *)> stored;
};
void PrintTo(const PaneCase &c, std::ostream *os)
{
    *os << c.name;
}
const PaneCase kPersonality{"personality", "SOUL.md", [] { return std::make_unique<CyberPersonalityView>(); },
                            [](QWidget *w) { return static_cast<CyberPersonalityView *>(w)->text(0); }};
const PaneCase kMemory{"memory", "MEMORY.md", [] { return std::make_unique<CyberMemoryView>(); },
                       [](QWidget *w) { return static_cast<CyberMemoryView *>(w)->editorContent(); }};

class Editors : public testsupport::HomeTest
{
protected:
    QString ws() const { return OpenClawService::dataDir() + QStringLiteral("/workspace"); }
    // Writes through a path relative to the temporary home, while ws() asks the service for its
    // data folder. Both must name the same place, or the tests would read other files than they
    // write.
    void put(const QString &name, const QByteArray &bytes) { home->write(QStringLiteral(".zoq/openclaw-data/workspace/") + name, bytes); }
    // The file has to be put in place before this call if the pane is to open with it.
    std::unique_ptr<QWidget> shown(const PaneCase &c)
    {
        auto pane = c.make();
        pane->resize(640, 480);
        pane->show();
        // EXPECT is used because ASSERT needs a function that returns void.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(pane.get()));
        return pane;
    }
};

struct RoundTripCase
{
    PaneCase pane;
    bool atEnd;
};
void PrintTo(const RoundTripCase &c, std::ostream *os)
{
    *os << c.pane.name << (c.atEnd ? "_end" : "_start");
}
class RoundTrip : public Editors, public ::testing::WithParamInterface<RoundTripCase>
{
};
TEST_P(RoundTrip, SaveRewritesOnlyWhatWasTyped)
{
    const RoundTripCase c = GetParam();
    // Mixes CRLF, a line separator, a lone CR and LF, plus a no-break space, so normalising any of
    // them would show in the saved bytes. The literal is split after \xA0 because the b of "break"
    // would otherwise be read as another hex digit.
    const QByteArray original("no\xC2\xA0" "break\r\nwindows line\r\nsame\xE2\x80\xA8line\rold mac\nunix\r\n");
    put(QString::fromLatin1(c.pane.file), original);
    auto pane = shown(c.pane);
    auto *editor = child<QPlainTextEdit>(pane.get(), "editor");
    editor->moveCursor(c.atEnd ? QTextCursor::End : QTextCursor::Start);
    // Types two letters and removes the second, so the net change is a single Z at the start or
    // the end.
    QTest::keyClicks(editor, QStringLiteral("Zq"));
    QTest::keyClick(editor, Qt::Key_Backspace);
    click(child<QPushButton>(pane.get(), "saveButton"));
    EXPECT_EQ(bytesOf(ws() + QLatin1Char('/') + QString::fromLatin1(c.pane.file)), c.atEnd ? original + "Z" : "Z" + original);
}
INSTANTIATE_TEST_SUITE_P(Table, RoundTrip,
                         ::testing::Values(RoundTripCase{kPersonality, false}, RoundTripCase{kPersonality, true},
                                           RoundTripCase{kMemory, false}, RoundTripCase{kMemory, true}),
                         [](const auto &info) { return std::string(info.param.pane.name) + (info.param.atEnd ? "_end" : "_start"); });

struct ReloadCase
{
    PaneCase pane;
    // True replaces the file the pane edits; false adds an unrelated file to the same folder.
    bool ownFileChanges;
};
void PrintTo(const ReloadCase &c, std::ostream *os)
{
    *os << c.pane.name << (c.ownFileChanges ? "_own_file" : "_other_entry");
}
class Reload : public Editors, public ::testing::WithParamInterface<ReloadCase>
{
};
TEST_P(Reload, OnlyAChangedFileReplacesTheEditorsText)
{
    const ReloadCase c = GetParam();
    const QString file = QString::fromLatin1(c.pane.file);
    QByteArray text;
    // Two hundred lines are far more than a pane 480 pixels high can show, so there is a scroll
    // position to keep.
    for (int i = 0; i < 200; ++i)
        text += "line " + QByteArray::number(i) + "\r\n";
    put(file, text);
    auto pane = shown(c.pane);
    auto *editor = child<QPlainTextEdit>(pane.get(), "editor");
    // An edit saved earlier leaves something to undo.
    editor->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor, QStringLiteral("x"));
    click(child<QPushButton>(pane.get(), "saveButton"));
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(500);
    editor->setTextCursor(cursor);
    // Set after the cursor, because setting the cursor can itself scroll the editor.
    editor->verticalScrollBar()->setValue(editor->verticalScrollBar()->maximum() / 2);
    const int scroll = editor->verticalScrollBar()->value();
    ASSERT_GT(scroll, 0);
    QTest::qWait(1200); // past the echo of its own save

    if (c.ownFileChanges)
        replaceFile(ws() + QLatin1Char('/') + file, "written by the agent\n");
    else
        put(QStringLiteral("HEARTBEAT.md"), "beat");
    // The status appears in both cases, since a new entry in the folder counts as an update too.
    // It also marks the moment when the pane has handled the change.
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusShown(pane.get()) == QStringLiteral("UPDATED BY ZOQ"); }, 1500));

    if (c.ownFileChanges) {
        EXPECT_EQ(editor->toPlainText(), QStringLiteral("written by the agent\n"));
        EXPECT_EQ(c.pane.stored(pane.get()), QStringLiteral("written by the agent\n"));
    } else {
        // The stored text still has its CRLF ends and the x saved earlier.
        EXPECT_EQ(c.pane.stored(pane.get()), QString::fromUtf8(text + "x"));
        EXPECT_EQ(editor->textCursor().position(), 500);
        EXPECT_EQ(editor->verticalScrollBar()->value(), scroll);
        // Setting the whole text anew would clear the undo history, so this shows that the
        // document was left alone even though its content is equal.
        EXPECT_TRUE(editor->document()->isUndoAvailable());
    }
    // After either change the editor matches the file, so there is nothing to save.
    EXPECT_FALSE(child<QPushButton>(pane.get(), "saveButton")->isEnabled());
}
INSTANTIATE_TEST_SUITE_P(Table, Reload,
                         ::testing::Values(ReloadCase{kPersonality, false}, ReloadCase{kPersonality, true},
                                           ReloadCase{kMemory, false}, ReloadCase{kMemory, true}),
                         [](const auto &info) {
                             return std::string(info.param.pane.name) + (info.param.ownFileChanges ? "_own_file" : "_other_entry");
                         });

} // namespace
