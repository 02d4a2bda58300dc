/*
 * Checks what a gateway start puts into the workspace, skills and log folders under the test's
 * home, and how it treats what is already there. A test may first lay out templates, skills or
 * earlier files; it then calls start() and reads the results from disk as soon as that returns, so
 * seeding has to be finished by then. Several tests start twice, because what exists at the second
 * start decides whether anything is copied again.
 */
#include "GatewayFixture.h"

#include <QFileInfo>

using namespace testsupport;

namespace {

// Compared byte for byte with the seeded file. The dash is one character but three bytes in UTF-8,
// so the size of 297 checked below is two more than the number of characters.
const QByteArray soulText =
    "# SOUL.md - Who You Are\n\n_You're not a chatbot. You're becoming someone._\n\n"
    "**Be genuinely helpful, not performatively helpful.** Skip the filler words \xE2\x80\x94 just help.\n\n"
    "**Be resourceful before asking.** Try to figure it out. Read the file. Check the context. Search for it. "
    "Then ask if you're stuck.";
const QByteArray userStub = "# User Context\n\n(Add personal context, preferences, and background here)";

// Seeding runs inside every start; without Node.js the start then fails and launches nothing.
class Workspace : public GatewayFixture
{
protected:
    void SetUp() override
    {
        GatewayFixture::SetUp();
        // An emptied PATH can't hide a program at a fixed path, so a machine that has this one
        // skips the tests. A skip during set-up also keeps the test body from running.
        if (QFileInfo::exists(QStringLiteral("/usr/local/bin/node")))
            GTEST_SKIP() << "/usr/local/bin/node exists on this machine";
        QDir().mkpath(home->path() + QStringLiteral("/emptybin"));
        qputenv("PATH", (home->path() + QStringLiteral("/emptybin")).toUtf8());
        workspace = OpenClawService::dataDir() + QStringLiteral("/workspace/");
    }
    void writeTemplate(const QString &name, const QByteArray &bytes)
    {
        home->write(QStringLiteral("app/openclaw/docs/reference/templates/") + name, bytes);
    }
    // No value means that the file can't be opened, while an empty array means that it is there
    // with nothing in it. The tests on overwriting depend on this difference.
    std::optional<QByteArray> seeded(const QString &name) const
    {
        QFile f(workspace + name);
        if (!f.open(QIODevice::ReadOnly))
            return std::nullopt;
        return f.readAll();
    }
    QString workspace;
};

TEST_F(Workspace, SeedsFromTemplatesWithoutFrontMatter)
{
    writeTemplate(QStringLiteral("SOUL.md"), "---\ntitle: soul\n---\n# Soul\n");
    // Opening and closing lines may follow each other directly; only the text after them is left.
    writeTemplate(QStringLiteral("AGENTS.md"), "---\n---\nagents");
    // With CRLF line ends the block is not taken for front matter, so the whole text arrives,
    // title included.
    writeTemplate(QStringLiteral("USER.md"), "---\r\ntitle: crlf\r\n---\r\nuser");
    // Without a closing line nothing is stripped.
    writeTemplate(QStringLiteral("IDENTITY.md"), "---\nno closing line");
    writeTemplate(QStringLiteral("CLAUDE.md"), "not the gateway's behaviour template");
    start();
    EXPECT_TRUE(QFileInfo(workspace + QStringLiteral("memory")).isDir());
    EXPECT_TRUE(QFileInfo(OpenClawService::dataDir() + QStringLiteral("/skills")).isDir());
    EXPECT_EQ(seeded(QStringLiteral("SOUL.md")), QByteArray("# Soul\n"));
    EXPECT_EQ(seeded(QStringLiteral("AGENTS.md")), QByteArray("agents"));
    EXPECT_EQ(seeded(QStringLiteral("USER.md")), QByteArray("---\r\ntitle: crlf\r\n---\r\nuser"));
    EXPECT_EQ(seeded(QStringLiteral("IDENTITY.md")), QByteArray("---\nno closing line"));
}

TEST_F(Workspace, BuiltInTextsWithoutTemplates)
{
    start();
    EXPECT_EQ(seeded(QStringLiteral("SOUL.md")), soulText);
    EXPECT_EQ(soulText.size(), 297);
    EXPECT_EQ(seeded(QStringLiteral("USER.md")), userStub);
    EXPECT_EQ(userStub.size(), 72);
    // Only SOUL.md and USER.md have a built-in text to fall back on; for these two no file is
    // made.
    EXPECT_FALSE(seeded(QStringLiteral("AGENTS.md")));
    EXPECT_FALSE(seeded(QStringLiteral("IDENTITY.md")));
}

// The gateway's log folder is the user's alone, also when an earlier run left it open.
TEST_F(Workspace, LogFolderIsPrivate)
{
    const QString logs = OpenClawService::logDir();
    EXPECT_EQ(logs, OpenClawService::dataDir() + QStringLiteral("/logs"));
    // The first round creates the folder; the second finds it opened to others by the end of the
    // first and must narrow it again.
    for (int run = 0; run < 2; ++run) {
        start();
        ASSERT_TRUE(QFileInfo(logs).isDir());
        // Qt reports the current user's rights next to the owner's, so the user bits are masked
        // out. The exact comparison then fails on any group or other bit.
        EXPECT_EQ(QFileInfo(logs).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile::setPermissions(logs, QFileInfo(logs).permissions() | QFileDevice::ReadOther | QFileDevice::ExeOther);
    }
}

TEST_F(Workspace, TemplateThatIsNotUtf8CountsAsMissing)
{
    // The byte 0xFF occurs nowhere in valid UTF-8, so the built-in text is used instead.
    writeTemplate(QStringLiteral("SOUL.md"), "\xff\xfe soul");
    // 0xC3 opens a two-byte sequence, but 0x28 can't continue one. With no built-in text for this
    // name, no file appears.
    writeTemplate(QStringLiteral("IDENTITY.md"), "\xc3\x28");
    start();
    EXPECT_EQ(seeded(QStringLiteral("SOUL.md")), soulText);
    EXPECT_FALSE(seeded(QStringLiteral("IDENTITY.md")));
}

TEST_F(Workspace, NeverOverwrites)
{
    home->write(QStringLiteral(".zoq/openclaw-data/workspace/SOUL.md"), "");
    // A folder in the file's place also counts as existing and must survive.
    QDir().mkpath(workspace + QStringLiteral("USER.md"));
    // Stripping leaves nothing here, so the seeded file exists but is empty.
    writeTemplate(QStringLiteral("IDENTITY.md"), "---\nonly front matter\n---\n");
    start();
    EXPECT_EQ(seeded(QStringLiteral("SOUL.md")), QByteArray());
    EXPECT_TRUE(QFileInfo(workspace + QStringLiteral("USER.md")).isDir());
    EXPECT_EQ(seeded(QStringLiteral("IDENTITY.md")), QByteArray());

    // An empty seeded file stays empty; a deleted one is seeded again.
    writeTemplate(QStringLiteral("IDENTITY.md"), "identity");
    QFile::remove(workspace + QStringLiteral("SOUL.md"));
    start();
    EXPECT_EQ(seeded(QStringLiteral("IDENTITY.md")), QByteArray());
    EXPECT_EQ(seeded(QStringLiteral("SOUL.md")), soulText);
}

TEST_F(Workspace, SkillCopiedOnceAndNeverRefreshed)
{
    home->write(QStringLiteral("app/openclaw/skills/api-gateway/SKILL.md"), "skill v1");
    home->write(QStringLiteral("app/openclaw/skills/api-gateway/references/SERVICE_INDEX.md"), "index");
    start();
    const QString dest = OpenClawService::dataDir() + QStringLiteral("/skills/api-gateway/");
    // The marker text keeps an absent file from passing as an empty one.
    auto read = [](const QString &p) {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    };
    EXPECT_EQ(read(dest + QStringLiteral("SKILL.md")), QByteArray("skill v1"));
    EXPECT_EQ(read(dest + QStringLiteral("references/SERVICE_INDEX.md")), QByteArray("index"));

    home->write(QStringLiteral("app/openclaw/skills/api-gateway/SKILL.md"), "skill v2");
    start();
    EXPECT_EQ(read(dest + QStringLiteral("SKILL.md")), QByteArray("skill v1"));
}

// The folder's existence alone marks the skill as installed, so a skill that turns up after the
// first start is not copied.
TEST_F(Workspace, MissingSkillLeavesAnEmptyFolderForGood)
{
    start();
    const QString dest = OpenClawService::dataDir() + QStringLiteral("/skills/api-gateway");
    EXPECT_TRUE(QFileInfo(dest).isDir());
    EXPECT_TRUE(QDir(dest).isEmpty());
    home->write(QStringLiteral("app/openclaw/skills/api-gateway/SKILL.md"), "late");
    start();
    EXPECT_TRUE(QDir(dest).isEmpty());
}

} // namespace
