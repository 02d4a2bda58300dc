#pragma once

#include <QCoroTask>

#include <QByteArray>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>

// Configuration values (connector API keys) as Secret Service items of the app's one service,
// one item per key name. Every call goes to the Secret Service; nothing is cached. Calls run on
// the Secret Service thread in the order they are made and never block the caller: a call that
// gets no answer within the timeout gives what a failure gives and writes one log line.
class Keychain
{
public:
    static constexpr int kTimeoutMs = 5000;

    static QCoro::Task<std::optional<QString>> get(QString key);
    static QCoro::Task<bool> set(QString value, QString key);
    static QCoro::Task<bool> remove(QString key); // true when no item of the key is left
    static QCoro::Task<QMap<QString, QString>> loadAll();
    // As loadAll(), but none when the Secret Service failed or did not answer. With lateAnswer
    // given, an answer that comes after the timeout goes there (on the calling thread) instead of
    // being dropped.
    static QCoro::Task<std::optional<QMap<QString, QString>>> readAll(
        std::function<void(QMap<QString, QString>)> lateAnswer = {});

    // "zoq.env": the app's identifier followed by ".env".
    static QString service();
    // Tests run in parallel against one keyring; each process gets its own service.
    static void setServiceForTesting(const QString &service);
    // Stores raw bytes, for tests of values that are not UTF-8.
    static QCoro::Task<bool> setBytesForTesting(QByteArray value, QString key);
    static void setTimeoutForTesting(int ms);
    // How many writes (sets and deletes) have been asked of the Secret Service in this process.
    static int writeCountForTesting();
};
