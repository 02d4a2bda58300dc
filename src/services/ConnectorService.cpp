// Placeholder until the connector store lands.
#include "services/ConnectorService.h"

ConnectorService::ConnectorService(QObject *parent) : QObject(parent) {}

ConnectorService &ConnectorService::shared()
{
    static ConnectorService *instance = new ConnectorService;
    return *instance;
}

void ConnectorService::setError(const QString &error)
{
    m_error = error;
    Q_EMIT errorChanged();
}

QCoro::Task<> ConnectorService::loadConnectors()
{
    co_return;
}

void ConnectorService::startMatonPolling() {}

void ConnectorService::setActiveMatonAppsForTesting(const QSet<QString> &apps)
{
    m_activeMatonApps = apps;
    Q_EMIT activeMatonAppsChanged();
}
