// The memory pane over a temporary home, with real changes of the workspace and journal
// folders made behind its back.
#include "PaneTestSupport.h"

#include "services/OpenClawService.h"
#include "support/TempHome.h"
#include "views/settings/CyberMemoryView.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace panetest;

namespace {

class MemoryView : public testsupport::HomeTest
{
protected:
    QString ws() const { return OpenClawService::dataDir() + QStringLiteral("/workspace"); }
    QString journal(const QString &name) const { return ws() + QStringLiteral("/memory/") + name; }
    void put(const QString &relative, const QByteArray &bytes)
    {
        home->write(QStringLiteral(".zoq/openclaw-data/workspace/") + relative, bytes);
    }
    // Files put before this call are there when the pane first loads; those put later have to
    // reach it through its folder watching.
    std::unique_ptr<CyberMemoryView> shown()
    {
        auto pane = std::make_unique<CyberMemoryView>();
        pane->resize(640, 480);
        pane->show();
        return pane;
    }
    // Gives the names in the order the pane holds them, so tests can check sorting as well as
    // content.
    static QStringList rows(const CyberMemoryView &pane)
    {
        QStringList out;
        for (const auto &entry : pane.memoryFiles())
            out.append(entry.name);
        return out;
    }
    static QPushButton *row(const CyberMemoryView &pane, const QString &name)
    {
        // The rows share one object name and are told apart by their "journal" property. The
        // result is null for an unknown name, and tests look the row up again for each click, as
        // the list may have been rebuilt.
        for (auto *b : pane.findChildren<QPushButton *>(QStringLiteral("journalRow")))
            if (b->property("journal").toString() == name)
                return b;
        return nullptr;
    }
    static QString header(const CyberMemoryView &pane) { return child<QLabel>(&pane, "header")->text(); }
    static bool saveEnabled(const CyberMemoryView &pane) { return child<QPushButton>(&pane, "saveButton")->isEnabled(); }
    static bool cancelEnabled(const CyberMemoryView &pane) { return child<QPushButton>(&pane, "cancelButton")->isEnabled(); }
    // Returns what the widget holds, where each line end is \n. editorContent() gives the text as
    // stored, so a file with "one\r\ntwo" reads differently through the two.
    static QString editorWidget(const CyberMemoryView &pane) { return child<QPlainTextEdit>(&pane, "editor")->toPlainText(); }
};

TEST_F(MemoryView, AnEmptyHomeShowsNoneYetAndSaveCreatesMemoryFile)
{
    auto pane = shown();
    EXPECT_TRUE(child<QLabel>(pane.get(), "noneYet")->isVisible());
    EXPECT_EQ(header(*pane), QStringLiteral("MEMORY.md"));
    EXPECT_EQ(editorWidget(*pane), QString());
    EXPECT_FALSE(saveEnabled(*pane));
    EXPECT_FALSE(cancelEnabled(*pane));
    // Showing the pane is enough to create the journal folder, before anything is saved.
    EXPECT_TRUE(QFileInfo(ws() + QStringLiteral("/memory")).isDir());

    type(pane.get(), QStringLiteral("# remember\n"));
    EXPECT_TRUE(saveEnabled(*pane));
    EXPECT_TRUE(cancelEnabled(*pane));
    click(child<QPushButton>(pane.get(), "saveButton"));
    EXPECT_EQ(bytesOf(ws() + QStringLiteral("/MEMORY.md")), QByteArray("# remember\n"));
    EXPECT_EQ(pane->memoryContent(), QStringLiteral("# remember\n"));
    EXPECT_FALSE(saveEnabled(*pane));
    EXPECT_EQ(statusShown(pane.get()), QStringLiteral("SAVED"));
}

// Its own save comes back from the folder watchers; it is not reported as someone else's change.
TEST_F(MemoryView, SavedStaysUntilItsClearingForMemoryFileAndJournal)
{
    put(QStringLiteral("memory/2025-01-15.md"), "fifteen");
    auto pane = shown();
    for (const char *target : {"", "2025-01-15"}) {
        SCOPED_TRACE(target);
        // The empty name stands for MEMORY.md, which is already open when the pane appears, so
        // there is no row to click.
        if (*target)
            click(row(*pane, QString::fromLatin1(target)));
        type(pane.get(), QStringLiteral("saved text"));
        QElapsedTimer sinceSave;
        sinceSave.start();
        click(child<QPushButton>(pane.get(), "saveButton"));
        // Waits until 1.5 s after the click, less the time already used, and never a negative
        // time. The echo of the save arrives within this span and must not replace SAVED, which
        // then has to clear within one more second.
        QTest::qWait(std::max<qint64>(0, 1500 - sinceSave.elapsed()));
        EXPECT_EQ(statusShown(pane.get()), QStringLiteral("SAVED"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return statusShown(pane.get()).isEmpty(); }, 1000));
    }
    EXPECT_EQ(bytesOf(ws() + QStringLiteral("/MEMORY.md")), QByteArray("saved text"));
    EXPECT_EQ(bytesOf(journal(QStringLiteral("2025-01-15.md"))), QByteArray("saved text"));
}

TEST_F(MemoryView, ListsMdEntriesByCodePointNewestFirst)
{
    for (const char *name : {"2025-01-09.md", "2025-01-10.md", "notes.md", "Plans.md", "x.MD", "y.txt", ".hidden.md", ".md", "a.b.md"})
        put(QStringLiteral("memory/") + QLatin1String(name), "j");
    // A folder whose name ends in .md is listed like a file.
    QDir().mkpath(journal(QStringLiteral("z.md")));
    auto pane = shown();
    // Descending code points put lower case before upper case, then digits, then the dot: z, n, a,
    // P, 2, and '.' last. Dates written year first therefore come out newest first. The suffix is
    // case-sensitive, so x.MD is missing, and so is .md, which has no name before the suffix.
    EXPECT_EQ(rows(*pane), (QStringList{"z", "notes", "a.b", "Plans", "2025-01-10", "2025-01-09", ".hidden"}));
    EXPECT_FALSE(child<QLabel>(pane.get(), "noneYet")->isVisible());
    // A folder named like a journal opens as the empty text.
    click(row(*pane, QStringLiteral("z")));
    EXPECT_EQ(header(*pane), QStringLiteral("z"));
    EXPECT_EQ(pane->editorContent(), QString());
    EXPECT_FALSE(saveEnabled(*pane));
}

TEST_F(MemoryView, AnOutsideReplacementRefreshesOnlyAnUneditedEditor)
{
    put(QStringLiteral("MEMORY.md"), "old");
    auto pane = shown();
    EXPECT_EQ(pane->editorContent(), QStringLiteral("old"));

    replaceFile(ws() + QStringLiteral("/MEMORY.md"), "new from agent");
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusShown(pane.get()) == QStringLiteral("UPDATED BY ZOQ"); }, 1500));
    EXPECT_EQ(editorWidget(*pane), QStringLiteral("new from agent"));

    // type() replaces the whole text, as the later comparison with exactly "mine" shows.
    type(pane.get(), QStringLiteral("mine"));
    QTest::qWait(2100); // the status has cleared
    replaceFile(ws() + QStringLiteral("/MEMORY.md"), "newer from agent");
    // The pane follows the new file content in the background while the editor keeps the user's
    // text, and no status is reported.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->originalContent() == QStringLiteral("newer from agent"); }, 1500));
    EXPECT_EQ(pane->editorContent(), QStringLiteral("mine"));
    EXPECT_TRUE(statusShown(pane.get()).isEmpty());
    // Cancel goes to the newest content on disk, not to the "new from agent" text that the edit
    // started from.
    click(child<QPushButton>(pane.get(), "cancelButton"));
    EXPECT_EQ(editorWidget(*pane), QStringLiteral("newer from agent"));

    type(pane.get(), QStringLiteral("mine again"));
    click(child<QPushButton>(pane.get(), "saveButton"));
    EXPECT_EQ(bytesOf(ws() + QStringLiteral("/MEMORY.md")), QByteArray("mine again"));
}

TEST_F(MemoryView, JournalChangesShowWhileOtherWorkspaceFilesStayQuiet)
{
    put(QStringLiteral("MEMORY.md"), "m");
    put(QStringLiteral("SOUL.md"), "s");
    put(QStringLiteral("memory/2025-01-14.md"), "fourteen");
    auto pane = shown();
    EXPECT_EQ(rows(*pane), QStringList{"2025-01-14"});

    // A new journal while MEMORY.md is shown unedited.
    put(QStringLiteral("memory/2025-01-15.md"), "fifteen");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows(*pane).size() == 2; }, 1500));
    EXPECT_EQ(rows(*pane).first(), QStringLiteral("2025-01-15"));
    EXPECT_EQ(statusShown(pane.get()), QStringLiteral("UPDATED BY ZOQ"));
    EXPECT_EQ(editorWidget(*pane), QStringLiteral("m"));
    // Outlasts the 2 s status, so that the later check for an empty status can only fail because
    // of a new report.
    QTest::qWait(2100);

    // A replaced SOUL.md while a journal is shown changes nothing visible.
    click(row(*pane, QStringLiteral("2025-01-14")));
    EXPECT_EQ(header(*pane), QStringLiteral("2025-01-14"));
    EXPECT_EQ(editorWidget(*pane), QStringLiteral("fourteen"));
    replaceFile(ws() + QStringLiteral("/SOUL.md"), "s2");
    // Nothing is expected to happen, so there is no condition to poll; the fixed wait gives a
    // wrong report time to appear.
    QTest::qWait(700);
    EXPECT_TRUE(statusShown(pane.get()).isEmpty());

    // Another row, or the same one again, drops unsaved edits without a question.
    type(pane.get(), QStringLiteral("unsaved"));
    click(row(*pane, QStringLiteral("2025-01-14")));
    EXPECT_EQ(pane->editorContent(), QStringLiteral("fourteen"));
    type(pane.get(), QStringLiteral("unsaved"));
    click(child<QPushButton>(pane.get(), "memoryRow"));
    // No selected file means that MEMORY.md is open.
    EXPECT_FALSE(pane->selectedFile().has_value());
    EXPECT_EQ(pane->editorContent(), QStringLiteral("m"));
    EXPECT_FALSE(saveEnabled(*pane));
}

TEST_F(MemoryView, ADeletedJournalStaysSelectedAndSaveCreatesItAgain)
{
    put(QStringLiteral("memory/2025-01-15.md"), "fifteen");
    put(QStringLiteral("memory/2025-01-16.md"), "sixteen");
    auto pane = shown();
    click(row(*pane, QStringLiteral("2025-01-15")));
    ASSERT_TRUE(QFile::remove(journal(QStringLiteral("2025-01-15.md"))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows(*pane) == QStringList{"2025-01-16"}; }, 1500));
    // The selection survives the deletion: the header keeps the name while the editor goes empty,
    // so a later save still knows which file to write.
    EXPECT_EQ(header(*pane), QStringLiteral("2025-01-15"));
    EXPECT_EQ(editorWidget(*pane), QString());
    EXPECT_EQ(statusShown(pane.get()), QStringLiteral("UPDATED BY ZOQ"));

    type(pane.get(), QStringLiteral("back"));
    click(child<QPushButton>(pane.get(), "saveButton"));
    EXPECT_EQ(bytesOf(journal(QStringLiteral("2025-01-15.md"))), QByteArray("back"));
}

TEST_F(MemoryView, TextsCompareAsStoredAndBadUtf8OpensEmpty)
{
    put(QStringLiteral("memory/crlf.md"), "one\r\ntwo\xE2\x80\xA8three");
    // The bytes FF and FE never occur in valid UTF-8.
    put(QStringLiteral("memory/bad.md"), "\xFF\xFE garbage");
    auto pane = shown();
    // The editor widget rewrites these line breaks; the stored text does not count as edited.
    click(row(*pane, QStringLiteral("crlf")));
    EXPECT_EQ(pane->editorContent(), QString::fromUtf8("one\r\ntwo\xE2\x80\xA8three"));
    // The stored text is compared in its own form. Comparing the widget's rewritten line breaks
    // would mark the file as edited as soon as it was opened.
    EXPECT_FALSE(saveEnabled(*pane));

    click(row(*pane, QStringLiteral("bad")));
    EXPECT_EQ(editorWidget(*pane), QString());
    // With Save off until something is typed, merely opening an undecodable file cannot replace
    // its bytes with an empty text.
    EXPECT_FALSE(saveEnabled(*pane));
    EXPECT_FALSE(cancelEnabled(*pane));
    type(pane.get(), QStringLiteral("clean"));
    click(child<QPushButton>(pane.get(), "saveButton"));
    EXPECT_EQ(bytesOf(journal(QStringLiteral("bad.md"))), QByteArray("clean"));
}

TEST_F(MemoryView, TwoChangesASecondApartShowOneStatusFromTheFirst)
{
    put(QStringLiteral("MEMORY.md"), "m");
    auto pane = shown();
    put(QStringLiteral("memory/a.md"), "a");
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusShown(pane.get()) == QStringLiteral("UPDATED BY ZOQ"); }, 1500));
    // Puts the second change about 1 s after the first report, while that status is still showing.
    QTest::qWait(1000);
    put(QStringLiteral("memory/b.md"), "b");
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows(*pane).size() == 2; }, 1500));
    // Cleared 2 s after the first report, not after the second.
    EXPECT_TRUE(QTest::qWaitFor([&] { return statusShown(pane.get()).isEmpty(); }, 1200));
    // Hiding the pane also ends its watching of the folders.
    pane->hide();
    EXPECT_FALSE(pane->isWatching());
}

} // namespace
