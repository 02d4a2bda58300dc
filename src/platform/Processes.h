#pragma once

#include <QtGlobal>

namespace processes {
// True while the process exists and is not a zombie waiting to be collected.
bool isAlive(qint64 pid);
} // namespace processes
