#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

// The system's one source of configuration: the process environment, then either the first
// readable .env file found or the keychain store, never both. Built once, on first use.
class Environment
{
public:
    static const QHash<QString, QString> &env();
    // The value when present and not empty.
    static std::optional<QString> value(const QString &key);
    // True only when DEV_MODE, lower-cased, is "true".
    static bool devMode();

    // Applies .env lines to a dictionary, as the file reader does.
    static void applyEnvText(const QString &text, QHash<QString, QString> &into);
    // The .env file the build would use, or none.
    static std::optional<QString> findEnvFile();

    // The file that marks the root of the source tree the app is built from.
    static QString packageManifestName() { return QStringLiteral("CMakeLists.txt"); }

    // Tests rebuild the dictionary and point the executable's folder elsewhere.
    static void resetForTesting();
    static void setExecutableDirForTesting(const QString &dir);
};
