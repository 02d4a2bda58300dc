/*
 * Keeps one session per backend address in a process-wide map, with the Secret Service behind it.
 * save and remove change the map first and then hand a job to the service; load asks the service
 * only when the map has no entry. The jobs run on another thread and work on captured copies. No
 * job touches the map, which has no lock, so the methods must all be called from one thread.
 */
#include "platform/SecretSessionStore.h"

#include "utilities/Log.h"
#include "utilities/SecretServiceQueue.h"

#include <QHash>

namespace {
QString &serviceName()
{
    static QString name = QStringLiteral("zoq.session");
    return name;
}

int &timeoutMs()
{
    static int ms = SecretSessionStore::kTimeoutMs;
    return ms;
}

// An entry without a value records that the session was removed during this run.
QHash<QString, std::optional<QByteArray>> &memory()
{
    // A missing key means that load must ask the service. A key that is present settles the
    // matter, even when it holds no value.
    static QHash<QString, std::optional<QByteArray>> m;
    return m;
}

const secretservice::Schema &schema()
{
    // Never destroyed: a job on the Secret Service thread may still use it while the process exits.
    static const auto *s = new secretservice::Schema("zoq.session", secretservice::Schema::Name::matched, {"service", "backend"});
    return *s;
}

secretservice::Attributes attributes(const QByteArray &service, const QByteArray &backend)
{
    return {{QByteArrayLiteral("service"), service}, {QByteArrayLiteral("backend"), backend}};
}

void logNoAnswer(const char *what)
{
    elog(QStringLiteral("Session store %1 failed: ").arg(QLatin1String(what)) + secretservice::noAnswer(timeoutMs()));
}
} // namespace

QString SecretSessionStore::service()
{
    return serviceName();
}

void SecretSessionStore::setServiceForTesting(const QString &service)
{
    serviceName() = service;
}

void SecretSessionStore::forgetMemoryForTesting()
{
    memory().clear();
}

void SecretSessionStore::setTimeoutForTesting(int ms)
{
    timeoutMs() = ms;
}

QCoro::Task<std::optional<QByteArray>> SecretSessionStore::load(QString backend)
{
    if (const auto it = memory().constFind(backend); it != memory().constEnd())
        co_return std::optional<QByteArray>(*it);
    // Read before the wait, so a later change of the service name does not affect a job already
    // handed over.
    const QByteArray service = serviceName().toUtf8();
    const QByteArray address = backend.toUtf8();
    std::function<std::optional<QByteArray>(GCancellable *)> job = [service, address](GCancellable *c) {
        return secretservice::lookup(schema(), attributes(service, address), c);
    };
    auto pending = secretservice::call<std::optional<QByteArray>>(std::move(job), timeoutMs());
    const auto answer = co_await pending;
    if (!answer)
        logNoAnswer("load");
    // A save or a removal made while the lookup ran is newer than what it found.
    if (const auto it = memory().constFind(backend); it != memory().constEnd())
        co_return std::optional<QByteArray>(*it);
    // The outer optional is empty when the service did not answer in time, the inner one when it
    // has no item. Neither is remembered, so the next load asks again.
    if (!answer || !*answer)
        co_return std::nullopt;
    memory().insert(backend, **answer);
    co_return std::optional<QByteArray>(**answer);
}

QCoro::Task<bool> SecretSessionStore::save(QString backend, QByteArray session)
{
    // Done before the first wait, so a load that is still waiting for the service finds this
    // session when it resumes.
    memory().insert(backend, session);
    const QByteArray service = serviceName().toUtf8();
    const QByteArray address = backend.toUtf8();
    std::function<bool(GCancellable *)> job = [service, address, session](GCancellable *c) {
        const auto stored = secretservice::store(schema(), attributes(service, address), QByteArrayLiteral("ZOQ account session"),
                                                 session, "application/json", c);
        // An older item must not outlive a newer session that could not be stored.
        if (!stored.ok)
            secretservice::clear(schema(), attributes(service, address), c);
        return stored.ok;
    };
    auto pending = secretservice::call<bool>(std::move(job), timeoutMs());
    const auto stored = co_await pending;
    if (!stored)
        logNoAnswer("save");
    // No answer counts as not stored. The map keeps the session either way, so load returns it for
    // the rest of the run.
    co_return stored.value_or(false);
}

QCoro::Task<> SecretSessionStore::remove(QString backend)
{
    // The key stays, without a value, instead of being erased. Otherwise a load made before the
    // job has run could bring the old session back from the service.
    memory().insert(backend, std::nullopt);
    const QByteArray service = serviceName().toUtf8();
    const QByteArray address = backend.toUtf8();
    std::function<bool(GCancellable *)> job = [service, address](GCancellable *c) {
        secretservice::clear(schema(), attributes(service, address), c);
        // Says only that the job ran, which sets it apart from the empty result of a timeout.
        return true;
    };
    auto pending = secretservice::call<bool>(std::move(job), timeoutMs());
    const auto done = co_await pending;
    if (!done)
        logNoAnswer("remove");
}
