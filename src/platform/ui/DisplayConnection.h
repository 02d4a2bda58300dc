#pragma once

// How the app talks to the display.
namespace displayconnection {
// Before the application object exists. X11: window contents go to the server over the socket
// instead of shared memory. Nearly all of the app's repaints are a few small bands of its
// animations, over what the one before drew; through shared memory each such repaint first
// waits for a round trip to the server, a sleep and a wake of the GUI thread (measured: more
// CPU than the socket's copies). A value the user has set is kept.
void prepare();

// Once the application object exists. X11: the socket's send buffer grows to what the system
// allows (the kernel's limit for unprivileged programs). With the default buffer, a repaint of
// the art (about 330 KB at scale 1) is cut into writes that each wait for the server to read
// the one before, a sleep and a wake of the GUI thread each time.
void connected();
} // namespace displayconnection
