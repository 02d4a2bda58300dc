// Placeholder until the gateway supervisor lands: never starts anything.
#include "services/OpenClawService.h"

#include <QDir>

OpenClawService::OpenClawService(QObject *parent) : QObject(parent) {}

OpenClawService &OpenClawService::shared()
{
    static OpenClawService *instance = new OpenClawService;
    return *instance;
}

QString OpenClawService::baseURL() const
{
    return QStringLiteral("http://127.0.0.1:") + QString::number(m_port);
}

QString OpenClawService::dataDir()
{
    return QDir::homePath() + QStringLiteral("/.zoq/openclaw-data");
}

QCoro::Task<> OpenClawService::start()
{
    co_return;
}

void OpenClawService::stop() {}

QCoro::Task<> OpenClawService::restart()
{
    stop();
    co_await start();
}

void OpenClawService::generateConfig() {}

void OpenClawService::setStateForTesting(bool running, int port, const QString &token)
{
    m_port = port;
    m_token = token;
    if (m_isRunning != running) {
        m_isRunning = running;
        Q_EMIT isRunningChanged();
    }
}
