/*
 * Answers from a replaceable source when one is set and from the system clock otherwise; both live
 * in function-local statics, created on first use.
 */
#include "utilities/Clock.h"

namespace {
Clock::Source &source()
{
    static Clock::Source s;
    return s;
}
QDateTime &fixedTime()
{
    static QDateTime t;
    return t;
}
} // namespace

QDateTime Clock::now()
{
    if (source())
        return source()();
    return QDateTime::currentDateTime();
}

qint64 Clock::nowMs()
{
    // Skips the time-zone work of currentDateTime(); the gap rule reads this per network read.
    if (source())
        return source()().toMSecsSinceEpoch();
    return QDateTime::currentMSecsSinceEpoch();
}

void Clock::setSourceForTesting(Source s)
{
    source() = std::move(s);
}

void Clock::setFixedForTesting(const QDateTime &at)
{
    fixedTime() = at;
    source() = [] { return fixedTime(); };
}

// Moves only the stored time, so now() shows it just while the setFixedForTesting source is
// installed.
void Clock::advanceForTesting(qint64 ms)
{
    fixedTime() = fixedTime().addMSecs(ms);
}

void Clock::resetForTesting()
{
    source() = nullptr;
}
