/*
 * Stores, reads and removes text values by key in the Secret Service without blocking the caller.
 * Each coroutine copies the service name and key into a job of blocking calls, hands it to the
 * Secret Service thread with a time limit, and awaits the answer. That answer has two layers: an
 * empty outer optional means none came in time, while the inner value is the job's own result. The
 * service name, time limit and write count are process-wide statics that tests can read or change.
 */
#include "utilities/Keychain.h"

#include "utilities/Log.h"
#include "utilities/SecretServiceQueue.h"
#include "utilities/Text.h"

#include <memory>

namespace {
// Returns a reference so that the test setter can assign through it. The coroutines read it when
// they begin, so a later change does not affect a job already built.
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

// Counts attempts by set() and remove(), whether or not they succeed; setBytesForTesting() is not
// counted.
int &writeCount()
{
    static int count = 0;
    return count;
}

// Items are matched by the "service" and "account" attributes; the schema name is not
// matched so that a test service and the real one never see each other's items.
const secretservice::Schema &schema()
{
    // Never destroyed: a job on the Secret Service thread may still use it while the process exits.
    static const auto *s = new secretservice::Schema("zoq.env", secretservice::Schema::Name::notMatched, {"service", "account"});
    return *s;
}

// Without an account the attributes match every item of the service, which is how readAllNow()
// lists them. With one they name a single key.
secretservice::Attributes attributes(const QByteArray &service, const QByteArray *account)
{
    secretservice::Attributes attrs{{QByteArrayLiteral("service"), service}};
    if (account)
        attrs.append({QByteArrayLiteral("account"), *account});
    return attrs;
}

QString waited()
{
    return secretservice::noAnswer(timeoutMs());
}

// What follows runs on the Secret Service thread: blocking calls, each cancellable.

using secretservice::Stored;

// The old item goes first, so a failed add leaves no item for the key.
Stored replaceNow(const QByteArray &service, const QByteArray &account, const QByteArray &bytes,
                  const char *contentType, GCancellable *cancellable)
{
    secretservice::clear(schema(), attributes(service, &account), cancellable);
    // The third argument is the item's label, service and key joined: "zoq.env: token" for the key
    // "token". Only the outcome of this store is returned.
    return secretservice::store(schema(), attributes(service, &account), service + ": " + account, bytes, contentType,
                                cancellable);
}

// The sense is inverted: none means success, and a string is the error message that remove() logs.
std::optional<QString> clearNow(const QByteArray &service, const QByteArray &account, GCancellable *cancellable)
{
    return secretservice::clear(schema(), attributes(service, &account), cancellable);
}

std::optional<QString> lookupNow(const QByteArray &service, const QByteArray &account, GCancellable *cancellable)
{
    const auto bytes = secretservice::lookup(schema(), attributes(service, &account), cancellable);
    if (!bytes)
        return std::nullopt;
    // Bytes that are not valid UTF-8 yield none, just like a missing item, so callers never see a
    // damaged string.
    return text::decodeUtf8Strict(*bytes);
}

std::optional<QMap<QString, QString>> readAllNow(const QByteArray &service, GCancellable *cancellable)
{
    const auto items = secretservice::search(schema(), attributes(service, nullptr), cancellable);
    // A failed search gives none, which readAll() passes on, so it stays distinct from an empty
    // map for a service without items.
    if (!items)
        return std::nullopt;
    QMap<QString, QString> result;
    for (const QHash<QByteArray, QByteArray> &item : *items) {
        const auto account = item.constFind(QByteArrayLiteral("account"));
        if (account == item.cend())
            continue;
        // One further query per item, as a get would make.
        if (auto value = lookupNow(service, *account, cancellable))
            result.insert(QString::fromUtf8(*account), *value);
    }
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

// None may mean no such item, undecodable bytes or no answer in time. Only the last is logged
// here.
QCoro::Task<std::optional<QString>> Keychain::get(QString key)
{
    const QByteArray service = serviceName().toUtf8();
    const QByteArray account = key.toUtf8();
    std::function<std::optional<QString>(GCancellable *)> job = [service, account](GCancellable *c) { return lookupNow(service, account, c); };
    auto pending = secretservice::call<std::optional<QString>>(std::move(job), timeoutMs());
    auto answer = co_await pending;
    if (!answer) {
        elog(QStringLiteral("Keychain get failed for ") + key + QStringLiteral(": ") + waited());
        co_return std::nullopt;
    }
    co_return *answer;
}

QCoro::Task<bool> Keychain::set(QString value, QString key)
{
    const QByteArray bytes = value.toUtf8();
    // A QString with unpaired surrogates cannot be encoded faithfully.
    if (!text::decodeUtf8Strict(bytes) || QString::fromUtf8(bytes) != value)
        co_return false;
    ++writeCount();
    const QByteArray service = serviceName().toUtf8();
    const QByteArray account = key.toUtf8();
    std::function<Stored(GCancellable *)> job = [service, account, bytes](GCancellable *c) { return replaceNow(service, account, bytes, "text/plain", c); };
    auto pending = secretservice::call<Stored>(std::move(job), timeoutMs());
    const auto stored = co_await pending;
    if (!stored || !stored->ok) {
        // An empty outer optional means the time ran out; otherwise the store itself failed and
        // its code is logged.
        const QString why = stored ? QString::number(stored->code) : waited();
        elog(QStringLiteral("Keychain set failed for ") + key + QStringLiteral(": ") + why);
        co_return false;
    }
    co_return true;
}

// Skips the UTF-8 check of set(), so tests can plant bytes that get() must turn into none.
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
    const auto answer = co_await pending;
    if (!answer) {
        elog(QStringLiteral("Keychain delete failed for ") + key + QStringLiteral(": ") + waited());
        co_return false;
    }
    // The inner optional holds an error message, so here a value means failure. That is why the
    // message takes two dereferences.
    if (*answer) {
        elog(QStringLiteral("Keychain delete failed for ") + key + QStringLiteral(": ") + **answer);
        co_return false;
    }
    co_return true;
}

// None means that the search failed or no answer came in time, and an empty map that there are no
// items. Callers that would overwrite or drop data on an empty result need that difference.
QCoro::Task<std::optional<QMap<QString, QString>>> Keychain::readAll(std::function<void(QMap<QString, QString>)> lateAnswer)
{
    using Items = std::optional<QMap<QString, QString>>;
    const QByteArray service = serviceName().toUtf8();
    std::function<Items(GCancellable *)> job = [service](GCancellable *c) { return readAllNow(service, c); };
    std::function<void(Items)> late;
    // Without a callback, late stays empty; wrapping an empty function would throw when the
    // wrapper called it.
    if (lateAnswer) {
        late = [lateAnswer = std::move(lateAnswer)](Items items) {
            // A late failure changes nothing.
            if (items)
                lateAnswer(std::move(*items));
        };
    }
    auto pending = secretservice::call<Items>(std::move(job), timeoutMs(), std::move(late));
    auto answer = co_await pending;
    if (!answer) {
        elog(QStringLiteral("Keychain loadAll failed: ") + waited());
        co_return std::nullopt;
    }
    co_return *answer;
}

QCoro::Task<QMap<QString, QString>> Keychain::loadAll()
{
    auto all = co_await readAll();
    // Turns a failure into an empty map. A caller that must tell the two apart uses readAll().
    co_return all.value_or(QMap<QString, QString>());
}
