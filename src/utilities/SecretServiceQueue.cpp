/*
 * Runs blocking libsecret calls on one detached thread and turns their C results into Qt values.
 * post() queues a job with its cancellable; the thread runs each job to its end before taking the
 * next, so a stuck call holds back those queued behind it. lookup(), store(), clear() and search()
 * are meant to be called inside such jobs: each wraps the caller's attributes in a temporary hash
 * table, makes one synchronous call and frees what libsecret handed back. The cancellable is the
 * one thing both threads touch while a job is blocked.
 */
#include "utilities/SecretServiceQueue.h"

#include <libsecret/secret.h>

#include <gio/gio.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace secretservice {

namespace {
struct Job
{
    // The cancellable below is borrowed: the queue takes no reference, so it must stay alive until
    // run is done with it. call() releases it in the answer that the job posts back.
    std::function<void(GCancellable *)> run;
    GCancellable *cancellable;
};

class Worker
{
public:
    Worker()
    {
        // Started in the constructor's body, when the mutex, condition and queue already exist,
        // because loop() uses them at once.
        std::thread([this] { loop(); }).detach();
    }

    void post(Job job)
    {
        {
            std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

private:
    void loop()
    {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_mutex);
                // The condition is tested before sleeping and after each wake-up, so a job posted
                // before the wait began is not missed and a spurious wake-up does no harm.
                m_wake.wait(lock, [this] { return !m_jobs.empty(); });
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            // Runs with the mutex released; otherwise post() would block the asking thread for as
            // long as the service takes to answer.
            job.run(job.cancellable);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
};

Worker &worker()
{
    // Never destroyed: a call stuck in the Secret Service must not hold up the process's exit.
    static Worker *w = new Worker;
    return *w;
}
} // namespace

struct Schema::Native
{
    SecretSchema schema{};
    // These copies own the texts, so the pointers in schema hold for as long as this object lives,
    // whatever becomes of the constructor's arguments.
    QList<QByteArray> names; // the texts schema points at
};

Schema::Schema(const char *name, Name match, std::initializer_list<const char *> attributes)
    : m_native(std::make_unique<Native>())
{
    m_native->names.append(QByteArray(name));
    for (const char *attribute : attributes)
        m_native->names.append(QByteArray(attribute));
    SecretSchema &s = m_native->schema;
    s.name = m_native->names.first().constData();
    s.flags = match == Name::matched ? SECRET_SCHEMA_NONE : SECRET_SCHEMA_DONT_MATCH_NAME;
    // Entry 0 is the schema's name, so attributes start at 1 and go one slot lower: entries 1 and
    // 2 fill slots 0 and 1. The zeroed slot after the last one ends the list for libsecret, whose
    // array has a fixed size.
    for (qsizetype i = 1; i < m_native->names.size(); ++i)
        s.attributes[i - 1] = {m_native->names.at(i).constData(), SECRET_SCHEMA_ATTRIBUTE_STRING};
}

// Defined here because unique_ptr can delete Native only where the type is complete.
Schema::~Schema() = default;

namespace {
struct GErrorDeleter
{
    void operator()(GError *e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// A table that borrows the texts of the attributes, which outlive it.
struct Table
{
    explicit Table(const Attributes &attributes) : table(g_hash_table_new(g_str_hash, g_str_equal))
    {
        // The table has no free functions, so dropping it leaves the texts alone. If a name occurs
        // twice, the later value wins.
        for (const auto &[name, value] : attributes)
            g_hash_table_insert(table, const_cast<char *>(name.constData()), const_cast<char *>(value.constData()));
    }
    ~Table() { g_hash_table_unref(table); }
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;
    GHashTable *table;
};

const SecretSchema *native(const Schema &schema)
{
    return &schema.native().schema;
}
} // namespace

std::optional<QByteArray> lookup(const Schema &schema, const Attributes &attributes, GCancellable *cancellable)
{
    Table table(attributes);
    GError *raw = nullptr;
    SecretValue *value = secret_password_lookupv_binary_sync(native(schema), table.table, cancellable, &raw);
    ErrorPtr error(raw);
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar *data = secret_value_get(value, &length);
    // Copied by length, so zero bytes inside the value survive, and before the unref, because data
    // belongs to the SecretValue.
    QByteArray bytes(data, static_cast<qsizetype>(length));
    secret_value_unref(value);
    return bytes;
}

Stored store(const Schema &schema, const Attributes &attributes, const QByteArray &label, const QByteArray &value,
             const char *contentType, GCancellable *cancellable)
{
    Table table(attributes);
    SecretValue *secret = secret_value_new(value.constData(), value.size(), contentType);
    GError *raw = nullptr;
    const gboolean ok = secret_password_storev_binary_sync(native(schema), table.table, SECRET_COLLECTION_DEFAULT,
                                                           label.constData(), secret, cancellable, &raw);
    ErrorPtr error(raw);
    secret_value_unref(secret);
    // The code is 0 on success, libsecret's own on failure, and -1 if it failed without giving an
    // error.
    return Stored{bool(ok), ok ? 0 : (error ? error->code : -1)};
}

std::optional<QString> clear(const Schema &schema, const Attributes &attributes, GCancellable *cancellable)
{
    Table table(attributes);
    GError *raw = nullptr;
    // The returned boolean is ignored: it is also false when nothing matched, which counts as
    // success here. Only an error means failure.
    secret_password_clearv_sync(native(schema), table.table, cancellable, &raw);
    ErrorPtr error(raw);
    if (!error)
        return std::nullopt;
    return QString::fromUtf8(error->message ? error->message : "unknown error");
}

std::optional<QList<QHash<QByteArray, QByteArray>>> search(const Schema &schema, const Attributes &attributes,
                                                           GCancellable *cancellable)
{
    Table table(attributes);
    GError *raw = nullptr;
    GList *items = secret_password_searchv_sync(native(schema), table.table, SECRET_SEARCH_ALL, cancellable, &raw);
    ErrorPtr error(raw);
    // A null list is also what a search without matches returns, so the error decides: failure
    // gives none, no match gives an empty list.
    if (error)
        return std::nullopt;
    QList<QHash<QByteArray, QByteArray>> result;
    for (GList *it = items; it; it = it->next) {
        GHashTable *itemAttributes = secret_retrievable_get_attributes(static_cast<SecretRetrievable *>(it->data));
        QHash<QByteArray, QByteArray> found;
        if (itemAttributes) {
            GHashTableIter iter;
            gpointer key = nullptr, value = nullptr;
            g_hash_table_iter_init(&iter, itemAttributes);
            while (g_hash_table_iter_next(&iter, &key, &value))
                found.insert(QByteArray(static_cast<const char *>(key)), QByteArray(static_cast<const char *>(value)));
            g_hash_table_unref(itemAttributes);
        }
        // An item without attributes still adds an empty hash, so the result has one entry per
        // item found.
        result.append(found);
    }
    g_list_free_full(items, g_object_unref);
    return result;
}

QString noAnswer(int timeoutMs)
{
    return QStringLiteral("no answer from the Secret Service within %1 ms").arg(timeoutMs);
}

void post(std::function<void(GCancellable *)> job, GCancellable *cancellable)
{
    worker().post(Job{std::move(job), cancellable});
}

GCancellable *newCancellable()
{
    return g_cancellable_new();
}

bool isCancelled(GCancellable *cancellable)
{
    return g_cancellable_is_cancelled(cancellable);
}

// Makes a libsecret call blocked on this cancellable return early with an error; a job still in
// the queue is skipped by the check in call().
void cancel(GCancellable *cancellable)
{
    g_cancellable_cancel(cancellable);
}

void release(GCancellable *cancellable)
{
    g_object_unref(cancellable);
}

} // namespace secretservice
