#include "platform/ui/TrayIconPlace.h"

#include <QApplication>
#include <QGuiApplication>
#include <QRectF>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>

namespace trayplace {
std::optional<QRect> xembedIconGeometry()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return std::nullopt;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return std::nullopt;
    // Qt's XEmbed icon is a small top-level widget of its own, docked into the tray's window.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() != QLatin1String("QSystemTrayIconSys") || !widget->isVisible() || !widget->windowHandle())
            continue;
        const auto window = static_cast<xcb_window_t>(widget->winId());
        // Two round trips to the local X server, on a click only.
        xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
        if (!geometry)
            continue;
        const xcb_window_t root = geometry->root;
        const int width = geometry->width;
        const int height = geometry->height;
        std::free(geometry);
        xcb_translate_coordinates_reply_t *at = xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr);
        if (!at)
            continue;
        const QRect native(at->dst_x, at->dst_y, width, height);
        std::free(at);
        // The X server counts device pixels; Qt's global coordinates are logical.
        const qreal ratio = widget->windowHandle()->devicePixelRatio();
        return QRectF(QPointF(native.topLeft()) / ratio, QSizeF(native.size()) / ratio).toAlignedRect();
    }
    return std::nullopt;
}
} // namespace trayplace
