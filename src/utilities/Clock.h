#pragma once

#include <QDateTime>

#include <functional>

// The one clock that every time-dependent rule reads, so tests can set the time.
class Clock
{
public:
    static QDateTime now();
    // Milliseconds since the epoch of now(); cheaper for gap rules.
    static qint64 nowMs();

    using Source = std::function<QDateTime()>;
    static void setSourceForTesting(Source source);
    // Convenience for tests: a fixed time that advance() moves on.
    static void setFixedForTesting(const QDateTime &at);
    static void advanceForTesting(qint64 ms);
    static void resetForTesting();
};
