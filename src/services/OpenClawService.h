#pragma once

#include "services/ConnectorStore.h"

#include <QCoroTask>

#include <QObject>
#include <QString>

// Supervises the outside agent gateway: finds Node.js and the gateway script, writes the
// gateway's configuration, starts it on loopback with the run's token and stops its tree.
class OpenClawService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged)
    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)

public:
    using LocalConnector = openclaw::LocalConnector;
    using ConnectorStore = openclaw::ConnectorStore;

    static OpenClawService &shared();

    bool isRunning() const { return m_isRunning; }
    QString statusMessage() const { return m_statusMessage; }
    int port() const { return m_port; }
    QString token() const { return m_token; }
    // "http://127.0.0.1:" and the port.
    QString baseURL() const;
    // ~/.zoq/openclaw-data, from the current home folder.
    static QString dataDir();

    // Lets tests of other services stand in for a running or stopped gateway.
    void setStateForTesting(bool running, int port, const QString &token);

    QCoro::Task<> start();
    void stop();
    QCoro::Task<> restart();
    void generateConfig();

Q_SIGNALS:
    void isRunningChanged();
    void statusMessageChanged();

protected:
    explicit OpenClawService(QObject *parent = nullptr);

    bool m_isRunning = false;
    QString m_statusMessage = QStringLiteral("Not started");
    int m_port = 18790;
    QString m_token;
};
