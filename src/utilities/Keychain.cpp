/*
 * Stores, reads and deletes text values in the Secret Service, each item found by its service and
 * account attributes. A public call encodes its arguments on the calling thread, packs them into a
 * job for one of the ...Now functions, hands it to secretservice::call and awaits the answer. The
 * awaited optional is empty only when the timeout passed; what the job itself found or failed at
 * lies inside it, so the two levels must be told apart. Service name, timeout and write count are
 * process-wide and are touched by the public methods, not by the jobs.
 */
#include "utilities/Keychain.h"

#include "utilities/Log.h"
#include "utilities/SecretServiceQueue.h"
#include "utilities/Text.h"

#include <libsecret/secret.h>

#include <memory>

namespace {
QString &serviceName()
{
    static QString name = QStringLiteral("zoq.env");
    return name;
}

int &timeoutMs()
{
    static int ms = Keychain::kTimeoutMs;
    return ms;
}

// Raised when a set or remove is asked for, before its outcome is known, so failed and timed out
// calls count as well. setBytesForTesting does not raise it.
int &writeCount()
{
    static int count = 0;
    return count;
}

// Items are matched by the "service" and "account" attributes; the schema name is not
// matched so that a test service and the real one never see each other's items.
const SecretSchema *schema()
{
    // The entry with a null name ends the attribute list.
    static const SecretSchema s = {
        "zoq.env",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

struct GErrorDeleter {
    void operator()(GError *e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// The table stores the bare pointers and has no free functions, so both arrays must outlive it,
// and the caller drops it with g_hash_table_unref. Without an account it matches every item of the
// service.
GHashTable *attributes(const QByteArray &service, const QByteArray *account)
{
    GHashTable *attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char *>("service"), const_cast<char *>(service.constData()));
    if (account)
        g_hash_table_insert(attrs, const_cast<char *>("account"), const_cast<char *>(account->constData()));
    return attrs;
}

QString waited()
{
    return QStringLiteral("no answer from the Secret Service within %1 ms").arg(timeoutMs());
}

// What follows runs on the Secret Service thread: blocking calls, each cancellable.

struct Stored
{
    bool ok = false;
    int code = 0;
};

// Nothing to delete is success; a failed call gives its error's text.
std::optional<QString> clearNow(const QByteArray &service, const QByteArray &account, GCancellable *cancellable)
{
    GHashTable *attrs = attributes(service, &account);
    GError *raw = nullptr;
    // The return value is false both when nothing matched and when the call failed, so only the
    // error tells the two apart.
    secret_password_clearv_sync(schema(), attrs, cancellable, &raw);
    ErrorPtr error(raw);
    g_hash_table_unref(attrs);
    if (!error)
        return std::nullopt;
    return QString::fromUtf8(error->message ? error->message : "unknown error");
}

Stored storeNow(const QByteArray &service, const QByteArray &account, const QByteArray &bytes,
                const char *contentType, GCancellable *cancellable)
{
    // The label is for people looking at the keyring, such as "zoq.env: SOME_KEY"; lookups go by
    // the attributes.
    const QByteArray label = service + ": " + account;
    GHashTable *attrs = attributes(service, &account);
    // The length is passed explicitly, so bytes after an embedded zero are stored too. The value
    // is reference counted and released below, whether or not the store succeeded.
    SecretValue *value = secret_value_new(bytes.constData(), bytes.size(), contentType);
    GError *raw = nullptr;
    const gboolean ok = secret_password_storev_binary_sync(schema(), attrs, SECRET_COLLECTION_DEFAULT,
                                                           label.constData(), value, cancellable, &raw);
    ErrorPtr error(raw);
    secret_value_unref(value);
    g_hash_table_unref(attrs);
    // The code is libsecret's error code, or -1 when the store failed without giving an error.
    return Stored{bool(ok), ok ? 0 : (error ? error->code : -1)};
}

// The old item goes first, so a failed add leaves no item for the key.
Stored replaceNow(const QByteArray &service, const QByteArray &account, const QByteArray &bytes,
                  const char *contentType, GCancellable *cancellable)
{
    // The outcome of the delete is not looked at; the store alone decides the result.
    clearNow(service, account, cancellable);
    return storeNow(service, account, bytes, contentType, cancellable);
}

// A missing item, a failed call and a value that is not valid UTF-8 all give none, so the caller
// cannot tell them apart.
std::optional<QString> lookupNow(const QByteArray &service, const QByteArray &account, GCancellable *cancellable)
{
    GHashTable *attrs = attributes(service, &account);
    GError *raw = nullptr;
    SecretValue *value = secret_password_lookupv_binary_sync(schema(), attrs, cancellable, &raw);
    ErrorPtr error(raw);
    g_hash_table_unref(attrs);
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar *data = secret_value_get(value, &length);
    // This copies the secret, which has to happen before the unref below, as data points into the
    // value.
    const QByteArray bytes(data, static_cast<qsizetype>(length));
    secret_value_unref(value);
    return text::decodeUtf8Strict(bytes);
}

std::optional<QMap<QString, QString>> readAllNow(const QByteArray &service, GCancellable *cancellable)
{
    GHashTable *attrs = attributes(service, nullptr);
    GError *raw = nullptr;
    // SECRET_SEARCH_ALL asks for every match; without it the search stops at one. A null list
    // without an error means that there are no items and gives an empty map rather than none.
    GList *items = secret_password_searchv_sync(schema(), attrs, SECRET_SEARCH_ALL, cancellable, &raw);
    ErrorPtr error(raw);
    g_hash_table_unref(attrs);
    if (error)
        return std::nullopt;
    QMap<QString, QString> result;
    for (GList *it = items; it; it = it->next) {
        auto *retrievable = static_cast<SecretRetrievable *>(it->data);
        GHashTable *itemAttrs = secret_retrievable_get_attributes(retrievable);
        // The string belongs to itemAttrs, so the table is released only after the last use of
        // account.
        const char *account = itemAttrs ? static_cast<const char *>(g_hash_table_lookup(itemAttrs, "account")) : nullptr;
        // One further query per item, as a get would make.
        if (account) {
            // An item whose value cannot be read or decoded is left out, and the others are still
            // returned.
            if (auto value = lookupNow(service, QByteArray(account), cancellable))
                result.insert(QString::fromUtf8(account), *value);
        }
        if (itemAttrs)
            g_hash_table_unref(itemAttrs);
    }
    // Drops the reference to each found item together with the list itself.
    g_list_free_full(items, g_object_unref);
    return result;
}
} // namespace

QString Keychain::service()
{
    return serviceName();
}

void Keychain::setServiceForTesting(const QString &service)
{
    serviceName() = service;
}

void Keychain::setTimeoutForTesting(int ms)
{
    timeoutMs() = ms;
}

int Keychain::writeCountForTesting()
{
    return writeCount();
}

QCoro::Task<std::optional<QString>> Keychain::get(QString key)
{
    // Service and key are fixed here, so a later setServiceForTesting does not redirect a job that
    // is still queued. The job captures copies, because after a timeout it can outlive this
    // coroutine.
    const QByteArray service = serviceName().toUtf8();
    const QByteArray account = key.toUtf8();
    std::function<std::optional<QString>(GCancellable *)> job = [service, account](GCancellable *c) { return lookupNow(service, account, c); };
    auto pending = secretservice::call<std::optional<QString>>(std::move(job), timeoutMs());
    auto answer = co_await pending;
    // Only a timeout is logged. An answered call that found nothing or failed passes on its inner
    // none silently.
    if (!answer) {
        elog(QStringLiteral("Keychain get failed for ") + key + QStringLiteral(": ") + waited());
        co_return std::nullopt;
    }
    co_return *answer;
}

// False does not mean that the old value is still there: replaceNow deletes before it stores, and
// a timeout can fall between the two steps.
QCoro::Task<bool> Keychain::set(QString value, QString key)
{
    const QByteArray bytes = value.toUtf8();
    // A QString with unpaired surrogates cannot be encoded faithfully.
    if (!text::decodeUtf8Strict(bytes) || QString::fromUtf8(bytes) != value)
        co_return false;
    // A value rejected above is not counted, as nothing is asked of the Secret Service for it.
    ++writeCount();
    const QByteArray service = serviceName().toUtf8();
    const QByteArray account = key.toUtf8();
    std::function<Stored(GCancellable *)> job = [service, account, bytes](GCancellable *c) { return replaceNow(service, account, bytes, "text/plain", c); };
    auto pending = secretservice::call<Stored>(std::move(job), timeoutMs());
    const auto stored = co_await pending;
    if (!stored || !stored->ok) {
        // The log gets the key and either the error code or the timeout text, but not the value.
        const QString why = stored ? QString::number(stored->code) : waited();
        elog(QStringLiteral("Keychain set failed for ") + key + QStringLiteral(": ") + why);
        co_return false;
    }
    co_return true;
}

// Skips the UTF-8 check of set, so that lookupNow can be given bytes it must refuse. Failures are
// not logged.
QCoro::Task<bool> Keychain::setBytesForTesting(QByteArray value, QString key)
{
    const QByteArray service = serviceName().toUtf8();
    const QByteArray account = key.toUtf8();
    std::function<Stored(GCancellable *)> job = [service, account, value](GCancellable *c) {
            return replaceNow(service, account, value, "application/octet-stream", c);
        };
    auto pending = secretservice::call<Stored>(std::move(job), timeoutMs());
    const auto stored = co_await pending;
    co_return stored && stored->ok;
}

QCoro::Task<bool> Keychain::remove(QString key)
{
    ++writeCount();
    const QByteArray service = serviceName().toUtf8();
    const QByteArray account = key.toUtf8();
    std::function<std::optional<QString>(GCancellable *)> job = [service, account](GCancellable *c) {
        return clearNow(service, account, c);
    };
    auto pending = secretservice::call<std::optional<QString>>(std::move(job), timeoutMs());
    // The inner optional reads the other way round here: it holds an error text when the delete
    // failed and is empty on success. An empty outer one still means that the time ran out.
    const auto answer = co_await pending;
    if (!answer) {
        elog(QStringLiteral("Keychain delete failed for ") + key + QStringLiteral(": ") + waited());
        co_return false;
    }
    if (*answer) {
        elog(QStringLiteral("Keychain delete failed for ") + key + QStringLiteral(": ") + **answer);
        co_return false;
    }
    co_return true;
}

// The search and the lookup of each item form a single job, so one timeout covers them all,
// however many items there are.
QCoro::Task<std::optional<QMap<QString, QString>>> Keychain::readAll()
{
    const QByteArray service = serviceName().toUtf8();
    std::function<std::optional<QMap<QString, QString>>(GCancellable *)> job = [service](GCancellable *c) { return readAllNow(service, c); };
    auto pending = secretservice::call<std::optional<QMap<QString, QString>>>(std::move(job), timeoutMs());
    auto answer = co_await pending;
    if (!answer) {
        elog(QStringLiteral("Keychain loadAll failed: ") + waited());
        co_return std::nullopt;
    }
    co_return *answer;
}

// An empty map can mean no items, a failure or a timeout; a caller that must know the difference
// uses readAll.
QCoro::Task<QMap<QString, QString>> Keychain::loadAll()
{
    auto all = co_await readAll();
    co_return all.value_or(QMap<QString, QString>());
}
