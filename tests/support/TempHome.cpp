/*
 * Redirects HOME, the XDG variables and the QSettings paths into a temporary folder, and puts them
 * back when the object goes away. The constructor saves the old values before it redirects, so
 * overlapping instances must be destroyed in reverse order of creation. The process-wide variant
 * saves nothing, because its folder serves until exit.
 */
#include "support/TempHome.h"

#include "config/Environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

namespace testsupport {

namespace {
void pointHomeAt(const QString &home)
{
    qputenv("HOME", home.toUtf8());
    qputenv("XDG_CONFIG_HOME", (home + QStringLiteral("/.config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home + QStringLiteral("/.local/share")).toUtf8());
    qputenv("XDG_CACHE_HOME", (home + QStringLiteral("/.cache")).toUtf8());
    // QSettings computes its folders once per process; point it at the new home explicitly.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home + QStringLiteral("/.config"));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home + QStringLiteral("/.config"));
}
} // namespace

TempHome::TempHome()
    : m_oldHome(qgetenv("HOME")), m_oldConfig(qgetenv("XDG_CONFIG_HOME")), m_oldData(qgetenv("XDG_DATA_HOME")),
      m_oldCache(qgetenv("XDG_CACHE_HOME"))
{
    pointHomeAt(m_dir.path());
    // Must follow the redirect, so that a rebuild cannot pick up the previous home.
    Environment::resetForTesting();
}

// The body runs before m_dir is destroyed, so the variables no longer name the folder when it is
// deleted.
TempHome::~TempHome()
{
    qputenv("HOME", m_oldHome);
    qputenv("XDG_CONFIG_HOME", m_oldConfig);
    qputenv("XDG_DATA_HOME", m_oldData);
    qputenv("XDG_CACHE_HOME", m_oldCache);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromUtf8(m_oldConfig));
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromUtf8(m_oldConfig));
    Environment::resetForTesting();
}

// ADD_FAILURE marks the test failed without leaving the function, so the path is returned even
// when the file could not be opened.
QString TempHome::write(const QString &relative, const QByteArray &bytes) const
{
    const QString full = m_dir.path() + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(full).absolutePath());
    QFile f(full);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        ADD_FAILURE() << "cannot write " << full.toStdString();
    f.write(bytes);
    return full;
}

void TempHome::installProcessHome()
{
    // Static, so the folder outlives this call and is removed at process exit.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/zoq-test-XXXXXX"));
    pointHomeAt(dir.path());
}

} // namespace testsupport
