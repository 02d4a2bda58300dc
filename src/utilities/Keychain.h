#pragma once

#include <QMap>
#include <QString>

#include <optional>

// Configuration values (connector API keys) as Secret Service items of the app's one service,
// one item per key name. Every call goes to the Secret Service; nothing is cached.
class Keychain
{
public:
    static std::optional<QString> get(const QString &key);
    static bool set(const QString &value, const QString &key);
    static bool remove(const QString &key); // the Part's delete(_:)
    static QMap<QString, QString> loadAll();

    // "zoq.env": the app's identifier followed by ".env".
    static QString service();
    // Tests run in parallel against one keyring; each process gets its own service.
    static void setServiceForTesting(const QString &service);
    // Stores raw bytes, for tests of values that are not UTF-8.
    static bool setBytesForTesting(const QByteArray &value, const QString &key);
};
