/*
 * Covers the hand-over from a later process to the first. The HandOver tests start real peer
 * processes that share a temporary runtime folder, and check exit codes and printed lines. The
 * HandOverFrames tests run a SingleInstance inside the test process and write raw frames to its
 * socket, so the event loop has to turn before it can answer. Lock and socket live in the runtime
 * folder, so each of these tests uses a fresh one. HandOverArguments checks which argument counts
 * as the URL.
 */
#include "platform/SingleInstance.h"

#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Owns the peer processes of one test. XDG_RUNTIME_DIR in env points them to the same folder and
// keeps them apart from an instance the user may be running.
class HandOver : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    void TearDown() override
    {
        // A peer that became the first runs until it is stopped: SIGTERM, then SIGKILL if three
        // seconds were not enough.
        for (auto &p : started) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(3000)) {
                    p->kill();
                    p->waitForFinished(3000);
                }
            }
        }
    }

    // The fixture keeps ownership. The returned pointer stays valid when the vector grows, because
    // only the unique_ptrs move.
    QProcess *start(const QStringList &args)
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(ZOQ_PEER_PATH), args);
        EXPECT_TRUE(p->waitForStarted(5000));
        started.push_back(std::move(p));
        return started.back().get();
    }

    // Starts the first instance and waits until it listens.
    QProcess *startPrimary(const QStringList &args = {})
    {
        // A peer prints its PRIMARY line after tryBecomePrimary() succeeded, and the line is not
        // empty even without a URL.
        QProcess *p = start(args);
        EXPECT_TRUE(QTest::qWaitFor([&] { return lines(p).size() >= 1; }, 10000));
        return p;
    }

    QStringList lines(QProcess *p)
    {
        // Reading drains the pipe, so the text so far is kept per process. The piece after the
        // last newline is empty and is removed.
        output[p] += p->readAllStandardOutput();
        QStringList out = QString::fromUtf8(output[p]).split(QLatin1Char('\n'));
        out.removeAll(QString());
        return out;
    }

    // Runs a later instance to its end; returns its exit code.
    int handOver(const QStringList &args)
    {
        QProcess *p = start(args);
        EXPECT_TRUE(p->waitForFinished(10000));
        return p->exitCode();
    }

    QTemporaryDir runtime;
    QProcessEnvironment env;
    std::vector<std::unique_ptr<QProcess>> started;
    std::map<QProcess *, QByteArray> output;
};

TEST_F(HandOver, ALaterProcessHandsItsRawUrlOrAnActivationToTheFirstAndExits)
{
    QProcess *primary = startPrimary({QStringLiteral("zoq://auth/first")});
    EXPECT_EQ(lines(primary), QStringList{QStringLiteral("PRIMARY zoq://auth/first")});

    // An upper-case host, escapes, the invalid %zz and non-ASCII letters could change if a URL
    // parser rewrote the text on the way; it must arrive as it was sent.
    const QString links[] = {
        QStringLiteral("zoq://Auth/callback#access_token=a%2Bb&refresh_token=%zz"),
        QStringLiteral("zoq://openrouter?code=\u00e9t\u00e9"),
    };
    QStringList expected{QStringLiteral("PRIMARY zoq://auth/first")};
    for (const QString &link : links) {
        EXPECT_EQ(handOver({QStringLiteral("--some-flag"), link}), 0);
        expected.append(QStringLiteral("URL ") + link);
    }
    EXPECT_EQ(handOver({}), 0);
    expected.append(QStringLiteral("ACTIVATE"));
    // The later peer's exit does not mean that the first one's output has arrived here yet.
    EXPECT_TRUE(QTest::qWaitFor([&] { return lines(primary).size() == expected.size(); }, 5000));
    EXPECT_EQ(lines(primary), expected);
    EXPECT_EQ(primary->state(), QProcess::Running);

    // Both live in the private runtime folder.
    const QFileInfo socket(runtime.path() + QStringLiteral("/zoq.sock"));
    EXPECT_TRUE(socket.exists());
    EXPECT_TRUE(QFileInfo::exists(runtime.path() + QStringLiteral("/zoq.lock")));
    EXPECT_EQ(socket.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup), 0);
}

TEST_F(HandOver, AProcessThatFindsNoLiveFirstBecomesTheFirst)
{
    QProcess *dead = startPrimary();
    dead->kill(); // leaves its lock file and socket behind
    dead->waitForFinished(5000);
    // Without the leftover lock file the rest would only repeat a plain start.
    ASSERT_TRUE(QFileInfo::exists(runtime.path() + QStringLiteral("/zoq.lock")));

    QProcess *next = startPrimary({QStringLiteral("zoq://auth/x")});
    EXPECT_EQ(lines(next), QStringList{QStringLiteral("PRIMARY zoq://auth/x")});
    // Shows that the new first one can be reached although the dead one left its socket at the
    // same path.
    EXPECT_EQ(handOver({QStringLiteral("zoq://settings")}), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return lines(next).size() == 2; }, 5000));
    EXPECT_EQ(lines(next).value(1), QStringLiteral("URL zoq://settings"));
}

TEST_F(HandOver, AFirstThatDoesNotAnswerMakesTheLaterProcessFail)
{
    // The lock is held by a live process that never listens.
    QProcess *holder = start({});
    // The first line shows that the holder became the first. Removing the socket's path then makes
    // it unreachable while it lives on, so the later process can neither take over nor deliver,
    // and the peer returns 1.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines(holder).size() >= 1; }, 10000));
    QFile::remove(runtime.path() + QStringLiteral("/zoq.sock"));
    EXPECT_EQ(handOver({QStringLiteral("zoq://auth/callback")}), 1);
}

TEST(HandOverFrames, MalformedFramesAreDroppedAndTheServerKeepsServing)
{
    QTemporaryDir runtime;
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    // Has to come before tryBecomePrimary(), since the instance runs in this process and uses its
    // environment.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    SingleInstance instance;
    ASSERT_TRUE(instance.tryBecomePrimary());
    QSignalSpy urls(&instance, &SingleInstance::urlReceived);
    QSignalSpy activations(&instance, &SingleInstance::activationRequested);
    // A frame is ZOQ1, a type letter, a four-byte length with the high byte first, and the text.
    // In turn these have a wrong opening, the type X, a claimed length of 0x7f000000 (about 2 GB)
    // and two bytes that are not UTF-8. Sizes are passed because a C string would end at the first
    // zero byte.
    for (const QByteArray &bad : {QByteArray("HELLO, WORLD\n"), QByteArray("ZOQ1X\0\0\0\0", 9),
                                  QByteArray("ZOQ1U\x7f\0\0\0", 9), QByteArray("ZOQ1U\0\0\0\2\xff\xfe", 11)}) {
        QLocalSocket socket;
        socket.connectToServer(SingleInstance::socketPath());
        ASSERT_TRUE(socket.waitForConnected(2000));
        socket.write(bad);
        socket.flush();
        // Client and server share this thread, so the server can read and drop the connection only
        // while the event loop turns.
        QTest::qWaitFor([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 2000);
        EXPECT_FALSE(socket.readAll().startsWith("OK"));
    }
    EXPECT_EQ(urls.count(), 0);
    EXPECT_EQ(activations.count(), 0);

    QLocalSocket good;
    good.connectToServer(SingleInstance::socketPath());
    ASSERT_TRUE(good.waitForConnected(2000));
    // 4 + 1 + 4 + 3 = 12 bytes; it must get through after the four bad clients.
    good.write(QByteArray("ZOQ1U\0\0\0\3abc", 12));
    ASSERT_TRUE(urls.wait(2000));
    EXPECT_EQ(urls.first().first().toString(), QStringLiteral("abc"));
}

// Out of descriptors, the server cannot take a waiting hand-over; it must take it once
// descriptors are free again, and keep serving later ones.
TEST(HandOverFrames, TheServerListensAgainAfterRunningOutOfDescriptors)
{
    QTemporaryDir runtime;
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    SingleInstance instance;
    ASSERT_TRUE(instance.tryBecomePrimary());
    QSignalSpy urls(&instance, &SingleInstance::urlReceived);

    // The peer connects and waits in the queue; then every descriptor is taken.
    QLocalSocket waiting;
    waiting.connectToServer(SingleInstance::socketPath());
    // The connection succeeds from the listen queue, before the server has accepted it.
    ASSERT_TRUE(waiting.waitForConnected(2000));
    waiting.write(QByteArray("ZOQ1U\0\0\0\5first", 14));
    waiting.flush();
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    struct rlimit low = old;
    // A limit of at most 1024 keeps the filling loop short, and min() avoids raising a lower one.
    low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 1024);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    for (int fd; (fd = ::dup(0)) >= 0;)
        taken.push_back(fd);
    // EMFILE shows that dup() stopped at this process's limit and not for another reason.
    ASSERT_EQ(errno, EMFILE);
    // The event loop runs here, so the server gets its chance to accept but has no descriptor for
    // it.
    QTest::qWait(600);
    EXPECT_EQ(urls.count(), 0);

    for (int fd : taken)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old);
    // The client sends nothing more, so the server has to come back to the waiting connection by
    // itself.
    ASSERT_TRUE(urls.wait(3000));
    EXPECT_EQ(urls.last().first().toString(), QStringLiteral("first"));
    EXPECT_TRUE(instance.isListening());

    QLocalSocket later;
    later.connectToServer(SingleInstance::socketPath());
    ASSERT_TRUE(later.waitForConnected(2000));
    later.write(QByteArray("ZOQ1U\0\0\0\5later", 14));
    ASSERT_TRUE(urls.wait(3000));
    EXPECT_EQ(urls.last().first().toString(), QStringLiteral("later"));
}

TEST(HandOverArguments, TakesTheOneZoqUrlAmongTheArguments)
{
    EXPECT_EQ(SingleInstance::urlFromArguments({QStringLiteral("zoq")}), QString());
    // The scheme matches in upper case too, and the text is returned as typed.
    EXPECT_EQ(SingleInstance::urlFromArguments({QStringLiteral("zoq"), QStringLiteral("-x"), QStringLiteral("ZOQ://a")}),
              QStringLiteral("ZOQ://a"));
    // The first argument is the program's own name and is skipped even when it looks like a link;
    // an https address does not count.
    EXPECT_EQ(SingleInstance::urlFromArguments({QStringLiteral("zoq://self"), QStringLiteral("https://x")}), QString());
}

} // namespace
