#include "utilities/Log.h"

#include <systemd/sd-journal.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <QByteArray>
#include <QMutex>

#include <cstdio>

namespace {
QMutex sinkMutex;
zoqlog::Sink &sink()
{
    static zoqlog::Sink s;
    return s;
}

// sd_journal_sendv reports success when no journal listens, so look for its socket first.
bool journalReachable()
{
    static const bool reachable = [] {
        struct stat st {};
        return ::stat("/run/systemd/journal/socket", &st) == 0 && S_ISSOCK(st.st_mode);
    }();
    return reachable;
}

iovec field(const QByteArray &bytes)
{
    return iovec{const_cast<char *>(bytes.constData()), static_cast<size_t>(bytes.size())};
}
} // namespace

void zoqlog::setSinkForTesting(Sink s)
{
    QMutexLocker lock(&sinkMutex);
    sink() = std::move(s);
}

void elog(const QString &message)
{
    {
        QMutexLocker lock(&sinkMutex);
        if (sink()) {
            sink()(message);
            return;
        }
    }
    // Fields go as raw iovecs: the message is data, never a format string, and may hold any byte.
    const QByteArray msg = "MESSAGE=" + message.toUtf8();
    static const QByteArray priority = "PRIORITY=3";
    static const QByteArray ident = "SYSLOG_IDENTIFIER=zoq";
    static const QByteArray category = "ZOQ_CATEGORY=general";
    static const QByteArray subsystem = "ZOQ_SUBSYSTEM=zoq";
    iovec fields[] = {field(msg), field(priority), field(ident), field(category), field(subsystem)};
    if (journalReachable() && sd_journal_sendv(fields, 5) >= 0)
        return;
    const QByteArray line = "zoq: " + message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
}
