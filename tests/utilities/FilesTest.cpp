#include "support/TempHome.h"
#include "utilities/Clock.h"
#include "utilities/Files.h"
#include "utilities/Text.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using testsupport::HomeTest;

namespace {

mode_t modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

TEST(Text, StrictUtf8)
{
    EXPECT_EQ(text::decodeUtf8Strict("gr\xC3\xBC\xC3\x9F"), QString::fromUtf8("gr\xC3\xBC\xC3\x9F"));
    EXPECT_EQ(text::decodeUtf8Strict(QByteArray()), QString());
    EXPECT_FALSE(text::decodeUtf8Strict("ab\xff"));
    EXPECT_FALSE(text::decodeUtf8Strict("\xC3")); // cut in the middle of a sequence
    EXPECT_FALSE(text::decodeUtf8Strict("\xED\xA0\x80")); // encoded surrogate
}

class AtomicWrite : public HomeTest
{
};

TEST_F(AtomicWrite, NewFilesAndFoldersArePrivate)
{
    const QString path = files::zoqHome() + QStringLiteral("/sub/secret.json");
    ASSERT_TRUE(files::writeAtomic(path, "{}"));
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(files::zoqHome()), 0700u);
    EXPECT_EQ(modeOf(files::zoqHome() + QStringLiteral("/sub")), 0700u);
    EXPECT_EQ(files::readAll(path), QByteArray("{}"));
}

TEST_F(AtomicWrite, ReplacesContentAndKeepsExistingMode)
{
    const QString path = home->write(QStringLiteral("plain.txt"), "old");
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    ASSERT_TRUE(files::writeAtomic(path, "new"));
    EXPECT_EQ(files::readAll(path), QByteArray("new"));
    EXPECT_EQ(modeOf(path), 0640u);
}

TEST_F(AtomicWrite, FailureLeavesOldContent)
{
    const QString blocker = home->write(QStringLiteral("notadir"), "x");
    QString error;
    EXPECT_FALSE(files::writeAtomic(blocker + QStringLiteral("/child"), "y", &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(files::readAll(home->path() + QStringLiteral("/missing")));
}

TEST(ClockTest, FixedAndAdvance)
{
    const QDateTime at = QDateTime::fromString(QStringLiteral("2026-01-02T09:29:59Z"), Qt::ISODate);
    Clock::setFixedForTesting(at);
    EXPECT_EQ(Clock::now(), at);
    Clock::advanceForTesting(1000);
    EXPECT_EQ(Clock::now(), at.addSecs(1));
    Clock::resetForTesting();
    EXPECT_LE(qAbs(Clock::now().secsTo(QDateTime::currentDateTime())), 1);
}

} // namespace
