/*
 * Tests how free models are chosen and cached: load() turns the cache file into a primary model
 * and fallbacks, keeps() filters the list, score() ranks it, and refreshFromAPI() joins the two
 * into a new file that load() can read. The clock is fixed, so ages and scores come out exact. A
 * local HTTP server takes the place of the real service, and the cache lives in the test's home.
 */
#include "services/RaziRuruConfig.h"
#include "support/GatewayTestSupport.h"
#include "support/LocalHttpServer.h"
#include "utilities/Clock.h"

#include <QCoroTask>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// The raw JSON cases in LoadCases repeat this number as text, so the two have to change together.
const qint64 now = 1800000000;

class ModelPicker : public HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        Clock::setFixedForTesting(QDateTime::fromSecsSinceEpoch(now));
    }
    void TearDown() override
    {
        Clock::resetForTesting();
        // The override is set through a static call, so without this it would outlast the test and
        // point at a server that is gone.
        RaziRuruConfig::setApiBaseForTesting({});
        HomeTest::TearDown();
    }
    void writeCache(const QByteArray &json) { home->write(QStringLiteral(".zoq/raziruru-cache.json"), json); }
};

QStringList ids(int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out.append(QStringLiteral("p/m%1:free").arg(i));
    return out;
}

// The models all get the same _score, so a test that expects a certain order is relying on the
// order of the list.
QByteArray cacheWith(const QStringList &modelIds, double cachedAt)
{
    QJsonArray models;
    for (const QString &id : modelIds)
        models.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("_score"), 0.5}});
    return QJsonDocument(QJsonObject{{QStringLiteral("cached_at"), cachedAt}, {QStringLiteral("models"), models}}).toJson();
}

TEST_F(ModelPicker, LoadCases)
{
    struct Case
    {
        const char *name;
        QByteArray file; // empty: no file
        // std::nullopt means that no primary model could be chosen, which differs from an empty
        // name.
        std::optional<QString> primary;
        QStringList fallbacks;
        bool stale;
    };
    const QString orFree = QStringLiteral("openrouter/free");
    // An unreadable or malformed file gives no fallbacks at all, while a valid but empty list
    // still gives the router. The age limit is 21600 seconds: a cache written at now - 21600 is
    // fresh and one at now - 21601 is stale. With ten models, m0 becomes primary and the fallbacks
    // are the router plus m1 to m5, because ids(6).mid(1) drops m0. Router ids found in the list
    // are passed over, so the router appears once and does not become primary.
    const QList<Case> cases = {
        {"NoFile", {}, std::nullopt, {}, true},
        {"NotJson", "{nope", std::nullopt, {}, true},
        {"CachedAtNotNumber", R"({"cached_at":"1","models":[]})", std::nullopt, {}, true},
        {"ModelNotObject", R"({"cached_at":1800000000,"models":[1]})", std::nullopt, {}, true},
        {"EmptyModels", cacheWith({}, now - 10), std::nullopt, {orFree}, false},
        {"ExactlySixHoursIsFresh", cacheWith({}, now - 21600), std::nullopt, {orFree}, false},
        {"OneSecondMoreIsStale", cacheWith({}, now - 21601), std::nullopt, {orFree}, true},
        {"FreeSuffixAdded", cacheWith({QStringLiteral("a/b"), QStringLiteral("c/d:free")}, now), QStringLiteral("a/b:free"),
         {orFree, QStringLiteral("c/d:free")}, false},
        {"TenModels", cacheWith(ids(10), now), QStringLiteral("p/m0:free"), QStringList{orFree} + ids(6).mid(1), false},
        {"RouterNeverRepeated", cacheWith({QStringLiteral("openrouter/free"), QStringLiteral("x/openrouter/free:free"), QStringLiteral("a/b:free")}, now),
         QStringLiteral("a/b:free"), {orFree}, false},
        {"IdNotText", R"({"cached_at":1800000000,"models":[{"id":3},{"name":"x"},{"id":"a/b:free"}]})", QStringLiteral("a/b:free"),
         {orFree}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's file, so that a case without one really runs without one.
        QFile::remove(RaziRuruConfig::cachePath());
        if (!c.file.isEmpty())
            writeCache(c.file);
        const RaziRuruConfig result = RaziRuruConfig::load();
        EXPECT_EQ(result.primary, c.primary);
        EXPECT_EQ(result.fallbacks, c.fallbacks);
        EXPECT_EQ(result.isStale, c.stale);
    }
}

TEST(ModelFilter, KeepsFreeTextModelsOnly)
{
    struct Case
    {
        const char *json;
        bool kept;
    };
    // A model counts as free by its ":free" ending or by a prompt price that is exactly the text
    // "0"; "0.0" and the number 0 are refused. Being free is not enough: media names in the id are
    // matched whatever their case, and an output modality other than plain "text" is refused, even
    // "text+image". A missing modality is accepted.
    const QList<Case> cases = {
        {R"({"id":"a/b:free"})", true},
        {R"({"id":"a/b","pricing":{"prompt":"0"}})", true},
        {R"({"id":"a/b","pricing":{"prompt":"0.0"}})", false},
        {R"({"id":"a/b","pricing":{"prompt":0}})", false},
        {R"({"id":"openai/Whisper-1:free"})", false},
        {R"({"id":"google/veo-3:free"})", false},
        {R"({"id":"a/b:free","architecture":{"output_modality":"image"}})", false},
        {R"({"id":"a/b:free","architecture":{"output_modality":"text+image"}})", false},
        {R"({"id":"a/b:free","architecture":{"output_modality":"text"}})", true},
        {R"({"id":"a/b:free","architecture":{}})", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RaziRuruConfig::keeps(QJsonDocument::fromJson(c.json).object()), c.kept) << c.json;
}

TEST(ModelScore, AddsItsParts)
{
    const double day = 86400;
    struct Case
    {
        QJsonObject model;
        double score;
    };
    // Each case isolates one part of the sum. Context length earns 0.125 at 500000 and stops at
    // 0.25, so 4000000 earns no more than that. Age earns 0.15 for a model created now and nothing
    // after 730 days. The provider is compared with its case, so "Google" earns nothing where
    // "google" earns 0.1, and a leading slash does not hide the provider in "/arcee-ai/x".
    const QList<Case> cases = {
        {{{"id", "unknown/x"}}, 0.0},
        {{{"id", "unknown/x"}, {"supported_parameters", QJsonArray{"tool_choice"}}}, 0.3},
        {{{"id", "unknown/x"}, {"context_length", 500000}}, 0.125},
        {{{"id", "unknown/x"}, {"context_length", 4000000}}, 0.25},
        {{{"id", "unknown/qwen3-coder-deepseek"}}, 0.2},
        {{{"id", "unknown/x"}, {"created", double(now)}}, 0.15},
        {{{"id", "unknown/x"}, {"created", double(now) - 730 * day}}, 0.0},
        {{{"id", "google/x"}}, 0.1},
        {{{"id", "/arcee-ai/x"}}, 0.1 / 9},
        {{{"id", "Google/x"}}, 0.0},
    };
    // The tolerance is needed because sums of values such as 0.1 / 9 have no exact binary form.
    for (const Case &c : cases)
        EXPECT_NEAR(RaziRuruConfig::score(c.model, double(now)), c.score, 1e-9) << QJsonDocument(c.model).toJson().toStdString();
}

TEST_F(ModelPicker, RefreshWritesRankedCache)
{
    LocalHttpServer server;
    ASSERT_TRUE(server.listen());
    RaziRuruConfig::setApiBaseForTesting(server.baseUrl());
    // Of the five models, the paid one and the whisper one are filtered out. The best of the
    // remaining three is listed last, so the ranking has to move it.
    server.setHandler([](const LocalHttpServer::Request &) {
        return LocalHttpServer::Response::json(200, R"({"data":[
            {"id":"unknown/first:free","extra":{"kept":true}},
            {"id":"paid/model","pricing":{"prompt":"0.1"}},
            {"id":"unknown/second:free"},
            {"id":"google/best:free","supported_parameters":["tools"]},
            {"id":"media/whisper:free"}]})");
    });
    QCoro::waitFor(RaziRuruConfig::refreshFromAPI(QStringLiteral("or-key")));
    // Has to stop the test on failure, because first() on an empty list is undefined.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().method, QByteArray("GET"));
    EXPECT_EQ(server.requests().first().target, QByteArray("/api/v1/models"));
    EXPECT_EQ(server.requests().first().headers.value("authorization"), QByteArray("Bearer or-key"));

    QFile file(RaziRuruConfig::cachePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // Indented JSON starts its nested lines with four spaces; the compact form has no line breaks.
    EXPECT_TRUE(text.contains("\n    ")) << "not pretty-printed";
    const QJsonObject cache = QJsonDocument::fromJson(text).object();
    EXPECT_DOUBLE_EQ(cache.value(QStringLiteral("cached_at")).toDouble(), double(now));
    const QJsonArray models = cache.value(QStringLiteral("models")).toArray();
    ASSERT_EQ(models.size(), 3);
    // Best first; the two equal scores keep the order of the list.
    EXPECT_EQ(models.at(0).toObject().value(QStringLiteral("id")).toString(), QStringLiteral("google/best:free"));
    EXPECT_EQ(models.at(1).toObject().value(QStringLiteral("id")).toString(), QStringLiteral("unknown/first:free"));
    EXPECT_EQ(models.at(2).toObject().value(QStringLiteral("id")).toString(), QStringLiteral("unknown/second:free"));
    // Fields the picker has no use for must survive the trip into the cache.
    EXPECT_TRUE(models.at(1).toObject().value(QStringLiteral("extra")).toObject().value(QStringLiteral("kept")).toBool());
    // 0.1 for the provider plus 0.3 for tool support, here given as "tools" where the score test
    // uses "tool_choice".
    EXPECT_NEAR(models.at(0).toObject().value(QStringLiteral("_score")).toDouble(), 0.4, 1e-9);

    const RaziRuruConfig loaded = RaziRuruConfig::load();
    EXPECT_EQ(loaded.primary, QStringLiteral("google/best:free"));
    EXPECT_FALSE(loaded.isStale);
}

TEST_F(ModelPicker, FailedRefreshLeavesCacheAlone)
{
    LocalHttpServer server;
    ASSERT_TRUE(server.listen());
    RaziRuruConfig::setApiBaseForTesting(server.baseUrl());
    // Already stale at 99999 seconds old, which shows that even an outdated cache is worth more
    // than a failed answer.
    const QByteArray old = cacheWith({QStringLiteral("old/model:free")}, now - 99999);
    writeCache(old);
    // The 401 carries a well-formed body, so the status code alone has to cause the refusal. The
    // others succeed as HTTP but are not JSON, hold an object where the list belongs, or have an
    // array at the top.
    const QList<LocalHttpServer::Response> answers = {LocalHttpServer::Response::json(401, R"({"data":[]})"),
                                                      LocalHttpServer::Response::json(200, "not json"),
                                                      LocalHttpServer::Response::json(200, R"({"data":{}})"),
                                                      LocalHttpServer::Response::json(200, R"([1,2])")};
    for (const auto &answer : answers) {
        server.setHandler([answer](const LocalHttpServer::Request &) { return answer; });
        QCoro::waitFor(RaziRuruConfig::refreshFromAPI(QStringLiteral("k")));
        QFile file(RaziRuruConfig::cachePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Compares the bytes, so rewriting the same models with a new cached_at would fail too.
        EXPECT_EQ(file.readAll(), old);
    }
    // With the server closed the request gets no HTTP answer at all, and the refresh still has to
    // return.
    server.close();
    QCoro::waitFor(RaziRuruConfig::refreshFromAPI(QStringLiteral("k")));
    EXPECT_EQ(RaziRuruConfig::load().primary, QStringLiteral("old/model:free"));
}

} // namespace
