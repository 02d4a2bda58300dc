/*
 * Builds an app folder under the test's home, points the service at it and picks a loopback port,
 * so that a start launches the fake gateway from that folder. The gateway leaves a JSON file per
 * launch in the record folder, and runs() reads these back for the tests to count and inspect.
 * Tests set the FAKE_ variables after SetUp() and before start().
 */
#pragma once

#include "services/OpenClawService.h"
#include "support/GatewayTestSupport.h"

#include "config/Environment.h"

#include <QCoroTask>
#include <QFileInfo>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

// A home with an app folder laid out like the build tree: <app>/bin/zoq is the executable,
// <app>/openclaw/openclaw.mjs the gateway script (the tests' fake gateway unless replaced) and,
// when wanted, <app>/node/bin/node the set-up's Node.js.
class GatewayFixture : public testsupport::HomeTest
{
protected:
    void SetUp() override
    {
        // Comes first because the paths below are built from home.
        HomeTest::SetUp();
        testsupport::removeProviderKeys();
        // The environment belongs to the whole process, so a value set by an earlier test would
        // otherwise steer this one.
        for (const char *name : {"FAKE_LISTEN_MS", "FAKE_STATUS", "FAKE_EXIT_MS", "FAKE_EXIT_CODE", "FAKE_IGNORE_TERM", "FAKE_CHILD", "FAKE_TITLE"})
            qunsetenv(name);
        app = home->path() + QStringLiteral("/app");
        record = home->path() + QStringLiteral("/record");
        QDir().mkpath(app + QStringLiteral("/bin"));
        QDir().mkpath(app + QStringLiteral("/openclaw"));
        QFile::copy(QStringLiteral(ZOQ_SOURCE_DIR "/tests/gateway/fake-gateway.mjs"), app + QStringLiteral("/openclaw/openclaw.mjs"));
        OpenClawService::setExecutablePathForTesting(app + QStringLiteral("/bin/zoq"));
        qputenv("FAKE_RECORD", record.toUtf8());
        port = testsupport::freeLoopbackPort();
        // Needs port, which is chosen on the line above.
        writeEnv({});
    }
    void TearDown() override
    {
        // Stops the gateway before the base class tears down; the static overrides are then reset
        // for the next test.
        service.stop();
        OpenClawService::setExecutablePathForTesting({});
        OpenClawService::setTimeScaleForTesting(1);
        HomeTest::TearDown();
    }
    void writeEnv(QMap<QString, QString> keys)
    {
        // Replaces any OPENCLAW_PORT the caller passed.
        keys.insert(QStringLiteral("OPENCLAW_PORT"), QString::number(port));
        testsupport::writeEnvFile(*home, keys);
    }
    bool installNode()
    {
        const QString node = testsupport::installedNode();
        if (node.isEmpty()) {
            ADD_FAILURE() << "no Node.js in the build tree; run scripts/setup";
            return false;
        }
        QDir().mkpath(app + QStringLiteral("/node/bin"));
        return QFile::link(node, app + QStringLiteral("/node/bin/node"));
    }
    // One record per launch of the fake gateway.
    QList<QJsonObject> runs() const
    {
        QList<QJsonObject> out;
        // Oldest file first, so first() is the earliest launch and last() the newest.
        for (const QString &name : QDir(record).entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Time | QDir::Reversed)) {
            QFile f(record + QLatin1Char('/') + name);
            if (f.open(QIODevice::ReadOnly))
                out.append(QJsonDocument::fromJson(f.readAll()).object());
        }
        return out;
    }
    void start() { QCoro::waitFor(service.start()); }

    QString app;
    QString record;
    quint16 port = 0;
    testsupport::TestGatewayService service;
};
