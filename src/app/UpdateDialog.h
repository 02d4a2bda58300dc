#pragma once

class Updater;
class QWidget;

// The updater's own windows: a newer release with its notes and a link, the newest version
// already running, or a failed check. None blocks the event loop.
namespace updatedialog {
void attach(Updater &updater);
}
