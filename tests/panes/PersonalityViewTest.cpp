// The personality pane over a temporary home: what SAVE, CANCEL and the reset write, and how
// the pane follows outside changes of the workspace folder.
#include "PaneTestSupport.h"

#include "services/OpenClawService.h"
#include "support/TempHome.h"
#include "views/settings/CyberPersonalityView.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace panetest;

namespace {

// Runs the pane over real files in a temporary home and compares three views of the same data: the
// bytes on disk, the text held for each tab and the status line. Tabs 0, 1 and 2 stand for
// SOUL.md, AGENTS.md and USER.md. A test calls seed() before shown(), because the pane reads the
// files as it comes up, then types into the editor and clicks buttons found by name. Several
// checks depend on elapsed time, since the status clears itself and outside changes arrive through
// a folder watcher.
class PersonalityView : public testsupport::HomeTest
{
protected:
    // The same folder that seed() fills through paths relative to the home, so both must agree on
    // where the data directory lies.
    QString ws() const { return OpenClawService::dataDir() + QStringLiteral("/workspace"); }
    void seed()
    {
        // The carriage return and the U+2028 line separator are characters a text editor turns
        // into plain line breaks, so they reveal whether a text went through the editor. AGENTS.md
        // holds bytes that are not valid UTF-8.
        home->write(QStringLiteral(".zoq/openclaw-data/workspace/SOUL.md"), "soul\r\nline two\xE2\x80\xA8same line");
        home->write(QStringLiteral(".zoq/openclaw-data/workspace/AGENTS.md"), "agents \xFF\xFE not utf-8");
        home->write(QStringLiteral(".zoq/openclaw-data/workspace/USER.md"), "user");
        home->write(QStringLiteral(".zoq/openclaw-data/workspace/memory/2025-01-15.md"), "day");
    }
    // Needs no wait, unlike a pane that loads over the network: the tests read its texts as soon
    // as this returns.
    std::unique_ptr<CyberPersonalityView> shown()
    {
        auto pane = std::make_unique<CyberPersonalityView>();
        pane->resize(640, 480);
        pane->show();
        return pane;
    }
    QPushButton *button(CyberPersonalityView &pane, const char *name) { return child<QPushButton>(&pane, name); }
};

TEST_F(PersonalityView, SaveWritesEditedTabsOnlyAndRegeneratesTheConfiguration)
{
    seed();
    // AGENTS.md reads as empty in the pane, so a save that wrote all three tabs would replace its
    // bytes with nothing. Comparing them afterwards catches that.
    const QByteArray agentsBefore = bytesOf(ws() + QStringLiteral("/AGENTS.md"));
    auto pane = shown();
    // Stored texts, untouched by the editor's line-break handling; bad UTF-8 reads empty.
    EXPECT_EQ(pane->text(0), QString::fromUtf8("soul\r\nline two\xE2\x80\xA8same line"));
    EXPECT_EQ(pane->text(1), QString());
    // Loading alone must not count as an edit, even though the editor's version of the soul text
    // differs from the stored one in its line breaks.
    EXPECT_FALSE(pane->hasChanges());
    EXPECT_FALSE(button(*pane, "saveButton")->isEnabled());
    EXPECT_FALSE(button(*pane, "cancelButton")->isEnabled());

    type(pane.get(), QStringLiteral("new soul"));
    click(button(*pane, "subTab2"));
    EXPECT_EQ(child<QPlainTextEdit>(pane.get(), "editor")->toPlainText(), QStringLiteral("user"));
    type(pane.get(), QStringLiteral("about me ✓"));
    // The save is made from the one tab without edits, so it has to reach the texts of tabs that
    // are not on screen.
    click(button(*pane, "subTab1"));
    EXPECT_TRUE(button(*pane, "saveButton")->isEnabled());
    // Started before the click, so the later pause ends about 1.5 seconds after the save however
    // long the configuration took to appear. The max() keeps the pause from going negative.
    QElapsedTimer sinceSave;
    sinceSave.start();
    click(button(*pane, "saveButton"));

    EXPECT_EQ(bytesOf(ws() + QStringLiteral("/SOUL.md")), QByteArray("new soul"));
    EXPECT_EQ(bytesOf(ws() + QStringLiteral("/USER.md")), QString::fromUtf8("about me ✓").toUtf8());
    EXPECT_EQ(bytesOf(ws() + QStringLiteral("/AGENTS.md")), agentsBefore);
    EXPECT_FALSE(button(*pane, "saveButton")->isEnabled());
    EXPECT_FALSE(button(*pane, "cancelButton")->isEnabled());
    EXPECT_EQ(statusShown(pane.get()), QStringLiteral("SAVED"));
    // The configuration is written after the action has returned.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(OpenClawService::dataDir() + QStringLiteral("/openclaw.json")); }, 2000));
    // Its own write comes back from the folder watcher without replacing the status.
    QTest::qWait(std::max<qint64>(0, 1500 - sinceSave.elapsed()));
    EXPECT_EQ(statusShown(pane.get()), QStringLiteral("SAVED"));
    // The status is still up at 1.5 seconds and has to be gone within one more.
    EXPECT_TRUE(QTest::qWaitFor([&] { return statusShown(pane.get()).isEmpty(); }, 1000));
}

TEST_F(PersonalityView, FollowsTheFolderOnlyWhileNothingIsEditedAndCancelRestoresEveryTab)
{
    seed();
    auto pane = shown();
    ASSERT_TRUE(pane->isWatching());
    type(pane.get(), QStringLiteral("edited soul"));
    click(button(*pane, "subTab2"));
    type(pane.get(), QStringLiteral("edited user"));
    click(button(*pane, "subTab1"));

    // Edits hold: an outside change reloads nothing.
    replaceFile(ws() + QStringLiteral("/AGENTS.md"), "agents from the agent");
    // Time enough for the watcher to report the change, since the check is that nothing happens.
    QTest::qWait(800);
    EXPECT_EQ(pane->text(0), QStringLiteral("edited soul"));
    // Still the empty reading of the bad bytes, not the new file's text.
    EXPECT_EQ(pane->text(1), QString());
    EXPECT_TRUE(statusShown(pane.get()).isEmpty());

    // Clicked with tab 1 in front, while the edits are in tabs 0 and 2; both go back.
    click(button(*pane, "cancelButton"));
    EXPECT_EQ(pane->text(0), pane->original(0));
    EXPECT_EQ(pane->text(2), QStringLiteral("user"));
    EXPECT_FALSE(pane->hasChanges());
    EXPECT_EQ(statusShown(pane.get()), QStringLiteral("REVERTED"));
    // Cancel works on the pane's texts and leaves the file as it was.
    EXPECT_EQ(bytesOf(ws() + QStringLiteral("/SOUL.md")), QByteArray("soul\r\nline two\xE2\x80\xA8same line"));

    // Unedited, the next change reloads all three tabs and says so; the status set 1 s after
    // "REVERTED" goes when the earlier one's clearing fires.
    QTest::qWait(1000);
    replaceFile(ws() + QStringLiteral("/USER.md"), "user from the agent");
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusShown(pane.get()) == QStringLiteral("UPDATED BY ZOQ"); }, 1000));
    // Written while edits were held and passed over then. The change to USER.md brings it in now,
    // because a reload reads more than the file that changed.
    EXPECT_EQ(pane->text(1), QStringLiteral("agents from the agent"));
    EXPECT_EQ(pane->text(2), QStringLiteral("user from the agent"));
    EXPECT_EQ(child<QPlainTextEdit>(pane.get(), "editor")->toPlainText(), QStringLiteral("agents from the agent"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return statusShown(pane.get()).isEmpty(); }, 1000));

    // Hidden, the pane watches nothing.
    pane->hide();
    EXPECT_FALSE(pane->isWatching());
    replaceFile(ws() + QStringLiteral("/USER.md"), "later");
    // Long enough for a watcher that was still active to have picked up the change.
    QTest::qWait(600);
    EXPECT_EQ(pane->text(2), QStringLiteral("user from the agent"));
}

// `name` becomes part of the test's name; `selfImproving` says whether the home has a
// self-improving folder before the reset.
struct ResetCase
{
    const char *name;
    bool selfImproving;
};
// GoogleTest finds this by the argument's type, so it has to stay in the same namespace as
// ResetCase. Without it a failing case is printed as raw bytes.
void PrintTo(const ResetCase &c, std::ostream *os)
{
    *os << c.name;
}
// Takes seed() and shown() from the fixture and adds only the parameter, which is why it uses
// WithParamInterface and not TestWithParam with a second test base.
class PersonalityReset : public PersonalityView, public ::testing::WithParamInterface<ResetCase>
{
};

TEST_P(PersonalityReset, ClearsTheJournalsAndWritesTheDefaultTexts)
{
    seed();
    home->write(QStringLiteral(".zoq/openclaw-data/workspace/MEMORY.md"), "remembered");
    // A hidden file and a nested folder, which a deletion over a plain file listing would leave
    // behind.
    home->write(QStringLiteral(".zoq/openclaw-data/workspace/memory/.hidden"), "h");
    home->write(QStringLiteral(".zoq/openclaw-data/workspace/memory/sub/deep.md"), "d");
    // A link in the journals goes as a link; what it points at stays.
    const QString outside = home->write(QStringLiteral("keep/precious.txt"), "precious");
    // The link points at the folder holding precious.txt, so a recursive delete that followed
    // links would empty a place outside the workspace.
    ASSERT_TRUE(QFile::link(QFileInfo(outside).absolutePath(), ws() + QStringLiteral("/memory/link")));
    if (GetParam().selfImproving)
        home->write(QStringLiteral("self-improving/memory.md"), "old");
    // The reset rewrites the memory and user texts but not these two files, so their bytes are
    // kept for comparison.
    const QByteArray soulBefore = bytesOf(ws() + QStringLiteral("/SOUL.md"));
    const QByteArray agentsBefore = bytesOf(ws() + QStringLiteral("/AGENTS.md"));
    auto pane = shown();
    type(pane.get(), QStringLiteral("unsaved"));

    // The confirmation's Cancel changes nothing.
    click(button(*pane, "revertButton"));
    ASSERT_NE(pane->revertAlert(), nullptr);
    click(child<QPushButton>(pane->revertAlert(), "alertCancel"));
    EXPECT_EQ(pane->revertAlert(), nullptr);
    // The unsaved edit survives a cancelled confirmation; only the confirmed reset further down
    // discards it.
    EXPECT_EQ(pane->text(0), QStringLiteral("unsaved"));
    EXPECT_EQ(bytesOf(ws() + QStringLiteral("/MEMORY.md")), QByteArray("remembered"));

    click(button(*pane, "revertButton"));
    ASSERT_NE(pane->revertAlert(), nullptr);
    EXPECT_EQ(pane->revertAlert()->windowTitle(), QStringLiteral("Revert to Original?"));
    QElapsedTimer sinceReset;
    sinceReset.start();
    click(child<QPushButton>(pane->revertAlert(), "alertRevert"));

    EXPECT_TRUE(QDir(ws() + QStringLiteral("/memory")).exists());
    // The hidden and system flags matter: without them .hidden or a dangling link could remain and
    // the folder would still look empty.
    EXPECT_TRUE(QDir(ws() + QStringLiteral("/memory")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(bytesOf(outside), QByteArray("precious"));
    const QByteArray memoryText = bytesOf(ws() + QStringLiteral("/MEMORY.md"));
    EXPECT_EQ(memoryText, QByteArray("# MEMORY.md - Long-Term Memory\n"));
    // The lengths pin the line endings: 31 bytes include a final newline, while the 72 of the user
    // text end at the closing bracket.
    EXPECT_EQ(memoryText.size(), 31);
    const QByteArray userText = bytesOf(ws() + QStringLiteral("/USER.md"));
    EXPECT_EQ(userText, QByteArray("# User Context\n\n(Add personal context, preferences, and background here)"));
    EXPECT_EQ(userText.size(), 72);
    EXPECT_EQ(bytesOf(ws() + QStringLiteral("/SOUL.md")), soulBefore);
    EXPECT_EQ(bytesOf(ws() + QStringLiteral("/AGENTS.md")), agentsBefore);
    // This folder lies directly in the home, beside the workspace's data and not inside it.
    const QString self = home->path() + QStringLiteral("/self-improving");
    // With the folder present, corrections.md is written although only memory.md was there before.
    // Without it, the reset must not create the folder.
    if (GetParam().selfImproving) {
        EXPECT_EQ(bytesOf(self + QStringLiteral("/memory.md")).size(), 59);
        EXPECT_EQ(bytesOf(self + QStringLiteral("/memory.md")), CyberPersonalityView::selfImprovingMemoryText());
        const QByteArray corrections = bytesOf(self + QStringLiteral("/corrections.md"));
        EXPECT_EQ(corrections.size(), 126);
        EXPECT_TRUE(corrections.startsWith("# Corrections Log\n\n| Date | What I Got Wrong | Correct Answer | Status |\n"));
    } else {
        EXPECT_FALSE(QFileInfo::exists(self));
    }
    // Unsaved text is replaced by what is on disk.
    EXPECT_EQ(pane->text(0), QString::fromUtf8(soulBefore));
    EXPECT_EQ(pane->text(2), QString::fromUtf8(userText));
    EXPECT_FALSE(pane->hasChanges());
    EXPECT_EQ(statusShown(pane.get()), QStringLiteral("REVERTED TO ORIGINAL"));
    // This status lasts longer than "SAVED": it is still shown at 2.5 seconds, by when the other
    // has to be gone, and clears within the following second.
    QTest::qWait(std::max<qint64>(0, 2500 - sinceReset.elapsed()));
    EXPECT_EQ(statusShown(pane.get()), QStringLiteral("REVERTED TO ORIGINAL"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return statusShown(pane.get()).isEmpty(); }, 1000));
}

// The lambda names the instances after their case. GoogleTest accepts only letters, digits and
// underscores there, hence "folder_present".
INSTANTIATE_TEST_SUITE_P(SelfImproving, PersonalityReset,
                         ::testing::Values(ResetCase{"folder_present", true}, ResetCase{"folder_absent", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// There is no seed() here, so the workspace folder does not exist. Saving still ends the edit and
// shows its status, but must not create the folder.
TEST_F(PersonalityView, WithoutAWorkspaceItLoadsEmptyAndSavesNothing)
{
    auto pane = shown();
    EXPECT_EQ(pane->text(0), QString());
    type(pane.get(), QStringLiteral("soul"));
    click(button(*pane, "saveButton"));
    EXPECT_EQ(statusShown(pane.get()), QStringLiteral("SAVED"));
    EXPECT_FALSE(pane->hasChanges());
    EXPECT_FALSE(QFileInfo::exists(ws()));
}

} // namespace
