// Against a Secret Service that answers 8 s late (late-secret-service.py), as one does while its
// keyring waits to be unlocked: the launch goes on without its keys after the limit, and the keys
// still reach the gateway's configuration when they come.
#include "config/Environment.h"
#include "services/OpenClawService.h"
#include "utilities/Keychain.h"

#include "support/GatewayTestSupport.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

QJsonObject configuration()
{
    QFile f(OpenClawService::dataDir() + QStringLiteral("/openclaw.json"));
    return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object() : QJsonObject();
}

// The text at a path of nested objects.
QString textAt(const QJsonObject &root, const QStringList &path)
{
    QJsonValue v = root;
    for (const QString &key : path)
        v = v.toObject().value(key);
    return v.toString();
}

class LateSecretService : public testsupport::HomeTest
{
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("ZOQ_LATE_SECRET_SERVICE"))
            GTEST_SKIP() << "runs under late-secret-service.py only";
        HomeTest::SetUp();
        testsupport::removeProviderKeys();
        // The stand-in's item belongs to this service.
        Keychain::setServiceForTesting(QStringLiteral("zoq.env.late"));
    }
};

TEST_F(LateSecretService, KeysThatComeAfterTheLimitReachTheGatewaysConfiguration)
{
    testsupport::LogCapture log;
    testsupport::TestGatewayService service;
    ASSERT_TRUE(QDir().mkpath(OpenClawService::dataDir()));
    // As after a start: the configuration holds this run's port and token.
    service.setStateForTesting(true, testsupport::freeLoopbackPort(), QStringLiteral("TOKEN"));

    QElapsedTimer clock;
    clock.start();
    QCoro::waitFor(Environment::load());
    EXPECT_LT(clock.elapsed(), 7000) << "the wait did not end at the limit";
    EXPECT_FALSE(Environment::value(QStringLiteral("ANTHROPIC_API_KEY")));
    service.generateConfig();
    ASSERT_FALSE(configuration().isEmpty());
    EXPECT_FALSE(configuration().value(QStringLiteral("env")).toObject().contains(QStringLiteral("ANTHROPIC_API_KEY")));

    ASSERT_TRUE(testsupport::waitUntil(
        [] { return textAt(configuration(), {QStringLiteral("env"), QStringLiteral("ANTHROPIC_API_KEY")}) == QStringLiteral("sk-late"); }, 15000))
        << log.lines.join('\n').toStdString();
    EXPECT_GE(clock.elapsed(), 7500);
    EXPECT_EQ(textAt(configuration(), {QStringLiteral("models"), QStringLiteral("providers"), QStringLiteral("anthropic"), QStringLiteral("apiKey")}), QStringLiteral("sk-late"));
    EXPECT_EQ(Environment::value(QStringLiteral("ANTHROPIC_API_KEY")), QStringLiteral("sk-late"));
    EXPECT_EQ(log.lines.filter(QStringLiteral("Keychain answered after the wait")).size(), 1) << log.lines.join('\n').toStdString();
}

} // namespace
