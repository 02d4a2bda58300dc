/*
 * Fills a temporary home with files of chosen age, starts the real program on it, stops it once
 * its trace reports the launch, and then looks at which files remain. The files are checked after
 * the process was told to stop and given time to end.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include "support/GatewayTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

QString writeAged(const QString &path, const QByteArray &bytes, int ageSeconds)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    // Sets both access and modification time: 3600 puts the file an hour back, 0 leaves it new.
    const struct timespec times[2] = {{std::time(nullptr) - ageSeconds, 0}, {std::time(nullptr) - ageSeconds, 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
    return path;
}

} // namespace

// Temporary files that interrupted writes left in our folders (some hold keys) are gone once the
// app has started; a user's own files and a write that may still be going on are not touched.
TEST(StartupCleanup, StaleTemporaryFilesOfOurWritesAreRemovedAtStart)
{
    QTemporaryDir home, runtime;
    const QString zoq = home.path() + QStringLiteral("/.zoq");
    writeAged(zoq + QStringLiteral("/connectors.json"), "{}", 3600);
    const QString keys = writeAged(zoq + QStringLiteral("/connectors.json.zoq-tmp.Ab12Cd"), "{\"api_key\":\"k\"}", 3600);
    const QString config = writeAged(zoq + QStringLiteral("/openclaw-data/openclaw.json.zoq-tmp.Zx98Yw"), "{", 3600);
    const QString memory = writeAged(zoq + QStringLiteral("/openclaw-data/workspace/memory/2026-01-02.md.zoq-tmp.a1b2c3d4"), "#", 3600);
    // Named like the stale ones, so only its age can save it.
    const QString fresh = writeAged(zoq + QStringLiteral("/scheduled_tasks.json.zoq-tmp.q9w8e7r6"), "[", 0);
    // Old enough, but without the .zoq-tmp. part in its name.
    const QString mine = writeAged(zoq + QStringLiteral("/connectors.json.backup"), "{}", 3600);

    QProcess process;
    testsupport::startTracedZoq(process, home.path(), runtime.path());
    ASSERT_TRUE(process.waitForStarted(10000));
    QByteArray out;
    const bool launched = QTest::qWaitFor([&] {
        // Each read empties the process's buffer, so the pieces are joined; the marker may arrive
        // split.
        out += process.readAllStandardOutput();
        return out.contains("[ZOQ] trace: launched");
    }, 20000);
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    process.waitForFinished(15000);
    // Checked only after the process was told to stop, so a failed launch does not end the test
    // early and leave it running.
    ASSERT_TRUE(launched) << out.constData();

    for (const QString &gone : {keys, config, memory})
        EXPECT_FALSE(QFile::exists(gone)) << gone.toStdString();
    for (const QString &kept : {fresh, mine})
        EXPECT_TRUE(QFile::exists(kept)) << kept.toStdString();
}
