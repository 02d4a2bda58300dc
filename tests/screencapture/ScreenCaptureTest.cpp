/*
 * Runs screen captures with a shell script in place of the screenshot tool and checks what comes
 * back and which files remain. A test writes the script with useTool(), which names it in an
 * environment variable and then resets Environment so that the new value counts. capture() starts
 * the coroutine and turns the event loop until it has finished. The result is the picture's bytes
 * or nothing, and the file at capturePath() tells whether the service cleaned up. The variable and
 * Environment belong to the whole process, so the fixture puts both back after each test.
 */
#include "config/Environment.h"
#include "services/ScreenCaptureService.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

#include <QBuffer>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <ostream>

namespace {

// The quality of 90 matters for JPEG sources: it differs from the 40 expected of a scaled picture,
// so re-encoding shows in the bytes.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes;
}

QByteArray jpeg(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    // Something on screen: a picture of one colour counts as none.
    for (int x = 0; x < w / 2; ++x)
        image.setPixel(x, h / 2, qRgb(250, 250, 250));
    return encoded(image, "JPEG");
}

// Takes pointers because a coroutine can outlive the call that started it; what they point to must
// live until it is done. The counter goes up after the result is stored, so whoever sees the count
// also sees the result.
QCoro::Task<> captureInto(ScreenCaptureService *service, std::optional<QByteArray> *result, int *finished)
{
    *result = co_await service->captureScreen();
    ++*finished;
}

// Runs a capture to completion on the event loop.
std::optional<QByteArray> capture(ScreenCaptureService &service)
{
    std::optional<QByteArray> result;
    int finished = 0;
    auto task = captureInto(&service, &result, &finished);
    // On a timeout the failure is recorded and the test goes on with whatever the result holds,
    // normally nothing.
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished == 1; }, 10000));
    return result;
}

class ScreenCapture : public testsupport::HomeTest
{
protected:
    void TearDown() override
    {
        // Unset first, then reset, so that the next read of Environment no longer finds this
        // test's script.
        qunsetenv("ZOQ_SCREENSHOT_TOOL");
        Environment::resetForTesting();
        HomeTest::TearDown();
    }
    // A stand-in for the screenshot tool: a shell script called as `<tool> -o <path>`.
    void useTool(const QByteArray &body)
    {
        // The tool gets "-o" as $1 and the path as $2, which is why the script bodies write to
        // "$2".
        const QString script = home->write("tool.sh", "#!/bin/sh\n" + body);
        // Without the execute bit the script could not be started, and each test would see a
        // missing tool.
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("ZOQ_SCREENSHOT_TOOL", script.toUtf8());
        Environment::resetForTesting();
    }
    QString picture(const QByteArray &bytes) const { return home->write("picture.jpg", bytes); }
    ScreenCaptureService service;
};

// Source size, expected size, and whether the bytes may differ from what the tool wrote.
struct ScaleCase
{
    const char *name;
    int w, h;
    int outW, outH;
    bool reencoded;
};
void PrintTo(const ScaleCase &c, std::ostream *os)
{
    *os << c.name;
}

class Scaling : public ScreenCapture, public ::testing::WithParamInterface<ScaleCase>
{
};

TEST_P(Scaling, LongerSideAtMost800)
{
    const ScaleCase &c = GetParam();
    const QByteArray original = jpeg(c.w, c.h);
    useTool("cp '" + picture(original).toUtf8() + "' \"$2\"\n");
    const auto bytes = capture(service);
    ASSERT_TRUE(bytes);
    // A picture already within the limit must come back byte for byte; a second JPEG pass would
    // only cost quality.
    EXPECT_EQ(*bytes != original, c.reencoded);
    QImage out;
    ASSERT_TRUE(out.loadFromData(*bytes));
    EXPECT_EQ(out.size(), QSize(c.outW, c.outH));
    EXPECT_FALSE(QFile::exists(service.capturePath())) << "the file is deleted after the read";
}

// 1440x900 shrinks by 800/1440 to 800x500. For 600x1200 the height is the longer side, so the
// factor is 800/1200 and the width becomes 400. 800x600 sits exactly on the limit and is left
// alone.
INSTANTIATE_TEST_SUITE_P(Cases, Scaling,
                         ::testing::Values(ScaleCase{"wide_1440x900", 1440, 900, 800, 500, true},
                                           ScaleCase{"portrait_600x1200", 600, 1200, 400, 800, true},
                                           ScaleCase{"exactly_800", 800, 600, 800, 600, false},
                                           ScaleCase{"small", 320, 200, 320, 200, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// Builds the expected bytes with the same scaling and quality 40 and compares them exactly, so a
// change of filter, size or quality fails. The source is a PNG, which loses nothing, so both sides
// start from the same pixels.
TEST_F(ScreenCapture, ScaledPictureIsEncodedAtLowQuality)
{
    QImage noise(1600, 1000, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, qRgb((x * 7 + y * 13) % 256, (x * y) % 256, (x ^ y) % 256));
    QByteArray expected;
    QBuffer buffer(&expected);
    buffer.open(QIODevice::WriteOnly);
    noise.scaled(800, 500, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(&buffer, "JPEG", 40);
    QByteArray source;
    QBuffer sourceBuffer(&source);
    sourceBuffer.open(QIODevice::WriteOnly);
    noise.save(&sourceBuffer, "PNG");
    EXPECT_EQ(ScreenCaptureService::scaleForContext(source), expected);
}

TEST_F(ScreenCapture, BlankPictureIsNotAttachedAndLoggedOnce)
{
    // What scrot writes on XWayland: black throughout; any other single colour is as empty.
    QImage black(1440, 900, QImage::Format_RGB32);
    black.fill(Qt::black);
    QImage grey(640, 400, QImage::Format_ARGB32);
    grey.fill(QColor(90, 90, 90));
    testsupport::LogCapture log;
    // Two blank captures in two formats on one service, yet one log line in total.
    for (const QByteArray &bytes : {encoded(black, "JPEG"), encoded(grey, "PNG")}) {
        useTool("cp '" + picture(bytes).toUtf8() + "' \"$2\"\n");
        EXPECT_FALSE(capture(service));
        EXPECT_FALSE(QFile::exists(service.capturePath()));
    }
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines.first().contains("blank"));
}

TEST_F(ScreenCapture, PictureInAnotherFormatGoesOutAsJpeg)
{
    QImage small(320, 200, QImage::Format_RGB32);
    small.fill(Qt::white);
    // One pixel of another colour is enough to keep the picture from counting as blank.
    small.setPixel(10, 10, qRgb(0, 0, 0));
    useTool("cp '" + picture(encoded(small, "PNG")).toUtf8() + "' \"$2\"\n");
    const auto bytes = capture(service);
    ASSERT_TRUE(bytes);
    QImage out;
    // Naming the format makes the load fail if the PNG was passed on unchanged. At 320x200 no
    // scaling is due, so the format alone causes the conversion.
    ASSERT_TRUE(out.loadFromData(*bytes, "JPEG"));
    EXPECT_EQ(out.size(), QSize(320, 200));
}

TEST_F(ScreenCapture, NotAnImageComesBackAsRead)
{
    useTool("printf 'not a picture' > \"$2\"\n");
    // Bytes that cannot be decoded are passed on unchanged, neither dropped nor treated as blank.
    EXPECT_EQ(capture(service), QByteArray("not a picture"));
}

struct FailCase
{
    const char *name;
    QByteArray script; // empty: the tool does not exist
};
void PrintTo(const FailCase &c, std::ostream *os)
{
    *os << c.name;
}

class ToolFailure : public ScreenCapture, public ::testing::WithParamInterface<FailCase>
{
};

TEST_P(ToolFailure, YieldsNothingAndTouchesNoFile)
{
    if (GetParam().script.isEmpty()) {
        qputenv("ZOQ_SCREENSHOT_TOOL", (home->path() + "/no-such-tool").toUtf8());
        Environment::resetForTesting();
    } else {
        useTool(GetParam().script);
    }
    // A file left at the path stays: a failed run deletes nothing.
    QFile left(service.capturePath());
    // Puts a file in place before the run, so the check afterwards can tell a kept file from one
    // that was never there.
    ASSERT_TRUE(left.open(QIODevice::WriteOnly));
    left.write("old");
    left.close();
    EXPECT_FALSE(capture(service));
    EXPECT_TRUE(QFile::exists(service.capturePath()));
    // The service leaves the file alone after a failure, so the test removes it itself.
    QFile::remove(service.capturePath());
}

// A tool that cannot start, one that exits with an error, one that has already written output when
// it fails, and one that dies from a signal ($$ is the script's own process id). Output from a
// failed run must not be used.
INSTANTIATE_TEST_SUITE_P(Cases, ToolFailure,
                         ::testing::Values(FailCase{"missing", {}}, FailCase{"exit_1", "exit 1\n"},
                                           FailCase{"writes_then_fails", "printf x > \"$2\"; exit 2\n"},
                                           FailCase{"killed", "kill -9 $$\n"}),
                         [](const auto &info) { return std::string(info.param.name); });

// The script itself ends with success here, so the failure comes from the read and not from the
// exit code.
TEST_F(ScreenCapture, UnreadableFileYieldsNothingAndStays)
{
    // A folder where the picture should be: the read fails.
    useTool("rm -f \"$2\"; mkdir \"$2\"\n");
    EXPECT_FALSE(capture(service));
    EXPECT_TRUE(QFileInfo(service.capturePath()).isDir());
    QDir(service.capturePath()).removeRecursively();
}

TEST_F(ScreenCapture, CapturesShareOnePathOneAtATime)
{
    const QString log = home->path() + "/log";
    // The pause between start and end leaves time for a second tool to start if captures were not
    // queued.
    useTool("echo \"start $2\" >> '" + log.toUtf8() + "'\nsleep 0.2\nprintf x > \"$2\"\necho end >> '" + log.toUtf8()
            + "'\n");
    int finished = 0;
    std::optional<QByteArray> first, second;
    auto a = captureInto(&service, &first, &finished);
    // Started while the first capture is still waiting for its tool.
    auto b = captureInto(&service, &second, &finished);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished == 2; }, 10000));
    EXPECT_EQ(first, QByteArray("x"));
    EXPECT_EQ(second, QByteArray("x"));
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString path = service.capturePath();
    // Overlapping runs would log two starts in a row. The same path in both also shows why they
    // must take turns: one would overwrite the other's picture.
    EXPECT_EQ(QString::fromUtf8(f.readAll()), "start " + path + "\nend\nstart " + path + "\nend\n");
}

TEST_F(ScreenCapture, PathIsInAPrivateFolder)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", home->path().toUtf8());
    // The service was built before the variable changed, so the path must not be fixed in its
    // constructor. The process id keeps two running programs apart.
    EXPECT_EQ(service.capturePath(), home->path() + "/zoq-capture-" + QString::number(QCoreApplication::applicationPid()) + ".jpg");
    qunsetenv("XDG_RUNTIME_DIR");
    ScreenCaptureService other;
    const QFileInfo folder(QFileInfo(other.capturePath()).absolutePath());
    EXPECT_NE(folder.absoluteFilePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    // The mask keeps the read and write bits of group and others; none of them may be set. The
    // picture must also not lie directly in the shared temp folder.
    EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
              QFile::Permissions());
    // Puts an earlier value back; if there was none, the variable stays unset.
    if (!runtime.isNull())
        qputenv("XDG_RUNTIME_DIR", runtime);
}

} // namespace
