/*
 * Converts the connector list between JSON text and LocalConnector values. load reads the file
 * named by filePath and gives its bytes to decode, which returns either a complete store or
 * nothing; encode builds an object with the same four keys per entry that decode demands. No
 * result is cached, so each load reads the disk again, and writing the encoded bytes is left to
 * the caller.
 */
#include "services/ConnectorStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace openclaw {

std::optional<ConnectorStore> ConnectorStore::decode(const QByteArray &json, QString *why)
{
    // Fills why only when the caller passed a pointer; the empty result it returns ends decode at
    // the first problem.
    auto fail = [why](const QString &reason) -> std::optional<ConnectorStore> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        return fail(QStringLiteral("not JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset));
    if (!doc.isObject())
        return fail(QStringLiteral("the top level is not an object"));
    const QJsonValue list = doc.object().value(QStringLiteral("connectors"));
    if (!list.isArray())
        return fail(QStringLiteral("\"connectors\" is not an array"));
    ConnectorStore store;
    const QJsonArray entries = list.toArray();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // Messages count from 1, so index 0 reads as "entry 1: ".
        const QString entry = QStringLiteral("entry %1: ").arg(i + 1);
        if (!entries.at(i).isObject())
            return fail(entry + QStringLiteral("not an object"));
        const QJsonObject o = entries.at(i).toObject();
        const QJsonValue type = o.value(QStringLiteral("connectorType"));
        const QJsonValue name = o.value(QStringLiteral("displayName"));
        const QJsonValue config = o.value(QStringLiteral("config"));
        const QJsonValue active = o.value(QStringLiteral("isActive"));
        // The types are checked before any conversion, because toString, toObject and toBool turn
        // a wrong type into an empty or false value without reporting it. An absent key reads as
        // undefined and fails the same test.
        for (const auto &[key, ok] : {std::pair{"connectorType", type.isString()}, std::pair{"displayName", name.isString()},
                                      std::pair{"config", config.isObject()}, std::pair{"isActive", active.isBool()}}) {
            if (!ok)
                return fail(entry + QStringLiteral("\"%1\" is missing or has the wrong type").arg(QLatin1String(key)));
        }
        LocalConnector c;
        c.connectorType = type.toString();
        c.displayName = name.toString();
        c.isActive = active.toBool();
        const QJsonObject cfg = config.toObject();
        for (auto it = cfg.begin(); it != cfg.end(); ++it) {
            // A number such as 5 is refused here rather than turned into the text "5".
            if (!it.value().isString())
                return fail(entry + QStringLiteral("config value \"%1\" is not text").arg(it.key()));
            c.config.insert(it.key(), it.value().toString());
        }
        store.connectors.append(c);
    }
    return store;
}

QString ConnectorStore::filePath()
{
    return QDir::homePath() + QStringLiteral("/.zoq/connectors.json");
}

ConnectorStore ConnectorStore::load()
{
    QFile file(filePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // decode gets no why here, so the reason for a bad file is dropped; a caller that needs it has
    // to call decode itself.
    return decode(file.readAll()).value_or(ConnectorStore{});
}

QByteArray ConnectorStore::encode() const
{
    QJsonArray list;
    for (const LocalConnector &c : connectors) {
        QJsonObject cfg;
        for (auto it = c.config.cbegin(); it != c.config.cend(); ++it)
            cfg.insert(it.key(), it.value());
        // Inactive entries are written too, with their flag, so saving does not lose them.
        list.append(QJsonObject{{QStringLiteral("connectorType"), c.connectorType},
                                {QStringLiteral("displayName"), c.displayName},
                                {QStringLiteral("config"), cfg},
                                {QStringLiteral("isActive"), c.isActive}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("connectors"), list}}).toJson();
}

} // namespace openclaw
