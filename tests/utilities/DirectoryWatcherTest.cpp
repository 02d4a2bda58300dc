/*
 * Exercises DirectoryWatcher on real folders, counting callbacks while a Qt event loop runs inside
 * qWait and qWaitFor. The waits are chosen around the debounce time: shorter ones keep a burst
 * together, longer ones give an unwanted callback time to show up. The fixture creates the watched
 * folder before the test body, since a watcher built on a missing folder stays inert.
 */
#include "utilities/DirectoryWatcher.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <dirent.h>

namespace {

// In seconds, while the waits below are in milliseconds: 0.3 is 300 ms, so a wait of 450 outlasts
// it and one of 100 does not.
constexpr double kDebounce = 0.3;

void touch(const QString &path, const QByteArray &bytes = "x")
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Append));
    f.write(bytes);
}

// The count includes ".", ".." and the descriptor opendir itself holds. That surplus is the same
// in each call, so only differences between two counts mean anything.
int openDescriptors()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

class Watcher : public ::testing::Test
{
protected:
    QTemporaryDir tmp;
    QString dir() const { return tmp.path() + QStringLiteral("/watched"); }
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(dir())); }
};

TEST_F(Watcher, MissingFolderStaysInert)
{
    int calls = 0;
    DirectoryWatcher w(tmp.path() + QStringLiteral("/nope"), kDebounce, [&] { ++calls; });
    EXPECT_EQ(w.fileDescriptor(), -1);
    QDir().mkpath(tmp.path() + QStringLiteral("/nope"));
    touch(tmp.path() + QStringLiteral("/nope/a"));
    QTest::qWait(450);
    w.stop();
    EXPECT_EQ(calls, 0);
}

TEST_F(Watcher, BurstGivesOneCallAfterLastEvent)
{
    int calls = 0;
    QElapsedTimer sinceLast;
    qint64 delay = -1;
    DirectoryWatcher w(dir(), kDebounce, [&] {
        ++calls;
        delay = sinceLast.elapsed();
    });
    for (int i = 0; i < 3; ++i) {
        touch(dir() + QStringLiteral("/f%1").arg(i));
        // Restarted after each touch, so the callback measures from the last one. The 100 ms gaps
        // are shorter than the debounce and must keep postponing the call.
        sinceLast.start();
        QTest::qWait(100);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls > 0; }, 2000));
    // 20 ms below the debounce, as slack for timer precision.
    EXPECT_GE(delay, 280);
    QTest::qWait(400);
    EXPECT_EQ(calls, 1);
}

TEST_F(Watcher, SeparateChangesAndInPlaceRewrites)
{
    touch(dir() + QStringLiteral("/existing"));
    int calls = 0;
    DirectoryWatcher w(dir(), kDebounce, [&] { ++calls; });
    // Rewriting or chmod of a file inside is not an entry change.
    touch(dir() + QStringLiteral("/existing"), "more");
    QFile::setPermissions(dir() + QStringLiteral("/existing"), QFileDevice::ReadOwner);
    QTest::qWait(450);
    EXPECT_EQ(calls, 0);

    touch(dir() + QStringLiteral("/a"));
    // Long enough for the first callback to fire; otherwise both files could merge into one call
    // and the count would never reach 2.
    QTest::qWait(500);
    touch(dir() + QStringLiteral("/b"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls == 2; }, 2000));
    EXPECT_TRUE(QFile::rename(dir() + QStringLiteral("/a"), dir() + QStringLiteral("/c")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls == 3; }, 2000));
}

TEST_F(Watcher, StopDropsPendingCallback)
{
    int calls = 0;
    DirectoryWatcher w(dir(), kDebounce, [&] { ++calls; });
    touch(dir() + QStringLiteral("/a"));
    // Lets the event loop see the change but ends before the debounce does, so stop() meets a
    // pending callback. The second stop() must be harmless.
    QTest::qWait(50);
    w.stop();
    w.stop();
    EXPECT_EQ(w.fileDescriptor(), -1);
    QTest::qWait(450);
    EXPECT_EQ(calls, 0);
}

TEST_F(Watcher, DeletedFolderReportsOnceThenNothing)
{
    int calls = 0;
    DirectoryWatcher w(dir(), kDebounce, [&] { ++calls; });
    // The event loop does not run between the touch and the removal, so both must end in a single
    // call.
    touch(dir() + QStringLiteral("/a"));
    ASSERT_TRUE(QDir(dir()).removeRecursively());
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls == 1; }, 2000));
    // The same path is now a different folder, which the old watcher must not pick up.
    QDir().mkpath(dir());
    touch(dir() + QStringLiteral("/b"));
    QTest::qWait(450);
    EXPECT_EQ(calls, 1);
}

TEST_F(Watcher, RenamedFolderIsFollowed)
{
    int calls = 0;
    DirectoryWatcher w(dir(), kDebounce, [&] { ++calls; });
    const QString moved = tmp.path() + QStringLiteral("/moved");
    ASSERT_TRUE(QDir().rename(dir(), moved));
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls == 1; }, 2000));
    touch(moved + QStringLiteral("/new"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls == 2; }, 2000));
}

TEST_F(Watcher, DroppingWatchersClosesDescriptors)
{
    const int before = openDescriptors();
    for (int i = 0; i < 200; ++i) {
        auto *w = new DirectoryWatcher(dir(), kDebounce, [] {});
        // Odd rounds stop first and even ones rely on the destructor, so a leak in either path
        // would leave about 100 descriptors open.
        if (i % 2)
            w->stop();
        delete w;
    }
    EXPECT_LE(openDescriptors(), before + 1);
}

} // namespace
