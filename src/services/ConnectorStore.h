#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace openclaw {

// The connector file as the gateway configuration and the system messages read it.
struct LocalConnector
{
    QString connectorType;
    QString displayName;
    QMap<QString, QString> config;
    bool isActive = false;
};

struct ConnectorStore
{
    QList<LocalConnector> connectors;

    // Every entry needs all four keys, text config values and a Boolean isActive; a single bad
    // entry fails the whole file (why says where). Other keys are ignored.
    static std::optional<ConnectorStore> decode(const QByteArray &json, QString *why = nullptr);
    // ~/.zoq/connectors.json; missing, unreadable or undecodable reads as no connectors.
    static ConnectorStore load();
    static QString filePath();
    QByteArray encode() const;
};

} // namespace openclaw
