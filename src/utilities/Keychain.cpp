#include "utilities/Keychain.h"

#include "utilities/Log.h"
#include "utilities/Text.h"

#include <libsecret/secret.h>

#include <QByteArray>

#include <memory>

namespace {
QString &serviceName()
{
    static QString name = QStringLiteral("zoq.env");
    return name;
}

// Items are matched by the "service" and "account" attributes; the schema name is not
// matched so that a test service and the real one never see each other's items.
const SecretSchema *schema()
{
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

GHashTable *attributes(const QByteArray &service, const QByteArray *account)
{
    GHashTable *attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char *>("service"), const_cast<char *>(service.constData()));
    if (account)
        g_hash_table_insert(attrs, const_cast<char *>("account"), const_cast<char *>(account->constData()));
    return attrs;
}

bool store(const QByteArray &bytes, const char *contentType, const QString &key, int *code)
{
    const QByteArray service = serviceName().toUtf8();
    const QByteArray account = key.toUtf8();
    const QByteArray label = service + ": " + account;
    GHashTable *attrs = attributes(service, &account);
    SecretValue *value = secret_value_new(bytes.constData(), bytes.size(), contentType);
    GError *raw = nullptr;
    const gboolean ok = secret_password_storev_binary_sync(schema(), attrs, SECRET_COLLECTION_DEFAULT,
                                                           label.constData(), value, nullptr, &raw);
    ErrorPtr error(raw);
    secret_value_unref(value);
    g_hash_table_unref(attrs);
    if (!ok && code)
        *code = error ? error->code : -1;
    return ok;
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

std::optional<QString> Keychain::get(const QString &key)
{
    const QByteArray service = serviceName().toUtf8();
    const QByteArray account = key.toUtf8();
    GHashTable *attrs = attributes(service, &account);
    GError *raw = nullptr;
    SecretValue *value = secret_password_lookupv_binary_sync(schema(), attrs, nullptr, &raw);
    ErrorPtr error(raw);
    g_hash_table_unref(attrs);
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar *data = secret_value_get(value, &length);
    const QByteArray bytes(data, static_cast<qsizetype>(length));
    secret_value_unref(value);
    return text::decodeUtf8Strict(bytes);
}

bool Keychain::set(const QString &value, const QString &key)
{
    const QByteArray bytes = value.toUtf8();
    // A QString with unpaired surrogates cannot be encoded faithfully.
    if (!text::decodeUtf8Strict(bytes) || QString::fromUtf8(bytes) != value)
        return false;
    remove(key);
    int code = 0;
    if (!store(bytes, "text/plain", key, &code)) {
        elog(QStringLiteral("Keychain set failed for ") + key + QStringLiteral(": ") + QString::number(code));
        return false;
    }
    return true;
}

bool Keychain::setBytesForTesting(const QByteArray &value, const QString &key)
{
    remove(key);
    return store(value, "application/octet-stream", key, nullptr);
}

bool Keychain::remove(const QString &key)
{
    const QByteArray service = serviceName().toUtf8();
    const QByteArray account = key.toUtf8();
    GHashTable *attrs = attributes(service, &account);
    GError *raw = nullptr;
    secret_password_clearv_sync(schema(), attrs, nullptr, &raw);
    ErrorPtr error(raw);
    g_hash_table_unref(attrs);
    // Nothing to delete is success; only a failed call is not.
    return !error;
}

QMap<QString, QString> Keychain::loadAll()
{
    QMap<QString, QString> result;
    const QByteArray service = serviceName().toUtf8();
    GHashTable *attrs = attributes(service, nullptr);
    GError *raw = nullptr;
    GList *items = secret_password_searchv_sync(schema(), attrs, SECRET_SEARCH_ALL, nullptr, &raw);
    ErrorPtr error(raw);
    g_hash_table_unref(attrs);
    for (GList *it = items; it; it = it->next) {
        auto *retrievable = static_cast<SecretRetrievable *>(it->data);
        GHashTable *itemAttrs = secret_retrievable_get_attributes(retrievable);
        const char *account = itemAttrs ? static_cast<const char *>(g_hash_table_lookup(itemAttrs, "account")) : nullptr;
        if (account) {
            const QString key = QString::fromUtf8(account);
            if (auto value = get(key))
                result.insert(key, *value);
        }
        if (itemAttrs)
            g_hash_table_unref(itemAttrs);
    }
    g_list_free_full(items, g_object_unref);
    return result;
}
