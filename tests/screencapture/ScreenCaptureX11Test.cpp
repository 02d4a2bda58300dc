#include "services/ScreenCaptureService.h"

#include <QCoroTask>
#include <QImage>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>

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
    // The bare X server's screen is black throughout, which counts as no picture: put a window up.
    QWidget window;
    window.setWindowFlag(Qt::FramelessWindowHint);
    window.setGeometry(40, 40, 300, 200);
    window.setStyleSheet(QStringLiteral("background: #2a9d8f"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(200);
    ScreenCaptureService service;
    std::optional<QByteArray> result;
    bool finished = false;
    auto task = captureInto(&service, &result, &finished);
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 15000));
    ASSERT_TRUE(result);
    QImage image;
    ASSERT_TRUE(image.loadFromData(*result, "JPEG"));
    EXPECT_LE(std::max(image.width(), image.height()), 800);
    EXPECT_FALSE(QFile::exists(service.capturePath()));
}
