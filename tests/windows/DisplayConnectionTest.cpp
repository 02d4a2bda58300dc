#include "platform/ui/DisplayConnection.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <sys/socket.h>

#include <gtest/gtest.h>

namespace {

int sendBuffer(int fd)
{
    int bytes = 0;
    socklen_t size = sizeof bytes;
    return getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, &size) == 0 ? bytes : -1;
}

// A repaint of the art at scale 1 (about 330 KB) fits the socket's buffer at once, however small
// the system's limit for it.
TEST(DisplayConnection, TheXSocketTakesARepaintOfTheArtInOneWrite)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr) << "needs the X server of scripts/test";
    const int fd = xcb_get_file_descriptor(x11->connection());
    const int before = sendBuffer(fd);
    displayconnection::connected();
    const int after = sendBuffer(fd);
    EXPECT_GT(after, before);
    EXPECT_GE(after, 330 * 1024);
}

} // namespace
