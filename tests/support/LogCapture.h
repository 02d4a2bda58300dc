#pragma once

#include "utilities/Log.h"

#include <QStringList>

namespace testsupport {

// Collects elog() lines for the lifetime of the object.
class LogCapture
{
public:
    LogCapture()
    {
        zoqlog::setSinkForTesting([this](const QString &m) { lines.append(m); });
    }
    ~LogCapture() { zoqlog::setSinkForTesting({}); }
    QStringList lines;
};

} // namespace testsupport
