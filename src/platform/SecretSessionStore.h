#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Where the backend session lives between runs: one Secret Service item per backend address,
// under a schema of its own (never the configuration's service, so it never becomes a setting).
// Every value is also kept in memory for the run, which is all there is when no Secret Service
// is reachable; nothing is ever written to a plain file.
class SecretSessionStore
{
public:
    static std::optional<QByteArray> load(const QString &backend);
    // False when only the in-memory copy could be kept.
    static bool save(const QString &backend, const QByteArray &session);
    static void remove(const QString &backend);

    // "zoq.session".
    static QString service();
    // Tests run in parallel against one keyring; each process gets its own service.
    static void setServiceForTesting(const QString &service);
    // Forgets the in-memory copies, as a new run would.
    static void forgetMemoryForTesting();
};
