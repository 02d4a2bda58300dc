// On a real X server: keyboard focus and the X clipboard, which the offscreen platform fakes.
#include "views/panel/ChatBarParts.h"
#include "views/panel/ChatInputBar.h"
#include "views/panel/CollapsedView.h"
#include "views/panel/ImageIntake.h"

#include "models/AppState.h"
#include "services/ChatService.h"

#include "Fixtures.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

using namespace chatinputtest;

TEST(BarsOnX11, TypingReachesTheStateAndCtrlVTakesAClipboardPicture)
{
    AppState state;
    ChatService chat;
    chat.setAppState(&state);
    CollapsedView collapsed(&state, &chat, nullptr);
    collapsed.resize(400, 56);
    collapsed.show();
    collapsed.activateWindow();
    // The window system activates windows asynchronously. The keys below go to
    // QApplication::focusWidget(), so both the window and its field must have settled first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&collapsed));
    ASSERT_TRUE(QTest::qWaitFor([&] { return collapsed.textField()->hasFocus(); }, 2000));
    QTest::keyClicks(QApplication::focusWidget(), "hi there");
    EXPECT_EQ(state.inputText(), "hi there");

    ChatInputBar input(&state, &chat);
    input.resize(400, 80);
    input.show();
    input.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&input));
    ASSERT_TRUE(QTest::qWaitFor([&] { return input.textField()->hasFocus(); }, 2000));
    // Both bars were given the same AppState, so the second opens with the text typed into the
    // first.
    EXPECT_EQ(input.textField()->text(), "hi there");

    auto *mime = new QMimeData;
    // The size is above the limit on purpose: 1600 by 400 must arrive as 800 by 200.
    mime->setImageData(QImage::fromData(pictureBytes({1600, 400})));
    QApplication::clipboard()->setMimeData(mime);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_V, Qt::ControlModifier);
    // Has to be an ASSERT, since the next lines dereference the optional.
    ASSERT_TRUE(state.pendingImageData());
    EXPECT_TRUE(isJpeg(*state.pendingImageData()));
    EXPECT_EQ(decodedSize(*state.pendingImageData()), QSize(800, 200));
    EXPECT_EQ(state.inputText(), "hi there");
    EXPECT_FALSE(input.preview()->isHidden());
    // The test never installs the monitor itself, yet has to remove it while the state still
    // exists.
    imageintake::PasteMonitor::uninstallForTesting();
}
