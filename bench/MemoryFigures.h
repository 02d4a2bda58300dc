#pragma once
// What this process really holds, read from the kernel's per-mapping figures.
//
// private: pages no other process maps that the process wrote or allocated, per mapping the
//   larger of its private dirty and its anonymous pages (for the heap, stacks and relocated
//   data the two are the same pages; a written file mapping has dirty pages that are not
//   anonymous, an anonymous mapping may hold pages never written back as dirty). Clean file
//   pages (code, fonts) are left out: the kernel takes them back by itself when memory is short.
// private_dirty, anonymous: the two rolled-up figures, as the kernel sums them.
// pss: every resident page, shared ones divided among the processes that map them (it depends
//   on what else runs).
#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace benchmemory {

struct Figures
{
    double privateMb = 0;
    double privateDirtyMb = 0;
    double anonymousMb = 0;
    double pssMb = 0;
};

inline double fieldKb(const QByteArray &line, qsizetype nameLength)
{
    return line.mid(nameLength + 1).trimmed().split(' ').value(0).toDouble();
}

// The kB of a "Name:   123 kB" line, or -1 when the line is another field.
inline double fieldKb(const char *line, const char *name)
{
    const size_t n = std::strlen(name);
    if (std::strncmp(line, name, n) != 0 || line[n] != ':')
        return -1;
    return std::strtod(line + n + 1, nullptr);
}

// Read line by line into a buffer on the stack: reading them would otherwise allocate
// what is being measured.
inline Figures read()
{
    Figures f;
    char line[512];
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (rollup.open(QIODevice::ReadOnly)) {
        while (rollup.readLine(line, sizeof line) > 0) {
            if (const double kb = fieldKb(line, "Private_Dirty"); kb >= 0)
                f.privateDirtyMb = kb / 1024.0;
            else if (const double kb = fieldKb(line, "Anonymous"); kb >= 0)
                f.anonymousMb = kb / 1024.0;
            else if (const double kb = fieldKb(line, "Pss"); kb >= 0)
                f.pssMb = kb / 1024.0;
        }
    }
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (smaps.open(QIODevice::ReadOnly)) {
        double dirty = 0, anonymous = 0, privateKb = 0;
        while (smaps.readLine(line, sizeof line) > 0) {
            if (const double kb = fieldKb(line, "Private_Dirty"); kb >= 0)
                dirty = kb;
            else if (const double kb = fieldKb(line, "Anonymous"); kb >= 0)
                anonymous = kb;
            else if (std::strncmp(line, "VmFlags:", 8) == 0) { // the last line of each mapping
                privateKb += std::max(dirty, anonymous);
                dirty = anonymous = 0;
            }
        }
        f.privateMb = privateKb / 1024.0;
    }
    return f;
}

} // namespace benchmemory
