/*
 * Checks how the connector service loads its file, copies keys to the keychain and asks the Maton
 * endpoint for connections. Each test writes connectors.json into a temporary home, loads it
 * through the shared service and then looks at the service, the keychain or the requests that a
 * local HTTP server received. The service is one object for the whole process, so what a test
 * leaves in it would reach the next; SetUp and TearDown clear the apps, connectors and timers. The
 * server has to listen before its address goes into the environment, and Environment is reset
 * after that.
 */
#include "config/Environment.h"
#include "services/ConnectorService.h"
#include "utilities/Keychain.h"

#include "support/LocalHttpServer.h"
#include "support/TempHome.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using testsupport::LocalHttpServer;

namespace {
// The config goes in as raw JSON text and is not checked, which lets a test pass a value of the
// wrong type.
QByteArray entry(const char *type, bool active, const QByteArray &config)
{
    return QByteArray("{\"connectorType\":\"") + type + "\",\"displayName\":\"" + type + "\",\"config\":" + config
        + ",\"isActive\":" + (active ? "true" : "false") + "}";
}

QByteArray file(const QList<QByteArray> &entries)
{
    return "{\"connectors\":[" + entries.join(',') + "]}";
}

class Connectors : public testsupport::HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        ASSERT_TRUE(server.listen());
        qputenv("MATON_CONTROL_API_URL", server.baseUrl().toUtf8());
        Environment::resetForTesting();
        // The shared service may still hold the apps of an earlier test, and a sync that finds the
        // same set would then signal no change.
        service().setActiveMatonAppsForTesting({});
    }
    // The base class goes last, because the empty connectors file is still written into its home.
    // The timers are stopped by hand, as they belong to the service, which outlives the test.
    void TearDown() override
    {
        qunsetenv("MATON_CONTROL_API_URL");
        qunsetenv("MATON_API_KEY");
        // Later tests start from no connectors and no polling.
        home->write(QStringLiteral(".zoq/connectors.json"), "{}");
        QCoro::waitFor(service().loadConnectors());
        for (QTimer *timer : service().findChildren<QTimer *>())
            timer->stop();
        Environment::resetForTesting();
        HomeTest::TearDown();
    }
    static ConnectorService &service() { return ConnectorService::shared(); }
    // Returns only when the keychain is idle too, so that a test can read the copied keys right
    // away and no late copy runs into the next load.
    void load(const QByteArray &bytes)
    {
        home->write(QStringLiteral(".zoq/connectors.json"), bytes);
        QCoro::waitFor(service().loadConnectors());
        // The keychain copies follow the load on their own.
        EXPECT_TRUE(QTest::qWaitFor([] { return !service().keychainBusy(); }, 10000));
    }
    void answer(int status, const QByteArray &body)
    {
        server.setHandler([status, body](const LocalHttpServer::Request &) { return LocalHttpServer::Response::json(status, body); });
    }
    void sync() { QCoro::waitFor(service().syncMatonConnections()); }

    LocalHttpServer server;
};
} // namespace

TEST_F(Connectors, LoadReadsTheFileAndCopiesActiveKeys)
{
    // Keys left from an earlier run could make the checks below pass or fail by themselves, so
    // both are removed first.
    QCoro::waitFor(Keychain::remove(QStringLiteral("ANTHROPIC_API_KEY")));
    QCoro::waitFor(Keychain::remove(QStringLiteral("OPENAI_API_KEY")));
    QSignalSpy loading(&service(), &ConnectorService::isLoadingChanged);
    load(file({entry("anthropic", true, R"({"api_key":"sk-ant"})"), entry("openai", false, R"({"api_key":"sk-oai"})"),
               entry("imessage", true, R"({"api_key":"never"})"), entry("groq", true, R"({"api_key":""})")}));
    // Two changes: on when the load starts, off when it ends.
    EXPECT_EQ(loading.count(), 2);
    EXPECT_FALSE(service().isLoading());
    // Inactive connectors and those with an empty key stay in the list; they are left out only
    // when keys are copied.
    ASSERT_EQ(service().connectors().size(), 4);
    EXPECT_EQ(service().connectors().at(1).connectorType, QStringLiteral("openai"));
    EXPECT_FALSE(service().connectors().at(1).isActive);
    EXPECT_EQ(QCoro::waitFor(Keychain::get(QStringLiteral("ANTHROPIC_API_KEY"))), QStringLiteral("sk-ant"));
    EXPECT_FALSE(QCoro::waitFor(Keychain::get(QStringLiteral("OPENAI_API_KEY")))) << "inactive connectors copy nothing";
    EXPECT_FALSE(QCoro::waitFor(Keychain::get(QStringLiteral("GROQ_API_KEY")))) << "an empty key copies nothing";
    QCoro::waitFor(Keychain::remove(QStringLiteral("ANTHROPIC_API_KEY")));
}

// A file counts as a whole: one entry that lacks fields, or a key that is a number instead of
// text, discards the sound entries beside it as well.
TEST_F(Connectors, UnreadableFilesLoadAsNoConnectors)
{
    const QList<QByteArray> bad = {"not json", file({entry("anthropic", true, R"({"api_key":"k"})"), R"({"connectorType":"x"})"}),
                                   file({entry("anthropic", true, R"({"api_key":1})")})};
    for (const QByteArray &bytes : bad) {
        // A good file is loaded first, so the empty list afterwards must come from the bad one and
        // cannot be left over.
        load(file({entry("openai", true, "{}")}));
        ASSERT_EQ(service().connectors().size(), 1);
        load(bytes);
        EXPECT_TRUE(service().connectors().isEmpty()) << bytes.constData();
        EXPECT_FALSE(service().isLoading());
    }
}

TEST_F(Connectors, MatonSyncNeedsTheConnectorKey)
{
    // The server would answer with an app, so an empty set and an empty request list both show
    // that it was not asked. Neither a key from the environment nor a connector with an empty key
    // is enough.
    answer(200, R"({"connections":[{"app":"gmail","status":"ACTIVE"}]})");
    qputenv("MATON_API_KEY", "from-environment");
    Environment::resetForTesting();
    load(file({entry("openai", true, R"({"api_key":"k"})")}));
    sync();
    load(file({entry("maton_key", true, R"({"api_key":""})")}));
    sync();
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(service().activeMatonApps().isEmpty());
}

TEST_F(Connectors, MatonSyncAppliesOnlyGoodAnswersThatDiffer)
{
    // The connector is inactive, yet its key is used for the sync.
    load(file({entry("maton_key", false, R"({"api_key":"mk-1"})")}));
    QSignalSpy changes(&service(), &ConnectorService::activeMatonAppsChanged);

    answer(200, R"({"connections":[{"app":"gmail","status":"ACTIVE"},{"app":"slack","status":"PENDING"},{"app":"gmail","status":"ACTIVE"}]})");
    sync();
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().at(0).target, QByteArray("/connections?status=ACTIVE"));
    EXPECT_EQ(server.requests().at(0).headers.value("authorization"), QByteArray("Bearer mk-1"));
    // Slack is kept although its status is PENDING: the request asks for active connections, and
    // the answer is not filtered again. The duplicate gmail falls together in the set.
    EXPECT_EQ(service().activeMatonApps(), (QSet<QString>{"gmail", "slack"}));
    EXPECT_EQ(changes.count(), 1);

    const QList<QPair<int, QByteArray>> ignored = {
        {200, R"({"connections":[{"app":"gmail","status":"ACTIVE"},{"app":"slack","status":"PENDING"}]})"}, // same set
        {200, R"({"connections":[{"app":"notion"}]})"},                                                    // lacks status
        {201, R"({"connections":[]})"},
        {500, R"({"connections":[]})"},
        {200, "not json"},
    };
    for (const auto &[status, body] : ignored) {
        answer(status, body);
        sync();
        EXPECT_EQ(service().activeMatonApps(), (QSet<QString>{"gmail", "slack"})) << status << body.constData();
    }
    EXPECT_EQ(changes.count(), 1);

    // An empty list with status 200 is a valid answer and clears the apps, unlike the same body
    // with 201 or 500 above.
    answer(200, R"({"connections":[]})");
    sync();
    EXPECT_TRUE(service().activeMatonApps().isEmpty());
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(Connectors, PollingSyncsAtOnceAndKeepsOneTimer)
{
    load(file({entry("maton_key", true, R"({"api_key":"mk"})")}));
    answer(200, R"({"connections":[]})");
    service().startMatonPolling();
    EXPECT_TRUE(server.requests().isEmpty()) << "the sync runs after the caller returns";
    service().startMatonPolling();
    // Both calls sync at once, hence two requests, but the second must not add a second timer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() == 2; }, 5000));
    QList<QTimer *> repeating;
    // The service may own other timers, so only the running ones that repeat are counted.
    for (QTimer *timer : service().findChildren<QTimer *>())
        if (timer->isActive() && !timer->isSingleShot())
            repeating << timer;
    ASSERT_EQ(repeating.size(), 1);
    // Five minutes, in milliseconds.
    EXPECT_EQ(repeating.at(0)->interval(), 300 * 1000);
}
