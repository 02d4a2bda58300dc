#pragma once

#include <QRect>

#include <optional>

namespace trayplace {
// Where an XEmbed tray shows the app's icon, in global logical coordinates. Qt 6.4 reports the
// icon's place relative to the tray's own window (0, 0), so it is asked of the X server here.
// None under any other tray (a StatusNotifierItem host draws the icon itself and tells no place).
std::optional<QRect> xembedIconGeometry();
} // namespace trayplace
