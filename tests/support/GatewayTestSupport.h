#pragma once

#include "services/OpenClawService.h"
#include "support/ModelProviderStandIn.h"
#include "support/TempHome.h"

#include <QMap>
#include <QString>

#include <functional>

class QProcess;

namespace testsupport {

// A service of its own per test (OpenClawService::shared() lives for the whole process).
class TestGatewayService : public OpenClawService
{
public:
    TestGatewayService() = default;
};

// Unsets every provider key, token, base address and OPENCLAW_ variable of the surrounding
// environment in this process, so neither the configuration writer nor a gateway started from
// here picks one up (the gateway lets its process environment win over its configuration).
void removeProviderKeys();

// A TCP port on 127.0.0.1 that was free a moment ago.
quint16 freeLoopbackPort();

// Writes ~/.zoq/.env of the home with these keys (an empty file for none) and rebuilds the
// configuration dictionary. With a .env file the keychain is not read.
void writeEnvFile(const TempHome &home, const QMap<QString, QString> &keys);

// Prepares a home for the real gateway talking to the stand-in provider: OPENAI_API_KEY and a
// free OPENCLAW_PORT in ~/.zoq/.env (plus the extra keys), the "openai-http" provider pointed at
// the stand-in. Returns the gateway's port. Call removeProviderKeys() first.
quint16 useStandInProvider(const TempHome &home, const ModelProviderStandIn &provider,
                           const QMap<QString, QString> &extraKeys = {});

// The folder of the pinned gateway installed by the set-up (build/openclaw), or empty.
QString installedGatewayDir();
// The Node.js installed beside it (build/node/bin/node), or empty.
QString installedNode();

// Runs the event loop until the predicate holds or the time is up.
bool waitUntil(const std::function<bool()> &predicate, int timeoutMs);

bool processAlive(qint64 pid);

// A real zoq on the offscreen platform with the given home and runtime folder, tracing its
// lifecycle on standard output.
void startTracedZoq(QProcess &process, const QString &home, const QString &runtime);

// A program's standard output, trimmed, once it has finished within 10 s; empty otherwise.
QString runForOutput(const QString &program, const QStringList &arguments);

} // namespace testsupport
