/*
 * Runs one real screen capture through a coroutine and checks that the JPEG it yields is at most
 * 800 pixels on its longer side and leaves no capture file behind.
 */
#include "services/ScreenCaptureService.h"

#include <QCoroTask>
#include <QImage>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

namespace {
// Both pointers must outlive the coroutine. The flag is set last, so once it is true the result
// has been assigned.
QCoro::Task<> captureInto(ScreenCaptureService *service, std::optional<QByteArray> *result, bool *finished)
{
    *result = co_await service->captureScreen();
    *finished = true;
}
} // namespace

// The real screenshot tool on the test session's X server.
TEST(ScreenCaptureX11, ScrotGrabsTheScreenScaledDown)
{
    if (QStandardPaths::findExecutable("scrot").isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs scrot and an X display";
    ScreenCaptureService service;
    std::optional<QByteArray> result;
    bool finished = false;
    auto task = captureInto(&service, &result, &finished);
    // Spins the event loop while waiting, so the suspended coroutine can resume.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 15000));
    ASSERT_TRUE(result);
    QImage image;
    ASSERT_TRUE(image.loadFromData(*result, "JPEG"));
    EXPECT_LE(std::max(image.width(), image.height()), 800);
    EXPECT_FALSE(QFile::exists(service.capturePath()));
}
