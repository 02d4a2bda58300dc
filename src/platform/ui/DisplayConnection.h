#pragma once

// How the app talks to the display, set before the application object exists.
namespace displayconnection {
// X11: window contents go to the server over the socket instead of shared memory. Nearly all of
// the app's repaints are a few small bands of its animations; through shared memory each one
// costs a completion event that wakes the event thread and then the GUI thread, and a repaint
// over the last one waits for a round trip first. A value the user has set is kept.
void prepare();
} // namespace displayconnection
