#pragma once

// What the tests that grab real windows from the X server share: the ink of a picture, a symbol
// drawn alone on a background, and a fixture with the panel's fakes ready.
#include "models/AppState.h"
#include "services/AuthService.h"
#include "views/look/AppStyle.h"
#include "views/panel/WindowManager.h"

#include "Fakes.h"
#include "support/TempHome.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace shelltest {

// Pixels that differ clearly from the background colour.
inline std::vector<bool> inkMask(const QImage &image, const QColor &background)
{
    std::vector<bool> mask(size_t(image.width()) * size_t(image.height()));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            mask[size_t(y) * size_t(image.width()) + size_t(x)] =
                std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                    std::abs(c.blue() - background.blue()) >
                90;
        }
    return mask;
}

// A drawing put pixel for pixel (both in device pixels) on an opaque background.
inline QImage onBackground(const QImage &drawing, const QColor &background)
{
    QImage d = drawing;
    d.setDevicePixelRatio(1.0);
    QImage alone(d.size(), QImage::Format_ARGB32);
    alone.fill(background);
    QPainter painter(&alone);
    painter.drawImage(0, 0, d);
    return alone;
}

// The app's style, a temporary home, the account restore ended, a running chat and an expanded
// panel's state.
class PanelScreenTest : public testsupport::HomeTest
{
protected:
    static void SetUpTestSuite() { appstyle::apply(*qApp); }

    void SetUp() override
    {
        HomeTest::SetUp();
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            GTEST_SKIP() << "needs the X server of scripts/test";
        // The start-up restore finds no stored session: let it end before signing in.
        QSignalSpy restored(&auth, &AuthService::restored);
        ASSERT_TRUE(restored.wait(5000));
        chat.setAppState(&state);
        chat.setIsBackendRunning(true);
        state.setIsExpanded(true);
    }

    // Onboarding done and signed in: the window manager opens the chat panel.
    std::unique_ptr<WindowManager> openPanel()
    {
        QSettings(QStringLiteral("ZOQ"), QStringLiteral("ZOQ")).setValue(QStringLiteral("zoq_onboarding_completed"), true);
        auth.signIn(QStringLiteral("t"));
        auto windows = std::make_unique<WindowManager>(&auth);
        windows->showChatWindow(&state, &auth, &chat);
        return windows;
    }

    AppState state;
    FakeAuth auth;
    FakeChat chat;
};

} // namespace shelltest
