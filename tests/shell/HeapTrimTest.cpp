#include "platform/HeapTrim.h"

#include <QFile>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
// The process's anonymous memory in kB.
qint64 anonymousKb()
{
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (!rollup.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : rollup.readAll().split('\n'))
        if (line.startsWith("Anonymous:"))
            return line.mid(10).trimmed().split(' ').value(0).toLongLong();
    return -1;
}
} // namespace

// Blocks freed between live ones stay with the C library until the heap is trimmed.
TEST(HeapTrim, GivesBackFreedHeapPagesAndKeepsLiveOnes)
{
#if !defined(__GLIBC__)
    GTEST_SKIP() << "only glibc's heap is trimmed";
#endif
    constexpr size_t block = 4000; // far below the size that gets a mapping of its own
    constexpr size_t count = 64 * 1024 * 1024 / block;
    std::vector<char *> blocks(count);
    for (char *&b : blocks) {
        b = static_cast<char *>(std::malloc(block));
        std::memset(b, 'x', block);
        asm volatile("" : : "r"(b) : "memory"); // the pages are written, not optimised away
    }
    // The last one stays, so that what is freed lies below it, not at the heap's top.
    for (size_t i = 0; i + 1 < count; ++i)
        std::free(blocks[i]);
    const qint64 before = anonymousKb();
    ASSERT_GT(before, 0);

    EXPECT_TRUE(heaptrim::release());
    EXPECT_LT(anonymousKb(), before - 48 * 1024);
    EXPECT_EQ(blocks.back()[block - 1], 'x');
    std::free(blocks.back());
}

// Once per reply, a moment after it ended; a reply that begins first puts it off.
TEST(HeapTrim, TrimsOnceAfterAReplyEndsAndWaitsWhileOneStreams)
{
    int runs = 0;
    HeapTrim trim(300);
    trim.setReleaseForTesting([&runs] { ++runs; });

    trim.loadingChanged(false);
    QTest::qWait(100);
    trim.loadingChanged(true);
    QTest::qWait(400);
    EXPECT_EQ(runs, 0);
    EXPECT_FALSE(trim.isArmed());

    trim.loadingChanged(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs == 1; }, 5000));
    QTest::qWait(500);
    EXPECT_EQ(runs, 1);
}
