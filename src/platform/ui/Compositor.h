#pragma once

// Whether the desktop composites windows, so that a window with an alpha channel shows what lies
// behind it. On X11 a compositing manager owns the _NET_WM_CM_S<screen> selection; Wayland always
// composites; the offscreen platform never does. Asked once per process: a window's visual is
// chosen when it is made.
namespace compositor {
bool isActive();
} // namespace compositor
