#pragma once

#include <QCoroTask>

#include <QByteArray>
#include <QString>

#include <optional>

// Where the backend session lives between runs: one Secret Service item per backend address,
// under a schema of its own (never the configuration's service, so it never becomes a setting).
// Every value is also kept in memory for the run, which is all there is when no Secret Service
// is reachable; nothing is ever written to a plain file. The Secret Service is asked on its own
// thread, in call order, for a limited time: the caller never blocks.
class SecretSessionStore
{
public:
    static QCoro::Task<std::optional<QByteArray>> load(QString backend);
    // The in-memory copy changes at once. False when only it could be kept.
    static QCoro::Task<bool> save(QString backend, QByteArray session);
    static QCoro::Task<> remove(QString backend);

    // "zoq.session".
    static QString service();
    // Tests run in parallel against one keyring; each process gets its own service.
    static void setServiceForTesting(const QString &service);
    // Forgets the in-memory copies, as a new run would.
    static void forgetMemoryForTesting();
    static void setTimeoutForTesting(int ms);

    static constexpr int kTimeoutMs = 5000;
};
