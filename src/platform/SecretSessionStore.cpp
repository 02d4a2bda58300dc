#include "platform/SecretSessionStore.h"

#include <libsecret/secret.h>

#include <QHash>

#include <memory>

namespace {
QString &serviceName()
{
    static QString name = QStringLiteral("zoq.session");
    return name;
}

// An entry without a value records that the session was removed during this run.
QHash<QString, std::optional<QByteArray>> &memory()
{
    static QHash<QString, std::optional<QByteArray>> m;
    return m;
}

const SecretSchema *schema()
{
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

struct Attributes
{
    explicit Attributes(const QString &backend) : service(serviceName().toUtf8()), address(backend.toUtf8())
    {
        table = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(table, const_cast<char *>("service"), const_cast<char *>(service.constData()));
        g_hash_table_insert(table, const_cast<char *>("backend"), const_cast<char *>(address.constData()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    QByteArray service;
    QByteArray address;
    GHashTable *table = nullptr;
};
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

std::optional<QByteArray> SecretSessionStore::load(const QString &backend)
{
    const auto it = memory().constFind(backend);
    if (it != memory().constEnd())
        return *it;
    Attributes attrs(backend);
    GError *raw = nullptr;
    SecretValue *value = secret_password_lookupv_binary_sync(schema(), attrs.table, nullptr, &raw);
    ErrorPtr error(raw);
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar *data = secret_value_get(value, &length);
    QByteArray bytes(data, static_cast<qsizetype>(length));
    secret_value_unref(value);
    memory().insert(backend, bytes);
    return bytes;
}

bool SecretSessionStore::save(const QString &backend, const QByteArray &session)
{
    memory().insert(backend, session);
    Attributes attrs(backend);
    const QByteArray label = QByteArrayLiteral("ZOQ account session");
    SecretValue *value = secret_value_new(session.constData(), session.size(), "application/json");
    GError *raw = nullptr;
    const gboolean ok = secret_password_storev_binary_sync(schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                                           label.constData(), value, nullptr, &raw);
    ErrorPtr error(raw);
    secret_value_unref(value);
    // An older item must not outlive a newer session that could not be stored.
    if (!ok)
        remove(backend);
    memory().insert(backend, session);
    return ok;
}

void SecretSessionStore::remove(const QString &backend)
{
    memory().insert(backend, std::nullopt);
    Attributes attrs(backend);
    GError *raw = nullptr;
    secret_password_clearv_sync(schema(), attrs.table, nullptr, &raw);
    ErrorPtr error(raw);
}
