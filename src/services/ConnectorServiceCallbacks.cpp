// Placeholder until the OAuth completion links land.
#include "services/ConnectorService.h"

QCoro::Task<> ConnectorService::handleOpenRouterCallback(const QString &)
{
    co_return;
}

QCoro::Task<> ConnectorService::handleOAuthCallback(const QString &)
{
    co_return;
}
