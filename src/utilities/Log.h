#pragma once

#include <QString>

#include <functional>

// The app's one error-log call: priority error in the systemd journal (identifier "zoq",
// category "general"), or standard error where no journal is reachable.
void elog(const QString &message);

namespace zoqlog {
// Tests capture entries here instead of the journal; pass an empty function to restore.
using Sink = std::function<void(const QString &)>;
void setSinkForTesting(Sink sink);
} // namespace zoqlog
