#pragma once

#include <QString>

// For the end-to-end tests that drive the real binary with pointer and keys: with
// ZOQ_TRACE_WIDGETS=<file>, the app keeps <file> up to date with the chat panel's screen and the
// on-screen part of every visible named widget (native pixels, global; "whole" when none of it
// is clipped), as JSON. Off otherwise.
namespace widgettrace {
void installFromEnvironment();
} // namespace widgettrace
