#pragma once

#include "voicemodule/VoiceModule.h"

#include <QString>

namespace voicemodule {

// Where the module is: beside the executable. GUI thread.
QString modulePath();
// Loads the module at path once per process, on any thread; later calls give the first answer.
// Null entry, with one line in the error log, when it cannot be had.
Entry load(const QString &path);

// Tests: load from this path instead, as if nothing had been loaded yet (empty restores).
void setModulePathForTesting(const QString &path);

} // namespace voicemodule
