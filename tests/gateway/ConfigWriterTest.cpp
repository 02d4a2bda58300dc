#include "services/OpenClawService.h"
#include "services/RaziRuruConfig.h"
#include "support/GatewayTestSupport.h"
#include "support/LocalHttpServer.h"
#include "support/LogCapture.h"
#include "utilities/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace testsupport;

namespace {

// Eight cached free models in score order; load() makes the first the primary and keeps five
// more after "openrouter/free".
const char *cacheModels = R"([
  {"id":"qwen/qwen3-coder:free"},{"id":"a/m1:free"},{"id":"openrouter/free"},{"id":"b/m2"},
  {"id":"c/m3:free"},{"id":"d/m4:free"},{"id":"e/m5:free"},{"id":"f/m6:free"}])";

// What the cached model list looks like: absent, 100 seconds old, just over six hours old, or
// recent but with no models in it. Stale models are still used while a refresh runs. An empty
// recent list brings in the built-in models and starts no refresh.
enum class Cache { None, Fresh, Stale, Empty };

// One row of the table: the fields up to minute are the input, those after the blank line are what
// the written file must hold.
struct ConfigCase
{
    const char *name;
    QMap<QString, QString> envFile;
    const char *connectors; // the connector file, or nullptr for none
    Cache cache;
    qint64 minute; // minutes since 1970 on the clock

    // The complete env section. The maps are compared whole, so a variable that should not have
    // been copied fails the case too: OpenAIFromEnv has UNRELATED_KEY in its .env file but not
    // here.
    QMap<QString, QString> env;
    QStringList plugins;
    QStringList providers;
    // Left empty when the case does not look at Google's key; the test then skips that check.
    QString googleKey;
    QString primary;
    // In order of preference. Empty means the file must have no "fallbacks" key at all, not an
    // empty array.
    QStringList fallbacks;
    // Must be given in sorted order, since unlike plugins and providers this list is not sorted
    // before the comparison.
    QStringList servers;
    bool refresh;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ConfigCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ConfigCase &c, std::ostream *os)
{
    *os << c.name;
}

const QString k(const char *s)
{
    return QString::fromUtf8(s);
}

// The plugins that are switched on in every case. Objects at namespace scope are initialised from
// top to bottom within a file, so this has to stay above the lists and the table built from it.
const QStringList basePlugins = {k("duckduckgo"), k("memory-core")};
// A plugin entry written switched off, as the expected lists show it.
const QString off(const char *id)
{
    return k(id) + k(" (off)");
}
// Expected whenever there is an OpenRouter key, even though those cases set no PERPLEXITY_API_KEY.
const QStringList withPerplexityOff = basePlugins + QStringList{off("perplexity")};

// Several rules in one list. Of the three active openai entries the second wins: it replaces
// conn-1, and the empty key after it does not replace conn-2. The inactive anthropic and linear
// entries leave no trace, but maton_key counts although it is inactive. notion becomes a tool
// server, while imessage adds neither a server nor a channel.
const char *richConnectors = R"({"connectors":[
  {"connectorType":"openai","displayName":"A","config":{"api_key":"conn-1"},"isActive":true},
  {"connectorType":"openai","displayName":"B","config":{"api_key":"conn-2"},"isActive":true},
  {"connectorType":"openai","displayName":"C","config":{"api_key":""},"isActive":true},
  {"connectorType":"anthropic","displayName":"off","config":{"api_key":"ignored"},"isActive":false},
  {"connectorType":"tavily","displayName":"T","config":{"api_key":"tv-1"},"isActive":true},
  {"connectorType":"maton_key","displayName":"M","config":{"api_key":"maton-1"},"isActive":false},
  {"connectorType":"notion","displayName":"N","config":{"api_key":"n-1"},"isActive":true},
  {"connectorType":"linear","displayName":"L","config":{"api_key":"l-1"},"isActive":false},
  {"connectorType":"imessage","displayName":"I","config":{},"isActive":true}]})";

// Some rows show a rule by what is left out. In OneBadEntryMeansNoConnectors the second entry has
// no isActive, and the valid first one is dropped with it. In OnlyFirstActiveSignInCounts the
// first sign-in has no key, so the plain connector's or-conn is used and "late" is not. In the
// Gemini list rows "g1, g2,,g1" shrinks to g1 and g2: minute 28000000 % 2 = 0 picks g1, and
// 28000001 % 2 = 1 picks g2. With a Gemini key the cached models all become fallbacks, and the
// list stops after five, at c/m3.
const QList<ConfigCase> configCases = {
    {"NothingSet", {}, nullptr, Cache::None, 0, {}, basePlugins, {}, {}, k("openai-http/gpt-4.1"), {}, {}, false},
    {"OpenAIFromEnv", {{k("OPENAI_API_KEY"), k("sk-1")}, {k("UNRELATED_KEY"), k("x")}}, nullptr, Cache::None, 0,
     {{k("OPENAI_API_KEY"), k("sk-1")}}, basePlugins, {k("openai-http")}, {}, k("openai-http/gpt-4o"), {}, {}, false},
    {"AnthropicBeatsOpenAI", {{k("OPENAI_API_KEY"), k("sk-1")}, {k("ANTHROPIC_API_KEY"), k("an-1")}}, nullptr, Cache::None, 0,
     {{k("OPENAI_API_KEY"), k("sk-1")}, {k("ANTHROPIC_API_KEY"), k("an-1")}}, basePlugins, {k("anthropic"), k("openai-http")}, {},
     k("anthropic/claude-sonnet-4-20250514"), {}, {}, false},
    {"OnlyXaiIsNeverChosen", {{k("XAI_API_KEY"), k("x-1")}}, nullptr, Cache::None, 0, {{k("XAI_API_KEY"), k("x-1")}}, basePlugins,
     {k("xai")}, {}, k("openai-http/gpt-4.1"), {}, {}, false},
    {"ConnectorsLaterWinsInactiveIgnored", {{k("OPENAI_API_KEY"), k("env-1")}}, richConnectors, Cache::None, 0,
     {{k("OPENAI_API_KEY"), k("conn-2")}, {k("TAVILY_API_KEY"), k("tv-1")}, {k("MATON_API_KEY"), k("maton-1")}},
     basePlugins + QStringList{off("tavily")}, {k("openai-http")}, {}, k("openai-http/gpt-4o"), {}, {k("notion")}, false},
    {"OneBadEntryMeansNoConnectors", {},
     R"({"connectors":[{"connectorType":"openai","displayName":"A","config":{"api_key":"c"},"isActive":true},
                       {"connectorType":"notion","displayName":"N","config":{"api_key":"n"}}]})",
     Cache::None, 0, {}, basePlugins, {}, {}, k("openai-http/gpt-4.1"), {}, {}, false},
    {"OpenRouterSignInWins", {{k("OPENROUTER_API_KEY"), k("or-env")}},
     R"({"connectors":[{"connectorType":"openrouter","displayName":"O","config":{"api_key":"or-conn"},"isActive":true},
                       {"connectorType":"openrouter_oauth","displayName":"S","config":{"api_key":"or-oauth"},"isActive":true}]})",
     Cache::Fresh, 0, {{k("OPENROUTER_API_KEY"), k("or-oauth")}}, withPerplexityOff, {k("openrouter")}, {},
     k("openrouter/qwen/qwen3-coder:free"),
     {k("openrouter/openrouter/free"), k("openrouter/a/m1:free"), k("openrouter/b/m2:free"), k("openrouter/c/m3:free"),
      k("openrouter/d/m4:free"), k("openrouter/e/m5:free")},
     {}, false},
    {"OnlyFirstActiveSignInCounts", {},
     R"({"connectors":[{"connectorType":"openrouter","displayName":"O","config":{"api_key":"or-conn"},"isActive":true},
                       {"connectorType":"openrouter_oauth","displayName":"S","config":{},"isActive":true},
                       {"connectorType":"openrouter_oauth","displayName":"S2","config":{"api_key":"late"},"isActive":true}]})",
     Cache::Empty, 0, {{k("OPENROUTER_API_KEY"), k("or-conn")}}, withPerplexityOff, {k("openrouter")}, {},
     k("openrouter/qwen/qwen3-coder:free"),
     {k("openrouter/openrouter/free"), k("openrouter/nvidia/nemotron-3-super-120b-a12b:free"),
      k("openrouter/meta-llama/llama-3.3-70b-instruct:free"), k("openrouter/nvidia/nemotron-3-nano-30b-a3b:free"),
      k("openrouter/qwen/qwen3-next-80b-a3b-instruct:free")},
     {}, false},
    {"OpenRouterNoCacheStartsRefresh", {{k("OPENROUTER_API_KEY"), k("or-1")}}, nullptr, Cache::None, 0,
     {{k("OPENROUTER_API_KEY"), k("or-1")}}, withPerplexityOff, {k("openrouter")}, {}, k("openrouter/qwen/qwen3-coder:free"),
     {k("openrouter/openrouter/free"), k("openrouter/nvidia/nemotron-3-super-120b-a12b:free"),
      k("openrouter/meta-llama/llama-3.3-70b-instruct:free"), k("openrouter/nvidia/nemotron-3-nano-30b-a3b:free"),
      k("openrouter/qwen/qwen3-next-80b-a3b-instruct:free")},
     {}, true},
    {"OpenRouterStaleCacheUsedAndRefreshed", {{k("OPENROUTER_API_KEY"), k("or-1")}}, nullptr, Cache::Stale, 0,
     {{k("OPENROUTER_API_KEY"), k("or-1")}}, withPerplexityOff, {k("openrouter")}, {}, k("openrouter/qwen/qwen3-coder:free"),
     {k("openrouter/openrouter/free"), k("openrouter/a/m1:free"), k("openrouter/b/m2:free"), k("openrouter/c/m3:free"),
      k("openrouter/d/m4:free"), k("openrouter/e/m5:free")},
     {}, true},
    {"GeminiListEvenMinute", {{k("GEMINI_API_KEYS"), k("g1, g2,,g1")}}, nullptr, Cache::None, 28000000,
     {{k("GEMINI_API_KEYS"), k("g1, g2,,g1")}}, basePlugins, {k("google")}, k("g1"), k("google/gemini-2.5-flash"), {}, {}, false},
    {"GeminiListOddMinute", {{k("GEMINI_API_KEYS"), k("g1, g2,,g1")}}, nullptr, Cache::None, 28000001,
     {{k("GEMINI_API_KEYS"), k("g1, g2,,g1")}}, basePlugins, {k("google")}, k("g2"), k("google/gemini-2.5-flash"), {}, {}, false},
    {"GeminiOnlyCommasFallsThrough", {{k("GEMINI_API_KEYS"), k(", ,,")}, {k("ANTHROPIC_API_KEY"), k("an-1")}}, nullptr,
     Cache::None, 0, {{k("GEMINI_API_KEYS"), k(", ,,")}, {k("ANTHROPIC_API_KEY"), k("an-1")}}, basePlugins, {k("anthropic")}, {},
     k("anthropic/claude-sonnet-4-20250514"), {}, {}, false},
    {"GeminiWithOpenRouterFreshCache", {{k("GEMINI_API_KEY"), k("g1")}, {k("OPENROUTER_API_KEY"), k("or-1")}}, nullptr,
     Cache::Fresh, 3, {{k("GEMINI_API_KEY"), k("g1")}, {k("OPENROUTER_API_KEY"), k("or-1")}}, withPerplexityOff,
     {k("google"), k("openrouter")}, k("g1"), k("google/gemini-2.5-flash"),
     {k("openrouter/qwen/qwen3-coder:free"), k("openrouter/openrouter/free"), k("openrouter/a/m1:free"),
      k("openrouter/b/m2:free"), k("openrouter/c/m3:free")},
     {}, false},
    {"GeminiWithOpenRouterNoCache", {{k("GEMINI_API_KEY"), k("g1")}, {k("OPENROUTER_API_KEY"), k("or-1")}}, nullptr, Cache::None,
     3, {{k("GEMINI_API_KEY"), k("g1")}, {k("OPENROUTER_API_KEY"), k("or-1")}}, withPerplexityOff, {k("google"), k("openrouter")},
     k("g1"), k("google/gemini-2.5-flash"), {k("openrouter/openrouter/free")}, {}, true},
    {"SearchPluginsInTableOrder",
     {{k("FIRECRAWL_API_KEY"), k("fc")}, {k("BRAVE_API_KEY"), k("br")}, {k("EXA_API_KEY"), k("ex")},
      {k("PERPLEXITY_API_KEY"), k("px")}, {k("GH_TOKEN"), k("gh")}},
     nullptr, Cache::None, 0,
     {{k("FIRECRAWL_API_KEY"), k("fc")}, {k("BRAVE_API_KEY"), k("br")}, {k("EXA_API_KEY"), k("ex")},
      {k("PERPLEXITY_API_KEY"), k("px")}, {k("GH_TOKEN"), k("gh")}},
     basePlugins + QStringList{off("brave"), off("exa"), off("firecrawl"), off("perplexity")}, {}, {}, k("openai-http/gpt-4.1"), {}, {},
     false},
    {"ProviderPluginsTheGatewayLacksAreOff", {{k("GROQ_API_KEY"), k("gq")}, {k("DEEPSEEK_API_KEY"), k("ds")}}, nullptr, Cache::None, 0,
     {{k("GROQ_API_KEY"), k("gq")}, {k("DEEPSEEK_API_KEY"), k("ds")}}, basePlugins + QStringList{off("groq"), off("deepseek")},
     {k("deepseek"), k("groq")}, {}, k("openai-http/gpt-4.1"), {}, {}, false},
};

// The mask drops the file type bits and leaves the nine permission bits, so the result can be
// compared with 0600. A path that cannot be examined gives -1, which matches no mode.
int modeOf(const QString &path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

// Sorted, so that a comparison does not depend on the order in which the object holds its keys.
QStringList keysOf(const QJsonObject &o)
{
    QStringList keys = o.keys();
    keys.sort();
    return keys;
}

// Keeps the array's order, which matters for fallbacks. A missing value or one that is not an
// array gives an empty list, so a case without fallbacks needs no special treatment.
QStringList stringsOf(const QJsonValue &v)
{
    QStringList out;
    for (const QJsonValue &e : v.toArray())
        out.append(e.toString());
    return out;
}

// Gives each test a home with an existing data folder, a fixed clock and a local server in place
// of the free-model service.
class ConfigWriter : public HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        removeProviderKeys();
        // generateConfig() does not create this folder and writes nothing without it.
        QDir().mkpath(OpenClawService::dataDir());
        Clock::setFixedForTesting(QDateTime::fromSecsSinceEpoch(1800000000));
        // A failed ASSERT here ends SetUp, and GoogleTest then skips the test body but still runs
        // TearDown.
        ASSERT_TRUE(models.listen());
        // Every request is recorded but answered with an error, so a refresh can be seen without
        // delivering models that would change the outcome.
        models.setHandler([](const LocalHttpServer::Request &) { return LocalHttpServer::Response::json(500, "{}"); });
        RaziRuruConfig::setApiBaseForTesting(models.baseUrl());
    }
    // The clock and the service address are static settings that outlive the test object, so they
    // are put back here for the tests that follow.
    void TearDown() override
    {
        Clock::resetForTesting();
        RaziRuruConfig::setApiBaseForTesting({});
        HomeTest::TearDown();
    }
    QString configPath() const { return OpenClawService::dataDir() + QStringLiteral("/openclaw.json"); }
    // A missing or unreadable file gives empty text, which config() turns into an empty object.
    // Tests can therefore take "empty" to mean that nothing was written.
    QByteArray configText() const
    {
        QFile f(configPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QJsonObject config() const { return QJsonDocument::fromJson(configText()).object(); }
    // Takes the models as the text of a JSON array and dates the cache ageSeconds before the fixed
    // clock, so the clock must be set first.
    void writeCache(const QByteArray &models, qint64 ageSeconds)
    {
        // Seconds, with the format 'f' below to keep all the digits; the default format would
        // shorten a large value to an exponent. At minute 0 the clock stands at 30 s, so a fresh
        // cache is stamped -70.000 and a stale one -21571.000. The age counts, not the sign.
        const double at = double(Clock::nowMs()) / 1000.0 - double(ageSeconds);
        home->write(QStringLiteral(".zoq/raziruru-cache.json"),
                    "{\"cached_at\":" + QByteArray::number(at, 'f', 3) + ",\"models\":" + models + "}");
    }

    LocalHttpServer models;
    // Remembers the text it last wrote, so a test that needs an unconditional write makes its own
    // instance.
    TestGatewayService service;
};

// ConfigWriter already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ConfigFixtures : public ConfigWriter, public ::testing::WithParamInterface<ConfigCase>
{
};

TEST_P(ConfigFixtures, WritesTheExpectedTree)
{
    const ConfigCase &c = GetParam();
    // Half a minute past, so the case's minute is only right if the seconds are rounded down. It
    // replaces the time set in SetUp and has to come before writeCache().
    Clock::setFixedForTesting(QDateTime::fromSecsSinceEpoch(c.minute * 60 + 30));
    writeEnvFile(*home, c.envFile);
    if (c.connectors)
        home->write(QStringLiteral(".zoq/connectors.json"), c.connectors);
    switch (c.cache) {
    case Cache::None:
        break;
    case Cache::Fresh:
        writeCache(cacheModels, 100);
        break;
    case Cache::Stale:
        // One second more than six hours (21600 s), the smallest whole-second age beyond that
        // limit.
        writeCache(cacheModels, 21601);
        break;
    case Cache::Empty:
        writeCache("[]", 100);
        break;
    }

    service.generateConfig();
    const QJsonObject tree = config();
    // Stops here, because without a file each later check would only fail again with a less useful
    // message.
    ASSERT_FALSE(tree.isEmpty()) << "no configuration written";

    QMap<QString, QString> env;
    const QJsonObject envObject = tree.value(QStringLiteral("env")).toObject();
    for (auto it = envObject.begin(); it != envObject.end(); ++it)
        env.insert(it.key(), it.value().toString());
    EXPECT_EQ(env, c.env);

    const QJsonObject plugins = tree.value(QStringLiteral("plugins")).toObject();
    EXPECT_TRUE(plugins.value(QStringLiteral("enabled")).toBool());
    // The table adds the switched-off plugins after the base ones, while keysOf() returns ids in
    // sorted order, so the expected list is sorted before comparing.
    QStringList expectedPlugins = c.plugins;
    expectedPlugins.sort();
    const QJsonObject entries = plugins.value(QStringLiteral("entries")).toObject();
    QStringList written;
    for (const QString &id : keysOf(entries))
        written.append(entries.value(id).toObject().value(QStringLiteral("enabled")).toBool() ? id : id + k(" (off)"));
    EXPECT_EQ(written, expectedPlugins);
    // A search plugin's entry keeps the key its variable holds.
    for (const auto &[id, variable] : {std::pair{"tavily", "TAVILY_API_KEY"}, std::pair{"exa", "EXA_API_KEY"},
                                       std::pair{"brave", "BRAVE_API_KEY"}, std::pair{"firecrawl", "FIRECRAWL_API_KEY"}}) {
        // Whether the entry should exist was settled by the comparison above; this looks only at
        // the key inside it. An entry that is switched off must hold its key as well, such as
        // tavily with tv-1.
        if (entries.contains(k(id)))
            EXPECT_EQ(entries.value(k(id)).toObject().value(k("config")).toObject().value(k("webSearch")).toObject().value(k("apiKey")).toString(),
                      c.env.value(k(variable)))
                << id;
    }
    // The search provider stays the same in every case, including those with keys for other search
    // services.
    EXPECT_EQ(tree.value(k("tools")).toObject().value(k("web")).toObject().value(k("search")).toObject().value(k("provider")).toString(),
              k("duckduckgo"));

    const QJsonObject providers = tree.value(QStringLiteral("models")).toObject().value(QStringLiteral("providers")).toObject();
    QStringList expectedProviders = c.providers;
    expectedProviders.sort();
    EXPECT_EQ(keysOf(providers), expectedProviders);
    if (!c.googleKey.isEmpty())
        EXPECT_EQ(providers.value(QStringLiteral("google")).toObject().value(QStringLiteral("apiKey")).toString(), c.googleKey);

    const QJsonObject model =
        tree.value(QStringLiteral("agents")).toObject().value(QStringLiteral("defaults")).toObject().value(QStringLiteral("model")).toObject();
    EXPECT_EQ(model.value(QStringLiteral("primary")).toString(), c.primary);
    // Checked separately because stringsOf() gives an empty list both for a missing key and for an
    // empty array.
    EXPECT_EQ(model.contains(QStringLiteral("fallbacks")), !c.fallbacks.isEmpty());
    EXPECT_EQ(stringsOf(model.value(QStringLiteral("fallbacks"))), c.fallbacks);

    EXPECT_EQ(keysOf(tree.value(QStringLiteral("mcp")).toObject().value(QStringLiteral("servers")).toObject()), c.servers);
    // No case expects a channel, not even the one with an active imessage connector.
    EXPECT_TRUE(tree.value(QStringLiteral("channels")).toObject().isEmpty());

    if (c.refresh) {
        // The refresh runs on its own after generateConfig() returns, so the event loop has to
        // turn until the request arrives, for 3 seconds at most.
        ASSERT_TRUE(waitUntil([&] { return !models.requests().isEmpty(); }, 3000)) << "no free-model refresh";
        EXPECT_EQ(models.requests().first().target, QByteArray("/api/v1/models"));
        // The request must carry the key that ended up in the configuration, whichever source it
        // came from.
        EXPECT_EQ(models.requests().first().headers.value("authorization"), "Bearer " + c.env.value(k("OPENROUTER_API_KEY")).toUtf8());
    } else {
        // There is no event to wait for when nothing should happen. The event loop runs for a
        // fixed time instead, so that a wrongly started request would get the chance to arrive.
        QTest::qWait(200);
        EXPECT_TRUE(models.requests().isEmpty()) << "unexpected free-model refresh";
    }
}

// The case name becomes part of the test name. It must be unique and made of letters, digits and
// underscores only, so keep spaces and hyphens out of the table's names.
INSTANTIATE_TEST_SUITE_P(Fixtures, ConfigFixtures, ::testing::ValuesIn(configCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The whole file for the smallest and a rich configuration, in its sorted, pretty-printed form.
TEST_F(ConfigWriter, WholeFileMatchesGoldenFiles)
{
    struct Golden
    {
        const char *file;
        QMap<QString, QString> env;
        const char *connectors;
    };
    const QList<Golden> goldens = {
        {"config-empty.json", {}, nullptr},
        {"config-rich.json",
         {{k("OPENAI_API_KEY"), k("sk-1")}, {k("FIRECRAWL_API_KEY"), k("fc-1")}, {k("SPOTIFY_CLIENT_ID"), k("sp-id")}},
         R"({"connectors":[
           {"connectorType":"github","displayName":"G","config":{"personal_access_token":"ghp"},"isActive":true},
           {"connectorType":"spotify","displayName":"S","config":{"refresh_token":"rt"},"isActive":true},
           {"connectorType":"maton_key","displayName":"M","config":{"api_key":"mk"},"isActive":true}]})"},
    };
    for (const Golden &g : goldens) {
        SCOPED_TRACE(g.file);
        // A new instance has no earlier text to compare with, so it writes for each golden file.
        TestGatewayService fresh;
        writeEnvFile(*home, g.env);
        // Both configurations share one home folder; a connector file left by an earlier round
        // would leak into one that has none.
        QFile::remove(home->zoq() + QStringLiteral("/connectors.json"));
        if (g.connectors)
            home->write(QStringLiteral(".zoq/connectors.json"), g.connectors);
        fresh.generateConfig();

        // The path is joined by the compiler, so ZOQ_SOURCE_DIR must be defined as a string
        // literal.
        QFile golden(QStringLiteral(ZOQ_SOURCE_DIR "/tests/gateway/fixtures/") + QString::fromLatin1(g.file));
        ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
        QByteArray expected = golden.readAll();
        // The data folder differs from run to run, so the golden files hold @DATA@ wherever its
        // path appears.
        expected.replace("@DATA@", OpenClawService::dataDir().toUtf8());
        // Compares text, not parsed JSON, so a change in indentation or key order fails too.
        EXPECT_EQ(QString::fromUtf8(configText()), QString::fromUtf8(expected));
    }
}

// Uses the file's modification time as evidence: it is set far into the past, and any write moves
// it to the present.
TEST_F(ConfigWriter, WritesOnlyWhenTheTextChanges)
{
    home->write(QStringLiteral(".zoq/connectors.json"),
                R"({"connectors":[{"connectorType":"openai","displayName":"A","config":{"api_key":"key-aaaa"},"isActive":true}]})");
    writeEnvFile(*home, {});
    const QDateTime old = QDateTime::fromSecsSinceEpoch(946684800);
    // Builds a new QFileInfo on each call, since an existing one may return a cached time.
    auto mtime = [&] { return QFileInfo(configPath()).lastModified(); };
    // setFileTime() needs an open file, and ReadWrite opens it without truncating, so the text
    // stays as it was.
    auto age = [&] {
        QFile f(configPath());
        f.open(QIODevice::ReadWrite);
        f.setFileTime(old, QFileDevice::FileModificationTime);
    };

    service.generateConfig();
    const QByteArray first = configText();
    ASSERT_FALSE(first.isEmpty());
    age();
    service.generateConfig();
    EXPECT_EQ(mtime(), old) << "unchanged configuration was rewritten";

    // Same length, different key: rewritten.
    home->write(QStringLiteral(".zoq/connectors.json"),
                R"({"connectors":[{"connectorType":"openai","displayName":"A","config":{"api_key":"key-aaab"},"isActive":true}]})");
    // The two keys differ only in their last letter, so a comparison by length would miss the
    // change.
    service.generateConfig();
    EXPECT_NE(mtime(), old);
    EXPECT_TRUE(configText().contains("key-aaab"));

    // A new run writes even when the file already holds the same text.
    age();
    // What was last written is remembered by the instance and not read back from the file, which
    // is why a second instance writes again.
    TestGatewayService nextRun;
    nextRun.generateConfig();
    EXPECT_NE(mtime(), old);
}

TEST_F(ConfigWriter, FileIsPrivateAndFolderIsNotCreated)
{
    writeEnvFile(*home, {{k("OPENAI_API_KEY"), k("sk-secret")}});
    // Takes away the folder that SetUp created.
    QDir(OpenClawService::dataDir()).removeRecursively();
    service.generateConfig();
    EXPECT_FALSE(QFileInfo::exists(OpenClawService::dataDir()));

    // Nothing was written, so the same configuration is written once the folder exists.
    QDir().mkpath(OpenClawService::dataDir());
    // Uses the same instance and the same settings on purpose. Had the failed attempt been
    // remembered as written, this call would find nothing changed and leave no file.
    service.generateConfig();
    ASSERT_TRUE(QFileInfo::exists(configPath()));
    EXPECT_EQ(modeOf(configPath()), 0600);

    // A file left readable by others becomes private with the next write.
    QFile::setPermissions(configPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    // The key has to change here; with the same text the write would be skipped and the file would
    // keep its wider permissions.
    writeEnvFile(*home, {{k("OPENAI_API_KEY"), k("sk-other")}});
    service.generateConfig();
    EXPECT_EQ(modeOf(configPath()), 0600);
}

TEST_F(ConfigWriter, BeforeTheFirstStartPortIsDefaultAndTokenEmpty)
{
    writeEnvFile(*home, {});
    service.generateConfig();
    const QJsonObject gateway = config().value(QStringLiteral("gateway")).toObject();
    EXPECT_EQ(gateway.value(QStringLiteral("port")).toInt(), 18790);
    EXPECT_EQ(gateway.value(QStringLiteral("auth")).toObject().value(QStringLiteral("token")).toString(), QString());
    // The address must use the same default port as the file, since clients build their requests
    // from it.
    EXPECT_EQ(service.baseURL(), QStringLiteral("http://127.0.0.1:18790"));
}

// Every provider's origin and GitLab's are settings. Only https:// origins are taken, and http://
// ones on a loopback address: a key never travels in the clear. A refused one is logged once
// and the public host is used.
TEST_F(ConfigWriter, OriginSettingsAreTakenOrRefused)
{
    struct Service
    {
        const char *provider; // the provider id, or "gitlab"
        const char *setting;
        const char *publicOrigin;
        const char *path;
    };
    const QList<Service> services = {
        {"openai-http", "OPENAI_API_ORIGIN", "https://api.openai.com", "/v1"},
        {"anthropic", "ANTHROPIC_API_ORIGIN", "https://api.anthropic.com", ""},
        {"google", "GEMINI_API_ORIGIN", "https://generativelanguage.googleapis.com", ""},
        {"openrouter", "OPENROUTER_API_ORIGIN", "https://openrouter.ai", "/api/v1"},
        {"xai", "XAI_API_ORIGIN", "https://api.x.ai", "/v1"},
        {"mistral", "MISTRAL_API_ORIGIN", "https://api.mistral.ai", "/v1"},
        {"groq", "GROQ_API_ORIGIN", "https://api.groq.com", "/openai/v1"},
        {"deepseek", "DEEPSEEK_API_ORIGIN", "https://api.deepseek.com", "/v1"},
        {"together", "TOGETHER_API_ORIGIN", "https://api.together.xyz", "/v1"},
        {"gitlab", "GITLAB_ORIGIN", "https://gitlab.com", "/api/v4"}};
    struct Origin
    {
        const char *value;
        const char *taken; // nullptr: refused
    };
    const QList<Origin> origins = {
        {"https://llm.example.com", "https://llm.example.com"},
        {"https://llm.example.com:8443/", "https://llm.example.com:8443"},
        {"HTTPS://LLM.Example.com", "https://llm.example.com"},
        {"https://[2001:db8::1]:8443", "https://[2001:db8::1]:8443"},
        {"http://127.0.0.1:4000", "http://127.0.0.1:4000"},
        {"http://127.8.9.10", "http://127.8.9.10"},
        {"http://localhost:11434", "http://localhost:11434"},
        {"http://[::1]:8080", "http://[::1]:8080"},
        {"http://llm.example.com", nullptr},
        {"http://192.168.1.5:4000", nullptr},
        {"http://0.0.0.0:4000", nullptr},
        {"http://127.0.0.1.example.com", nullptr},
        {"http://localhost.example.com", nullptr},
        {"ftp://llm.example.com", nullptr},
        {"llm.example.com", nullptr},
        {"https://", nullptr},
        {"https://user:secret@llm.example.com", nullptr},
        {"https://llm.example.com/v1", nullptr},
        {"https://llm.example.com?x=1", nullptr},
        {"https://llm.example.com#x", nullptr},
        {"https://llm example.com", nullptr},
    };
    home->write(QStringLiteral(".zoq/connectors.json"),
                R"({"connectors":[{"connectorType":"gitlab","displayName":"G","config":{"personal_access_token":"glpat"},"isActive":true}]})");
    for (const Origin &o : origins) {
        SCOPED_TRACE(o.value);
        QMap<QString, QString> env;
        for (const char *key : {"OPENAI_API_KEY", "ANTHROPIC_API_KEY", "GEMINI_API_KEY", "OPENROUTER_API_KEY", "XAI_API_KEY",
                                "MISTRAL_API_KEY", "GROQ_API_KEY", "DEEPSEEK_API_KEY", "TOGETHER_API_KEY"})
            env.insert(k(key), k("key"));
        for (const Service &s : services)
            env.insert(k(s.setting), k(o.value));
        writeEnvFile(*home, env);

        LogCapture log;
        TestGatewayService fresh;
        fresh.generateConfig();
        fresh.generateConfig();
        const QJsonObject tree = config();
        const QJsonObject providers = tree.value(k("models")).toObject().value(k("providers")).toObject();
        for (const Service &s : services) {
            const QString origin = o.taken ? k(o.taken) : k(s.publicOrigin);
            const QString written = k(s.provider) == k("gitlab")
                ? tree.value(k("mcp"))[k("servers")][k("gitlab")][k("env")][k("GITLAB_API_URL")].toString()
                : providers.value(k(s.provider)).toObject().value(k("baseUrl")).toString();
            EXPECT_EQ(written, origin + k(s.path)) << s.setting;
        }
        if (o.taken) {
            EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join('\n').toStdString();
        } else {
            // One line per refused setting, not one per configuration written; the value is not in it.
            ASSERT_EQ(log.lines.size(), services.size()) << log.lines.join('\n').toStdString();
            EXPECT_EQ(log.lines.filter(k("Configuration: OPENAI_API_ORIGIN is not an https:// origin")).size(), 1)
                << log.lines.join('\n').toStdString();
            EXPECT_FALSE(log.lines.join('\n').contains(k("secret")));
        }
    }
}

struct GeminiCase
{
    const char *name;
    QMap<QString, QString> env;
    qint64 minute;
    QStringList expected;
};
void PrintTo(const GeminiCase &c, std::ostream *os)
{
    *os << c.name;
}

// Needs no home folder or service object, because getGeminiKeys() is static and takes the
// variables as an argument.
class GeminiKeys : public ::testing::TestWithParam<GeminiCase>
{
};

TEST_P(GeminiKeys, BuildsAndRotatesTheList)
{
    const GeminiCase &c = GetParam();
    // The last second of the minute: minute 4 becomes 299 s, which must still count as minute 4
    // and not round up to 5.
    Clock::setFixedForTesting(QDateTime::fromSecsSinceEpoch(c.minute * 60 + 59));
    EXPECT_EQ(OpenClawService::getGeminiKeys(c.env), c.expected);
    // This fixture has no TearDown, so the clock is reset here. EXPECT_EQ does not leave the
    // function on failure, so the line is reached either way.
    Clock::resetForTesting();
}

// The single key comes first and is taken as it stands, so " g1 " and "g1" count as two keys. List
// items lose spaces and tabs but not line breaks. RotatedByTheMinute starts at 4 % 3 = 1, giving
// g2, g3, g1. The last case has no keys at minute 7, so the rotation must cope with a count of
// zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, GeminiKeys,
    ::testing::Values(GeminiCase{"None", {}, 0, {}},
                      GeminiCase{"SingleKeyKeepsItsSpaces", {{k("GEMINI_API_KEY"), k(" g1 ")}, {k("GEMINI_API_KEYS"), k("g1")}}, 0,
                                 {k(" g1 "), k("g1")}},
                      GeminiCase{"ListTrimsSpacesAndTabsDropsRepeats", {{k("GEMINI_API_KEYS"), k("\tg1 ,g2,, g1,g3")}}, 0,
                                 {k("g1"), k("g2"), k("g3")}},
                      GeminiCase{"RotatedByTheMinute", {{k("GEMINI_API_KEYS"), k("g1,g2,g3")}}, 4, {k("g2"), k("g3"), k("g1")}},
                      GeminiCase{"LineBreaksAreNotTrimmed", {{k("GEMINI_API_KEYS"), k("g1\n")}}, 0, {k("g1\n")}},
                      GeminiCase{"OnlyCommasAndSpaces", {{k("GEMINI_API_KEYS"), k(" , ,\t,")}}, 7, {}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
