#include "platform/ui/DisplayConnection.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QtGlobal>

#include <xcb/xcb.h>

#include <sys/socket.h>

namespace displayconnection {
void prepare()
{
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", QByteArrayLiteral("1"));
}

void connected()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection || xcb_connection_has_error(connection))
        return;
    // The kernel caps the request at its limit (net.core.wmem_max) and doubles it; the socket
    // counts as writable while a quarter of it is in use, and the art at scale 2 is 1.3 MB.
    const int bytes = 4 * 1024 * 1024;
    setsockopt(xcb_get_file_descriptor(connection), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}
} // namespace displayconnection
