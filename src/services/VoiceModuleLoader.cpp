/*
 * Finds and loads the voice library, keeping the outcome of the first attempt in globals that
 * g_lock guards, so threads calling load at once wait for one attempt and share its result.
 */
#include "services/VoiceModuleLoader.h"

#include "utilities/Log.h"

#include <QCoreApplication>
#include <QLibrary>

#include <mutex>

namespace voicemodule {
namespace {

std::mutex g_lock;
QString g_pathOverride;
bool g_tried = false;
Entry g_entry = nullptr;

} // namespace

QString modulePath()
{
    std::lock_guard lock(g_lock);
    if (!g_pathOverride.isEmpty())
        return g_pathOverride;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/libzoq_voice.so");
}

Entry load(const QString &path)
{
    std::lock_guard lock(g_lock);
    if (g_tried)
        return g_entry;
    // Set before the attempt, so a failure is remembered too: later calls return null without
    // touching the disk or logging again, even when given another path.
    g_tried = true;
    // Never unloaded: what it made lives as long as the process may use it.
    QLibrary library(path);
    if (!library.load()) {
        elog(QStringLiteral("Voice commands unavailable: %1").arg(library.errorString()));
        return nullptr;
    }
    g_entry = reinterpret_cast<Entry>(library.resolve(kEntryName));
    if (!g_entry)
        elog(QStringLiteral("Voice commands unavailable: %1 has no entry %2")
                 .arg(path, QLatin1String(kEntryName)));
    return g_entry;
}

void setModulePathForTesting(const QString &path)
{
    std::lock_guard lock(g_lock);
    g_pathOverride = path;
    g_tried = false;
    g_entry = nullptr;
}

} // namespace voicemodule
