#include "views/conversation/KaTeXBubble.h"
#include "views/conversation/MathViewLoader.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

bool webEngineMapped()
{
    // Linux lists the files mapped into the process here. If it cannot be opened the result is
    // false, the same answer as "not mapped".
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt6WebEngineCore");
}

} // namespace

// One test: the first math reply is what brings the web engine into the process.
TEST(MathModule, WebEngineLoadsWithTheFirstMathReplyAndTypesetsIt)
{
    ASSERT_TRUE(mathview::available()) << "the set-up installs the math scripts and the module";
    EXPECT_FALSE(webEngineMapped());
    EXPECT_FALSE(mathview::isLoaded());

    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    window.resize(500, 300);
    window.show();
    auto *bubble = new KaTeXBubble(QStringLiteral("The area is $$\\pi r^2$$ for a circle."), &window);
    layout->addWidget(bubble);
    QSignalSpy heights(bubble, &KaTeXBubble::bubbleHeightChanged);

    // The bubble asks for the page once it is laid out and shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return bubble->webView() != nullptr; }, 5000));
    EXPECT_STREQ(bubble->webView()->metaObject()->className(), "KaTeXWebView");
    EXPECT_TRUE(mathview::isLoaded());
    EXPECT_TRUE(webEngineMapped());
    ASSERT_TRUE(heights.wait(30000)) << "the page reports its height";
    EXPECT_GT(bubble->bubbleHeight(), KaTeXBubble::initialHeight - 40);
    ASSERT_TRUE(QTest::qWaitFor([&] { return bubble->hasPicture(); }, 10000));

    // A second bubble is typeset by the same page, once the first has given it back.
    auto *second = new KaTeXBubble(QStringLiteral("$$e^{i\\pi} + 1 = 0$$"), &window);
    layout->addWidget(second);
    EXPECT_TRUE(QTest::qWaitFor([&] { return second->hasPicture(); }, 20000));
    MathStage::shared().endPage();
}
