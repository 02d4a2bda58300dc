/*
 * Tests the file layer on a real file system: strict UTF-8 decoding, atomic replacement, cleanup
 * of stale temporary files, and the settable clock. The atomic write tests share one expectation:
 * a write either replaces the content completely or reports an error and leaves the old file as it
 * was. Failures come from an injected write function and, where mounting is possible, from a tiny
 * tmpfs that is really full. The injected function and the fixed clock are process-wide, so the
 * tests that set them must also reset them.
 */
#include "support/TempHome.h"
#include "utilities/Clock.h"
#include "utilities/Files.h"
#include "utilities/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <ostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::HomeTest;

namespace {

// Permission bits without the file type. A failed stat gives 0, which matches none of the modes
// expected below, so a missing file fails the comparison.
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
    // Empty input is valid and decodes to an empty string, unlike the malformed inputs below,
    // which give no value.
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
    // The test creates neither folder itself, so writeAtomic has to make both and set their modes.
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
    // Read and write for the owner plus read for the group is 0640. It differs from the 0600 of
    // new files, so the check below can tell a kept mode from a default one.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    ASSERT_TRUE(files::writeAtomic(path, "new"));
    EXPECT_EQ(files::readAll(path), QByteArray("new"));
    EXPECT_EQ(modeOf(path), 0640u);
}

TEST_F(AtomicWrite, FailureLeavesOldContent)
{
    // A regular file used as a parent folder: no path below it can be created, whatever the user's
    // rights.
    const QString blocker = home->write(QStringLiteral("notadir"), "x");
    QString error;
    EXPECT_FALSE(files::writeAtomic(blocker + QStringLiteral("/child"), "y", &error));
    EXPECT_FALSE(error.isEmpty());
    // A missing file yields no value rather than empty content.
    EXPECT_FALSE(files::readAll(home->path() + QStringLiteral("/missing")));
}

TEST_F(AtomicWrite, WritesThroughASymbolicLinkToItsTarget)
{
    const QString target = home->write(QStringLiteral("real.json"), "old");
    const QString link = home->path() + QStringLiteral("/link.json");
    // Renaming a temporary file onto the link's own path would replace the link and leave the
    // target old; the checks below catch both.
    ASSERT_TRUE(QFile::link(target, link));
    ASSERT_TRUE(files::writeAtomic(link, "new"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(files::readAll(target), QByteArray("new"));
}

// Hidden files are listed too, so a leftover temporary shows up under any name. Sorting by name
// makes the result comparable with a literal list.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A disk that fills up part-way: the file layer takes some bytes, then refuses.
struct WriteFault
{
    const char *name;
    qsizetype acceptedBytes; // taken before the fault
    int error;               // errno of the failing call; 0: the call writes nothing and says so
};

void PrintTo(const WriteFault &c, std::ostream *os)
{
    *os << c.name;
}

class AtomicWriteFault : public AtomicWrite, public ::testing::WithParamInterface<WriteFault>
{
protected:
    void TearDown() override
    {
        // The injected function refers to locals of the test body, which are gone by now, so it
        // must be removed before anything else writes. Doing it here also covers a test that ended
        // early.
        files::setWriteFunctionForTesting({});
        AtomicWrite::TearDown();
    }
};

TEST_P(AtomicWriteFault, ReportsFailureAndKeepsTheOldFile)
{
    const WriteFault fault = GetParam();
    const QString path = home->write(QStringLiteral(".zoq/connectors.json"), R"({"connectors":[]})");
    qsizetype taken = 0;
    files::setWriteFunctionForTesting([&](int fd, const char *data, size_t size) -> ssize_t {
        // Accepted bytes really reach the descriptor, so the fault strikes a partly written file.
        // With a limit of 100, a first call offering 16384 bytes writes 100 and reports 100; the
        // next call fails.
        if (taken < fault.acceptedBytes) {
            const size_t n = std::min(size, size_t(fault.acceptedBytes - taken));
            taken += qsizetype(n);
            return ::write(fd, data, n);
        }
        // A return of 0 sets no errno. The writer must treat it as a failure, not retry for ever
        // or report success.
        if (fault.error == 0)
            return 0;
        errno = fault.error;
        return -1;
    });
    QString error;
    // 16 KiB is above the largest accepted amount, 4096, so each case reaches its fault.
    EXPECT_FALSE(files::writeAtomic(path, QByteArray(16 * 1024, 'x'), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(files::readAll(path), QByteArray(R"({"connectors":[]})"));
    // The old file must be alone in the folder: a failed write also removes its temporary file.
    EXPECT_EQ(entriesOf(home->zoq()), QStringList{QStringLiteral("connectors.json")});
}

// The name field becomes part of the test name, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Faults, AtomicWriteFault,
                         ::testing::Values(WriteFault{"full_after_4096_bytes", 4096, ENOSPC},
                                           WriteFault{"full_at_once", 0, ENOSPC},
                                           WriteFault{"io_error", 100, EIO},
                                           WriteFault{"writes_nothing_without_error", 4096, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AtomicWrite, AnInterruptedWriteIsResumed)
{
    const QString path = home->path() + QStringLiteral("/tasks.json");
    bool interrupted = false;
    files::setWriteFunctionForTesting([&](int fd, const char *data, size_t size) -> ssize_t {
        // The first call fails with EINTR before taking any data, which must lead to a retry.
        // Later calls take at most 7 bytes, so 1000 bytes need at least 143 calls, each continuing
        // where the last one stopped.
        if (!interrupted) {
            interrupted = true;
            errno = EINTR;
            return -1;
        }
        return ::write(fd, data, std::min<size_t>(size, 7));
    });
    const QByteArray bytes(1000, 'y');
    // Not an ASSERT, so that the reset on the next line runs even when the write fails. This
    // fixture has no TearDown that would do it.
    EXPECT_TRUE(files::writeAtomic(path, bytes));
    files::setWriteFunctionForTesting({});
    EXPECT_EQ(files::readAll(path), bytes);
}

// A real file system that runs out of room: a 64 KiB tmpfs of this test's own, filled but for a
// few KiB. Needs the right to mount (root); skipped elsewhere, the injected faults above stand in.
class FullDisk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        mountPoint = folder.path() + QStringLiteral("/disk");
        ASSERT_TRUE(QDir().mkpath(mountPoint));
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting a tmpfs needs root";
        QProcess mount;
        mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                              QStringLiteral("size=64k"), QStringLiteral("tmpfs"), mountPoint});
        // Root may still lack the right to mount, for instance in a container, so a failed mount
        // skips the test too.
        if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here";
        mounted = true;
    }
    void TearDown() override
    {
        // TearDown also runs after a skip in SetUp, when there is nothing to unmount.
        if (!mounted)
            return;
        QProcess umount;
        // Must happen before the folder member is destroyed, because a mount point in use cannot
        // be removed.
        umount.start(QStringLiteral("umount"), {mountPoint});
        umount.waitForFinished(10000);
        EXPECT_EQ(umount.exitCode(), 0) << umount.readAllStandardError().toStdString();
    }
    QTemporaryDir folder;
    QString mountPoint;
    bool mounted = false;
};

TEST_F(FullDisk, AWriteThatDoesNotFitIsRefusedAndTheOldFileStays)
{
    const QString path = mountPoint + QStringLiteral("/scheduled_tasks.json");
    ASSERT_TRUE(files::writeAtomic(path, "[]"));
    // Leave about 8 KiB free.
    QFile filler(mountPoint + QStringLiteral("/filler"));
    // Unbuffered, so each write meets the disk limit at once and the loop ends at the first block
    // that does not fit completely.
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    while (filler.write(QByteArray(4096, 'f')) == 4096) {
    }
    filler.close();
    filler.resize(filler.size() - 8 * 1024);

    // Under 16 KiB: what a buffered writer reported as saved while the file was cut short.
    QString error;
    // 12 KiB against about 8 KiB free: the new content cannot be stored beside the old file, which
    // has to stay until the replacement is complete.
    EXPECT_FALSE(files::writeAtomic(path, QByteArray(12 * 1024, 't'), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(files::readAll(path), QByteArray("[]"));
    EXPECT_EQ(entriesOf(mountPoint), (QStringList{QStringLiteral("filler"), QStringLiteral("scheduled_tasks.json")}));

    // What fits is still written.
    EXPECT_TRUE(files::writeAtomic(path, QByteArray(2 * 1024, 't')));
    // Also shows that the refused attempt gave its space back; had it kept the 8 KiB, these 2 KiB
    // would not fit.
    EXPECT_EQ(files::readAll(path)->size(), 2 * 1024);
}

struct TemporaryName
{
    const char *name;
    bool ours;
};

// Two shapes count as ours. A name with the ".zoq-tmp." marker and a suffix of letters, digits or
// underscores matches even without its base file, as scheduled_tasks.json shows. A bare suffix
// needs six letters in mixed case and a known base file that exists: "Backup" and "Ab1234" fail on
// the suffix, "notes.txt.URbqFs" on the base.
TEST(StaleTemporaries, OnlyOurOwnTemporaryNamesMatch)
{
    const QStringList existing{QStringLiteral("connectors.json"), QStringLiteral("SOUL.md"), QStringLiteral("notes.txt")};
    const auto exists = [&](const QString &name) { return existing.contains(name); };
    for (const TemporaryName &c : {
             TemporaryName{"connectors.json.zoq-tmp.AbC123", true},
             TemporaryName{"scheduled_tasks.json.zoq-tmp.1f3a9c0e", true}, // the agent's template
             TemporaryName{"2026-01-02.md.zoq-tmp.x_y9Qz", true},
             TemporaryName{"connectors.json.URbqFs", true}, // Qt's replacement file
             TemporaryName{"SOUL.md.kDwPqa", true},
             TemporaryName{"openclaw.json.URbqFs", false}, // no such file beside it
             TemporaryName{"connectors.json.backup", false},
             TemporaryName{"connectors.json.Backup", false},
             TemporaryName{"connectors.json.BACKUP", false},
             TemporaryName{"connectors.json.Ab1234", false},
             TemporaryName{"notes.txt.URbqFs", false},
             TemporaryName{"connectors.json.zoq-tmp.", false},
             TemporaryName{"connectors.json.zoq-tmp.abc-def", false},
             TemporaryName{"connectors.json", false},
             TemporaryName{"connectors.json.unreadable-20260102-030405", false},
         }) {
        EXPECT_EQ(files::isTemporaryName(QString::fromLatin1(c.name), exists), c.ours) << c.name;
    }
}

// Moves access and modification time into the past, so a file looks old without waiting.
void setAge(const QString &path, int seconds)
{
    const struct timespec times[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

TEST_F(AtomicWrite, StaleTemporariesOfOurFoldersAreRemovedAndNothingElse)
{
    const QString zoq = home->zoq();
    home->write(QStringLiteral(".zoq/connectors.json"), "{}");
    const QString stale = home->write(QStringLiteral(".zoq/connectors.json.zoq-tmp.AbC123"), "key");
    const QString staleQt = home->write(QStringLiteral(".zoq/connectors.json.URbqFs"), "key");
    // Matches by name but keeps its current time: it could belong to a write still in progress, so
    // it must stay.
    const QString fresh = home->write(QStringLiteral(".zoq/scheduled_tasks.json.zoq-tmp.a1b2c3d4"), "[");
    const QString backup = home->write(QStringLiteral(".zoq/connectors.json.backup"), "mine");
    const QString below = home->write(QStringLiteral(".zoq/sub/x.json.zoq-tmp.AbC123"), "not looked at");
    // The backup and the file in the subfolder are aged as well, so only the name and the location
    // can be what spares them.
    for (const QString &path : {stale, staleQt, backup, below})
        setAge(path, 3600);

    // A folder that does not exist must not disturb the cleanup of the others.
    const QStringList removed = files::removeStaleTemporaries({zoq, home->path() + QStringLiteral("/missing")});
    // Compared as sets, so the order of removal does not matter.
    EXPECT_EQ(QSet<QString>(removed.cbegin(), removed.cend()), (QSet<QString>{stale, staleQt}));
    EXPECT_EQ(entriesOf(zoq), (QStringList{QStringLiteral("connectors.json"), QStringLiteral("connectors.json.backup"),
                                           QStringLiteral("scheduled_tasks.json.zoq-tmp.a1b2c3d4")}));
    EXPECT_TRUE(QFile::exists(below));
}

TEST(ClockTest, FixedAndAdvance)
{
    const QDateTime at = QDateTime::fromString(QStringLiteral("2026-01-02T09:29:59Z"), Qt::ISODate);
    Clock::setFixedForTesting(at);
    EXPECT_EQ(Clock::now(), at);
    // The step is in milliseconds: 1000 moves 09:29:59 to 09:30:00.
    Clock::advanceForTesting(1000);
    EXPECT_EQ(Clock::now(), at.addSecs(1));
    Clock::resetForTesting();
    // One second of tolerance, because the two clock readings can fall on either side of a second
    // boundary.
    EXPECT_LE(qAbs(Clock::now().secsTo(QDateTime::currentDateTime())), 1);
}

} // namespace
