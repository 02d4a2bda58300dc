#pragma once

#include <QCoroTask>

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

// The system's one source of configuration: the process environment, then either the first
// readable .env file found or the keychain store, never both. The environment and the file are
// read once, on first use; the keychain items join once load() has read them, which the launch
// awaits before the steps that need them (the keychain may take seconds, or never answer). Items
// that come after load() stopped waiting join when they come, and EnvironmentEvents says so.
class Environment
{
public:
    // The dictionary as it stands (a copy: any thread may read it).
    static QHash<QString, QString> env();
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

    // Reads the keychain items into the dictionary, once per process, unless a readable .env
    // file applied. Returns when they are in, or when the keychain gave up (its timeout); every
    // later call returns once that first read is over.
    static QCoro::Task<> load();
    static bool isLoaded();

    // Tests rebuild the dictionary and point the executable's folder elsewhere.
    static void resetForTesting();
    static void setExecutableDirForTesting(const QString &dir);
};

// Tells those who built something from the dictionary that it has changed since.
class EnvironmentEvents : public QObject
{
    Q_OBJECT
public:
    static EnvironmentEvents &shared();

Q_SIGNALS:
    // The keychain answered after load() had stopped waiting; its items are in the dictionary.
    void lateKeychainItems();
};
