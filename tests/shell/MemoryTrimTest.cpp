#include "platform/MemoryTrim.h"

#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr qsizetype kPage = 4096;
constexpr qsizetype kPages = 64;

// The resident kB of the mapping that starts at `start`, from this process's own table.
qint64 residentKb(const void *start)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray head = QByteArray::number(quintptr(start), 16) + '-';
    bool inside = false;
    for (const QByteArray &line : smaps.readAll().split('\n')) {
        if (!line.isEmpty() && !(line.at(0) >= 'A' && line.at(0) <= 'Z'))
            inside = line.startsWith(head);
        else if (inside && line.startsWith("Rss:"))
            return line.mid(4).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

struct FileMapping
{
    explicit FileMapping(const QString &path, int prot)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        data = static_cast<char *>(::mmap(nullptr, kPages * kPage, prot, MAP_PRIVATE, fd, 0));
        ::close(fd);
    }
    ~FileMapping() { ::munmap(data, kPages * kPage); }
    void touch() const
    {
        for (qsizetype i = 0; i < kPages; ++i)
            (void)*static_cast<volatile char *>(data + i * kPage);
    }
    char *data = nullptr;
};
} // namespace

// Code and constant data go; what the process wrote stays, even in a mapping now read-only
// (relocated data lives that way), since paging it out would mean swapping it.
TEST(MemoryTrim, ReleasesReadOnlyFilePagesAndLeavesWrittenOnes)
{
    // On a disk, not in memory, and written back so that its pages can go.
    QTemporaryDir dir(QStringLiteral(ZOQ_BINARY_DIR "/trim-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    // Two files: a page two mappings share counts as another process's and stays.
    const QString paths[] = {dir.filePath(QStringLiteral("code")), dir.filePath(QStringLiteral("data"))};
    for (const QString &path : paths) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(QByteArray(kPages * kPage, 'z')), kPages * kPage);
        ASSERT_TRUE(file.flush());
        ASSERT_EQ(::fsync(file.handle()), 0);
    }

    FileMapping code(paths[0], PROT_READ);
    FileMapping relocated(paths[1], PROT_READ | PROT_WRITE);
    ASSERT_NE(code.data, MAP_FAILED);
    ASSERT_NE(relocated.data, MAP_FAILED);
    code.touch();
    relocated.touch();
    relocated.data[0] = 'w';
    ASSERT_EQ(::mprotect(relocated.data, kPages * kPage, PROT_READ), 0);
    const qint64 relocatedBefore = residentKb(relocated.data);
    ASSERT_GT(residentKb(code.data), 0);
    ASSERT_GT(relocatedBefore, 4);

    const qint64 released = memorytrim::releaseFilePages();
    if (released < 0)
        GTEST_SKIP() << "this kernel cannot page out";
    EXPECT_GE(released, kPages * kPage);
    EXPECT_EQ(residentKb(code.data), 0);
    EXPECT_EQ(residentKb(relocated.data), relocatedBefore);
    EXPECT_EQ(code.data[kPage], 'z'); // read back on use
}

TEST(MemoryTrim, TrimsOnceAfterAQuietSpanAndAgainOnlyAfterActivity)
{
    // The waits stay well inside the quiet span, so that a slow machine does not trim early.
    constexpr int quiet = 500;
    int runs = 0;
    MemoryTrim trim(quiet);
    trim.setReleaseForTesting([&runs] { ++runs; });

    // Activity keeps putting it off: a call, then a key press anywhere in the app.
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(200);
    trim.noteActivity();
    QTest::qWait(200);
    QObject target;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    QCoreApplication::sendEvent(&target, &press);
    QTest::qWait(200);
    EXPECT_EQ(runs, 0);

    ASSERT_TRUE(QTest::qWaitFor([&] { return runs == 1; }, 5000));
    EXPECT_GE(clock.elapsed(), 400 + quiet * 9 / 10); // timers may fire a little early
    // Left alone, it does not run again.
    QTest::qWait(quiet + 200);
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(trim.isArmed());

    trim.noteActivity();
    EXPECT_TRUE(QTest::qWaitFor([&] { return runs == 2; }, 5000));
}
