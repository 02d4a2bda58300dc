#pragma once

#include "services/ConnectorStore.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>

// The system messages that go before the conversation in every chat request. Each builder takes
// its inputs explicitly; buildAll() gathers the live ones.
namespace systemmessages {

// Message 1: the date and time, the workspace rules, greeting and tone, critical rules.
QString dateAndRules(const QDateTime &now, const QTimeZone &zone, const QString &dataDir);
// Message 2: how the agent schedules prompts through the task file.
QString schedulingGuide();
// Message 3, when the connector file has an active Maton key.
std::optional<QString> connectorHints(const openclaw::ConnectorStore &connectors, const QSet<QString> &matonApps,
                                      const QString &dataDir);
// Message 4, or empty when no playbook is listed.
QString playbookHint(const QString &dataDir);
// Message 5, when the connector file has an active iMessage connector.
std::optional<QString> imessageHint(const openclaw::ConnectorStore &connectors);

// The zone's abbreviation at that moment; its identifier when it has none ("+04" counts as none).
QString zoneLabel(const QTimeZone &zone, const QDateTime &at);

// Settings: the Maton API gateway's base URL and the page where the user connects services.
QString matonGatewayURL();
QString matonConnectURL();

// All present messages, in order, from the clock, the system time zone, the gateway's data
// folder, the connector file and the Maton apps of the connector service.
QStringList buildAll();

} // namespace systemmessages
