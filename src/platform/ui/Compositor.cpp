/*
 * Tells whether a translucent window will blend with what lies behind it, judging by the name of
 * the running Qt platform plugin and, on xcb alone, by asking the X server who owns the compositor
 * selection. The answer is worked out on the first call of isActive() and kept, so that call must
 * come after the QGuiApplication exists; earlier, it would settle on false for the whole run.
 */
#include "platform/ui/Compositor.h"

#include <QByteArray>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {
bool x11SelectionOwned(xcb_connection_t *connection)
{
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const int screens = setup ? xcb_setup_roots_length(setup) : 0;
    for (int screen = 0; screen < screens; ++screen) {
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
        // The 1 means "only if it exists": an atom nobody has interned comes back as
        // XCB_ATOM_NONE, and a selection without an atom has no owner.
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.constData()), nullptr);
        if (!atom)
            continue;
        const xcb_atom_t selection = atom->atom;
        std::free(atom);
        if (selection == XCB_ATOM_NONE)
            continue;
        xcb_get_selection_owner_reply_t *owner =
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
        const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
        std::free(owner);
        if (owned)
            return true;
    }
    return false;
}

bool detect()
{
    const QString platform = QGuiApplication::platformName();
    // The prefix test also takes variants such as "wayland-egl".
    if (platform.startsWith(QLatin1String("wayland")))
        return true;
    if (platform != QLatin1String("xcb"))
        return false;
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    // Two round trips to the X server, once: the server answers at once.
    return connection && x11SelectionOwned(connection);
}
} // namespace

namespace compositor {
bool isActive()
{
    static const bool active = detect();
    return active;
}
} // namespace compositor
