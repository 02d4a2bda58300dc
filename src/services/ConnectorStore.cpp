#include "services/ConnectorStore.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace openclaw {

std::optional<ConnectorStore> ConnectorStore::decode(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonValue list = doc.object().value(QStringLiteral("connectors"));
    if (!list.isArray())
        return std::nullopt;
    ConnectorStore store;
    for (const QJsonValue &v : list.toArray()) {
        if (!v.isObject())
            return std::nullopt;
        const QJsonObject o = v.toObject();
        const QJsonValue type = o.value(QStringLiteral("connectorType"));
        const QJsonValue name = o.value(QStringLiteral("displayName"));
        const QJsonValue config = o.value(QStringLiteral("config"));
        const QJsonValue active = o.value(QStringLiteral("isActive"));
        if (!type.isString() || !name.isString() || !config.isObject() || !active.isBool())
            return std::nullopt;
        LocalConnector c;
        c.connectorType = type.toString();
        c.displayName = name.toString();
        c.isActive = active.toBool();
        const QJsonObject cfg = config.toObject();
        for (auto it = cfg.begin(); it != cfg.end(); ++it) {
            if (!it.value().isString())
                return std::nullopt;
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
    return decode(file.readAll()).value_or(ConnectorStore{});
}

QByteArray ConnectorStore::encode() const
{
    QJsonArray list;
    for (const LocalConnector &c : connectors) {
        QJsonObject cfg;
        for (auto it = c.config.cbegin(); it != c.config.cend(); ++it)
            cfg.insert(it.key(), it.value());
        list.append(QJsonObject{{QStringLiteral("connectorType"), c.connectorType},
                                {QStringLiteral("displayName"), c.displayName},
                                {QStringLiteral("config"), cfg},
                                {QStringLiteral("isActive"), c.isActive}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("connectors"), list}}).toJson();
}

} // namespace openclaw
