// The real pinned gateway, started by the service, against the stand-in model provider.
#include "services/OpenClawService.h"
#include "services/RaziRuruConfig.h"
#include "support/GatewayTestSupport.h"
#include "support/ModelProviderStandIn.h"

#include <QCoroTask>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Runs the installed gateway with a home folder of its own, while model requests go to a local
// provider. The tests need the gateway and Node in the build tree.
class EndToEnd : public HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        removeProviderKeys();
        // A missing installation is a failure, not a skip, so a run cannot pass without having
        // tested the gateway. GTEST_FAIL also returns from SetUp, and the test body is then not
        // run.
        if (installedGatewayDir().isEmpty() || installedNode().isEmpty())
            GTEST_FAIL() << "the pinned gateway is not installed in the build tree; run scripts/setup";
        // The provider has to be running before its origin is handed out below.
        ASSERT_TRUE(provider.start());
        // No free-model refresh may reach the outside service.
        RaziRuruConfig::setApiBaseForTesting(provider.origin());
    }
    // The addresses are static and would outlive the test, so both are cleared whichever test ran.
    // The keys are removed again because a test may have put some into the process environment,
    // which later tests would share.
    void TearDown() override
    {
        RaziRuruConfig::setApiBaseForTesting({});
        OpenClawService::setServiceOriginForTesting(QStringLiteral("openai-http"), {});
        OpenClawService::setServiceOriginForTesting(QStringLiteral("openrouter"), {});
        removeProviderKeys();
        HomeTest::TearDown();
    }

    // Streams one chat completion through the gateway; returns the status and the text.
    std::pair<int, QString> chat(const OpenClawService &service, const QString &token, const QString &prompt)
    {
        QNetworkAccessManager manager;
        // A proxy set up on the machine must not get between the test and the gateway on the
        // loopback address.
        manager.setProxy(QNetworkProxy::NoProxy);
        QNetworkRequest request(QUrl(service.baseURL() + QStringLiteral("/v1/chat/completions")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        // The model named here is not the one the provider sees; the gateway replaces it with the
        // configured default.
        const QJsonObject body{{QStringLiteral("model"), QStringLiteral("openclaw")},
                               {QStringLiteral("stream"), true},
                               {QStringLiteral("messages"),
                                QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), prompt}}}}};
        // Declared after the manager and so destroyed before it. The manager is the reply's parent
        // and would otherwise delete it first, leaving the pointer to delete it a second time.
        std::unique_ptr<QNetworkReply> reply(manager.post(request, QJsonDocument(body).toJson()));
        // Keeps the event loop running for up to 90 seconds. On a timeout the code goes on with
        // what has arrived, and the status is 0 if no response came at all.
        waitUntil([&] { return reply->isFinished(); }, 90000);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        QString text;
        // The reply is a stream of server-sent events, read in one go after it has finished, so no
        // line can be cut in half. Blank lines and the closing [DONE] carry no text.
        for (const QByteArray &line : reply->readAll().split('\n')) {
            if (!line.startsWith("data: ") || line == "data: [DONE]")
                continue;
            // Skips the six characters of "data: ", leaving the JSON.
            const QJsonObject event = QJsonDocument::fromJson(line.mid(6)).object();
            // An event without choices or content adds an empty string, so role and finish events
            // need no special case. The pieces are joined in order, however the gateway divided
            // them.
            text += event.value(QStringLiteral("choices")).toArray().at(0).toObject().value(QStringLiteral("delta")).toObject()
                        .value(QStringLiteral("content")).toString();
        }
        return {status, text};
    }

    ModelProviderStandIn provider;
};

// Lets the gateway's own "config validate" command judge the files, so a setting it does not
// accept is found without starting it.
TEST_F(EndToEnd, GatewayAcceptsEveryWrittenConfiguration)
{
    struct Fixture
    {
        const char *name;
        QMap<QString, QString> env;
        const char *connectors;
        bool cache;
    };
    // From no settings at all to nearly everything at once; the last fixture also covers the tool
    // servers and a cached model list.
    const QList<Fixture> fixtures = {
        {"nothing", {}, nullptr, false},
        {"openrouter built-in free models", {{QStringLiteral("OPENROUTER_API_KEY"), QStringLiteral("or-1")}}, nullptr, false},
        {"every provider, plugin and tool server",
         {{QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-1")}, {QStringLiteral("ANTHROPIC_API_KEY"), QStringLiteral("an-1")},
          {QStringLiteral("GEMINI_API_KEYS"), QStringLiteral("g1,g2")}, {QStringLiteral("OPENROUTER_API_KEY"), QStringLiteral("or-1")},
          {QStringLiteral("XAI_API_KEY"), QStringLiteral("x")}, {QStringLiteral("MISTRAL_API_KEY"), QStringLiteral("m")},
          {QStringLiteral("GROQ_API_KEY"), QStringLiteral("g")}, {QStringLiteral("DEEPSEEK_API_KEY"), QStringLiteral("d")},
          {QStringLiteral("TOGETHER_API_KEY"), QStringLiteral("t")}, {QStringLiteral("TAVILY_API_KEY"), QStringLiteral("tv")},
          {QStringLiteral("EXA_API_KEY"), QStringLiteral("ex")}, {QStringLiteral("BRAVE_API_KEY"), QStringLiteral("br")},
          {QStringLiteral("FIRECRAWL_API_KEY"), QStringLiteral("fc")}, {QStringLiteral("SPOTIFY_CLIENT_ID"), QStringLiteral("sp")}},
         R"({"connectors":[
           {"connectorType":"maton_key","displayName":"M","config":{"api_key":"mk"},"isActive":true},
           {"connectorType":"notion","displayName":"N","config":{"api_key":"n"},"isActive":true},
           {"connectorType":"gitlab","displayName":"G","config":{"personal_access_token":"p","domain":"https://git.example"},"isActive":true},
           {"connectorType":"jira","displayName":"J","config":{"email":"e","api_token":"t","domain":"d"},"isActive":true},
           {"connectorType":"spotify","displayName":"S","config":{"refresh_token":"r"},"isActive":true}]})",
         true},
    };
    for (const Fixture &f : fixtures) {
        SCOPED_TRACE(f.name);
        writeEnvFile(*home, f.env);
        // All fixtures share one home folder, so the connector file of an earlier round has to go.
        QFile::remove(home->zoq() + QStringLiteral("/connectors.json"));
        if (f.connectors)
            home->write(QStringLiteral(".zoq/connectors.json"), f.connectors);
        // Uses the real time, since this fixture does not fix the clock; the cache therefore
        // counts as fresh.
        if (f.cache)
            home->write(QStringLiteral(".zoq/raziruru-cache.json"),
                        QStringLiteral(R"({"cached_at":%1,"models":[{"id":"qwen/qwen3-coder:free"},{"id":"a/b:free"}]})")
                            .arg(QDateTime::currentSecsSinceEpoch())
                            .toUtf8());
        // The writer does not create the folder. On later rounds it already exists, which mkpath()
        // accepts.
        QDir().mkpath(OpenClawService::dataDir());
        TestGatewayService service;
        service.generateConfig();

        QProcess validate;
        // Starts from the system environment so that Node still finds what it needs, then points
        // the gateway at the file just written and at a state folder beside it.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("OPENCLAW_CONFIG_PATH"), OpenClawService::dataDir() + QStringLiteral("/openclaw.json"));
        env.insert(QStringLiteral("OPENCLAW_STATE_DIR"), OpenClawService::dataDir() + QStringLiteral("/state"));
        validate.setProcessEnvironment(env);
        // Puts errors into the same output, so a failure message shows everything the command
        // said.
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(installedNode(), {installedGatewayDir() + QStringLiteral("/openclaw.mjs"), QStringLiteral("config"),
                                         QStringLiteral("validate")});
        // False if the process could not be started or took longer than 90 seconds.
        ASSERT_TRUE(validate.waitForFinished(90000));
        const QByteArray output = validate.readAll();
        // Both the exit code and the message are checked, so a command that ends with 0 without
        // validating anything does not pass.
        EXPECT_EQ(validate.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("Config valid")) << output.toStdString();
    }
}

TEST_F(EndToEnd, ChatStreamsThroughTheRealGatewayAndStopLeavesNothing)
{
    useStandInProvider(*home, provider);
    provider.queueReply({QStringLiteral("Hello"), QStringLiteral(" from"), QStringLiteral(" the stand-in")});
    TestGatewayService service;
    QCoro::waitFor(service.start());
    ASSERT_TRUE(service.isRunning()) << service.statusMessage().toStdString();
    EXPECT_EQ(service.statusMessage(), QStringLiteral("Running"));

    const auto [status, text] = chat(service, service.token(), QStringLiteral("Say hello"));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(text, QStringLiteral("Hello from the stand-in"));
    ASSERT_FALSE(provider.chatRequests().isEmpty());
    const auto request = provider.chatRequests().last();
    EXPECT_EQ(request.headers.value("authorization"), QByteArray("Bearer sk-stand-in"));
    EXPECT_EQ(request.json.value(QStringLiteral("model")).toString(), QStringLiteral("gpt-4o"));
    EXPECT_TRUE(request.body.contains("Say hello"));

    EXPECT_EQ(chat(service, QStringLiteral("wrong-token"), QStringLiteral("x")).first, 401);

    // Everything the gateway keeps stays under the data folder.
    EXPECT_TRUE(QFileInfo(OpenClawService::dataDir() + QStringLiteral("/state")).isDir());
    EXPECT_FALSE(QFileInfo::exists(home->path() + QStringLiteral("/.openclaw")));

    // Its log too, in a folder of the user's alone.
    const QStringList logs = QDir(OpenClawService::logDir()).entryList({QStringLiteral("openclaw-*.log")}, QDir::Files);
    EXPECT_EQ(logs.size(), 1) << logs.join(' ').toStdString();
    EXPECT_EQ(QFileInfo(OpenClawService::logDir()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

    const qint64 gateway = service.gatewayPid();
    // Recognised as ours by a later start, should it outlive this app, also under the title it
    // gave itself.
    EXPECT_TRUE(OpenClawService::isRecordedGateway(gateway));
    EXPECT_TRUE(service.runsOurGateway(gateway));
    const QList<qint32> tree = OpenClawService::descendants(qint32(gateway));
    service.stop();
    EXPECT_EQ(service.statusMessage(), QStringLiteral("Stopped"));
    EXPECT_FALSE(processAlive(gateway));
    for (qint32 pid : tree)
        EXPECT_FALSE(processAlive(pid)) << pid;
}

// Each of these keys, alone, makes the gateway try to fetch a plugin it cannot have at start-up
// and give up starting; written as the configuration writer writes them, none does. Some come
// from the app's own environment, the rest from the .env file; of the app's environment the
// gateway inherits no key, token or service address at all (a provider and a channel ZOQ does not
// know among them).
TEST_F(EndToEnd, StartsWithKeysThatNameUnavailablePlugins)
{
    // These variables go into the app's own environment and have to be set before start(), when
    // the gateway process is given its environment.
    qputenv("TAVILY_API_KEY", "tv-1");
    qputenv("PERPLEXITY_API_KEY", "px-1");
    qputenv("FIREWORKS_API_KEY", "fw-1");
    qputenv("MATTERMOST_URL", "http://127.0.0.1:9");
    useStandInProvider(*home, provider,
                       {{QStringLiteral("OPENROUTER_API_KEY"), QStringLiteral("or-1")}, {QStringLiteral("EXA_API_KEY"), QStringLiteral("ex-1")},
                        {QStringLiteral("BRAVE_API_KEY"), QStringLiteral("br-1")}, {QStringLiteral("FIRECRAWL_API_KEY"), QStringLiteral("fc-1")},
                        {QStringLiteral("GROQ_API_KEY"), QStringLiteral("gq-1")}, {QStringLiteral("DEEPSEEK_API_KEY"), QStringLiteral("ds-1")}});
    // OpenRouter's free models are the default with its key: answer for OpenRouter too.
    OpenClawService::setServiceOriginForTesting(QStringLiteral("openrouter"), provider.origin());
    provider.queueReply({QStringLiteral("Free"), QStringLiteral(" model"), QStringLiteral(" reply")});

    TestGatewayService service;
    QCoro::waitFor(service.start());
    ASSERT_TRUE(service.isRunning()) << service.statusMessage().toStdString();

    const auto [status, text] = chat(service, service.token(), QStringLiteral("Which model?"));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(text, QStringLiteral("Free model reply"));
    ASSERT_FALSE(provider.chatRequests().isEmpty());
    const auto request = provider.chatRequests().last();
    // This path, together with the key below, shows that the request took the OpenRouter route;
    // the provider stands in for OpenAI as well.
    EXPECT_EQ(request.path, QByteArray("/api/v1/chat/completions"));
    EXPECT_EQ(request.headers.value("authorization"), QByteArray("Bearer or-1"));
    // There is no cached list in this home folder, so the first built-in free model is used. The
    // configuration calls it openrouter/qwen/qwen3-coder:free, and the gateway removes the leading
    // provider name before sending.
    EXPECT_EQ(request.json.value(QStringLiteral("model")).toString(), QStringLiteral("qwen/qwen3-coder:free"));
    // A plugin fetch runs npm, which leaves its cache in the home folder.
    EXPECT_FALSE(QFileInfo::exists(home->path() + QStringLiteral("/.npm")));

    const qint64 gateway = service.gatewayPid();
    // As in the chat test, the process tree has to be read before stop().
    const QList<qint32> tree = OpenClawService::descendants(qint32(gateway));
    service.stop();
    EXPECT_FALSE(processAlive(gateway));
    for (qint32 pid : tree)
        EXPECT_FALSE(processAlive(pid)) << pid;
}

} // namespace
