/*
 * Keeps each backend's session bytes twice: in a process-wide hash and as a Secret Service item
 * found by service name and backend address. load() answers from the hash when it can and fills it
 * from a lookup otherwise; save() and remove() change the hash first and then queue the matching
 * job. The jobs run on another thread and carry their own copies of names and bytes, while the
 * hash, the service name and the timeout have no lock and are touched only outside the jobs.
 */
#include "platform/SecretSessionStore.h"

#include "utilities/Log.h"
#include "utilities/SecretServiceQueue.h"

#include <libsecret/secret.h>

#include <QHash>

#include <memory>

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
    // Keyed by backend alone, so changing the service name does not hide entries already here.
    static QHash<QString, std::optional<QByteArray>> m;
    return m;
}

const SecretSchema *schema()
{
    // With SECRET_SCHEMA_NONE libsecret matches the schema name as well as the attributes, so a
    // new name here would no longer find items stored earlier. The attribute names must be the
    // ones Attributes fills in.
    static const SecretSchema s = {
        "zoq.session",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"backend", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

struct GErrorDeleter {
    void operator()(GError *e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// The attribute table libsecret takes. The GHashTable holds bare pointers, so the two byte arrays
// must live as long as the table; a copy would also unref the same table twice, hence no copying.
struct Attributes
{
    Attributes(QByteArray service, QByteArray backend) : service(std::move(service)), address(std::move(backend))
    {
        table = g_hash_table_new(g_str_hash, g_str_equal);
        // The this-> matters: the parameter of the same name has already been moved from.
        g_hash_table_insert(table, const_cast<char *>("service"), const_cast<char *>(this->service.constData()));
        g_hash_table_insert(table, const_cast<char *>("backend"), const_cast<char *>(address.constData()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes &) = delete;
    Attributes &operator=(const Attributes &) = delete;
    QByteArray service;
    QByteArray address;
    GHashTable *table = nullptr;
};

void logNoAnswer(const char *what)
{
    elog(QStringLiteral("Session store %1 failed: no answer from the Secret Service within %2 ms")
             .arg(QLatin1String(what))
             .arg(timeoutMs()));
}

// On the Secret Service thread.
void clearNow(const QByteArray &service, const QByteArray &backend, GCancellable *cancellable)
{
    Attributes attrs(service, backend);
    GError *raw = nullptr;
    secret_password_clearv_sync(schema(), attrs.table, cancellable, &raw);
    ErrorPtr error(raw);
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
    const QByteArray service = serviceName().toUtf8();
    const QByteArray address = backend.toUtf8();
    std::function<std::optional<QByteArray>(GCancellable *)> job = [service, address](GCancellable *c) -> std::optional<QByteArray> {
            Attributes attrs(service, address);
            GError *raw = nullptr;
            SecretValue *value = secret_password_lookupv_binary_sync(schema(), attrs.table, c, &raw);
            ErrorPtr error(raw);
            if (!value)
                return std::nullopt;
            gsize length = 0;
            const gchar *data = secret_value_get(value, &length);
            // The data belongs to the value, so it is copied by length before the unref.
            QByteArray bytes(data, static_cast<qsizetype>(length));
            secret_value_unref(value);
            return bytes;
        };
    auto pending = secretservice::call<std::optional<QByteArray>>(std::move(job), timeoutMs());
    // Two layers of optional: the outer is empty when no answer came in time, the inner when the
    // lookup gave no value. Only the first is logged.
    const auto answer = co_await pending;
    if (!answer)
        logNoAnswer("load");
    // A save or a removal made while the lookup ran is newer than what it found.
    if (const auto it = memory().constFind(backend); it != memory().constEnd())
        co_return std::optional<QByteArray>(*it);
    if (!answer || !*answer)
        co_return std::nullopt;
    memory().insert(backend, **answer);
    co_return std::optional<QByteArray>(**answer);
}

QCoro::Task<bool> SecretSessionStore::save(QString backend, QByteArray session)
{
    // Done before the first suspension, so a load still waiting for its lookup finds this value
    // when it resumes.
    memory().insert(backend, session);
    const QByteArray service = serviceName().toUtf8();
    const QByteArray address = backend.toUtf8();
    std::function<bool(GCancellable *)> job = [service, address, session](GCancellable *c) {
            Attributes attrs(service, address);
            const QByteArray label = QByteArrayLiteral("ZOQ account session");
            SecretValue *value = secret_value_new(session.constData(), session.size(), "application/json");
            GError *raw = nullptr;
            const gboolean ok = secret_password_storev_binary_sync(schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                                                   label.constData(), value, c, &raw);
            ErrorPtr error(raw);
            secret_value_unref(value);
            // An older item must not outlive a newer session that could not be stored.
            if (!ok)
                clearNow(service, address, c);
            return bool(ok);
        };
    auto pending = secretservice::call<bool>(std::move(job), timeoutMs());
    const auto stored = co_await pending;
    if (!stored)
        logNoAnswer("save");
    // A timeout and a failed store both give false; the copy in memory stays in either case.
    co_return stored.value_or(false);
}

QCoro::Task<> SecretSessionStore::remove(QString backend)
{
    // Inserted as an empty entry rather than erased: with no entry, load() would ask the Secret
    // Service again and could bring the session back.
    memory().insert(backend, std::nullopt);
    const QByteArray service = serviceName().toUtf8();
    const QByteArray address = backend.toUtf8();
    std::function<bool(GCancellable *)> job = [service, address](GCancellable *c) {
            clearNow(service, address, c);
            return true;
        };
    auto pending = secretservice::call<bool>(std::move(job), timeoutMs());
    const auto done = co_await pending;
    if (!done)
        logNoAnswer("remove");
}
