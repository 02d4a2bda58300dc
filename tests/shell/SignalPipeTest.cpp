/*
 * Raises real signals in the test process to see a SignalPipe report them as Qt signals, then
 * starts grep as a child to see what it inherits while a pipe is alive.
 */
#include "platform/SignalPipe.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace {
// The signal masks of a child process, read from its own status file.
quint64 childMask(const char *field)
{
    QProcess child;
    // /proc/self is grep's own entry here, so the line describes a child started through QProcess.
    child.start(QStringLiteral("/bin/grep"), {QString::fromLatin1(field), QStringLiteral("/proc/self/status")});
    EXPECT_TRUE(child.waitForFinished(5000));
    const QString line = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    bool ok = false;
    // The line is the field name, a tab and a hex mask; no match leaves ok false.
    const quint64 mask = line.section(QLatin1Char('\t'), 1).trimmed().toULongLong(&ok, 16);
    EXPECT_TRUE(ok) << line.toStdString();
    return mask;
}

quint64 bit(int signalNumber)
{
    // Signal n is bit n - 1: SIGTERM, 15, gives 0x4000.
    return quint64(1) << (signalNumber - 1);
}
} // namespace

TEST(SignalPipe, DeliversEachSignalOnTheEventLoop)
{
    SignalPipe pipe({SIGUSR1, SIGUSR2});
    ASSERT_TRUE(pipe.isValid());
    QSignalSpy spy(&pipe, &SignalPipe::signalReceived);
    ::raise(SIGUSR1);
    ::raise(SIGUSR2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() == 2; }, 3000));
    EXPECT_EQ(spy.at(0).at(0).toInt(), SIGUSR1);
    EXPECT_EQ(spy.at(1).at(0).toInt(), SIGUSR2);
}

TEST(SignalPipe, ChildrenStartWithTheDefaultDispositions)
{
    SignalPipe pipe({SIGTERM, SIGINT, SIGHUP});
    ASSERT_TRUE(pipe.isValid());
    const quint64 watched = bit(SIGTERM) | bit(SIGINT) | bit(SIGHUP);
    // An exec resets handlers but keeps ignored and blocked signals, hence these two masks.
    EXPECT_EQ(childMask("SigIgn") & watched, 0u) << "a child would ignore SIGTERM";
    EXPECT_EQ(childMask("SigBlk") & watched, 0u) << "a child would block SIGTERM";
}
