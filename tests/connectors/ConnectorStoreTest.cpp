/*
 * Checks how connector lists are turned into JSON and back, and which names belong to a connector
 * type. The same format is read by ConnectorStore on the gateway side and by
 * ConnectorService::ConnectorFile, and a shared sample shows that both accept it. Decoding is all
 * or nothing: one bad entry leaves no list. The remaining tests compare the registry, the category
 * titles and the environment variable names with tables written out here, so a change to one of
 * those names has to be made in both places.
 */
#include "services/OpenClawService.h"
#include "support/TempHome.h"

#include <QFile>

#include <gtest/gtest.h>

using testsupport::HomeTest;

namespace {

// Gives the tests a home directory of their own, since load() reads the connector file from there.
class ConnectorFile : public HomeTest
{
};

TEST_F(ConnectorFile, DecodesEntriesAndIgnoresOtherKeys)
{
    // "id" inside an entry and "version" beside the list are unknown keys; they are skipped and do
    // not make the file invalid.
    home->write(QStringLiteral(".zoq/connectors.json"), R"({"connectors":[
        {"connectorType":"maton_key","displayName":"Maton","config":{"api_key":"k"},"isActive":true,"id":"x"},
        {"connectorType":"imessage","displayName":"iMessage","config":{},"isActive":false}],"version":2})");
    const auto store = OpenClawService::ConnectorStore::load();
    ASSERT_EQ(store.connectors.size(), 2);
    EXPECT_EQ(store.connectors.at(0).config.value(QStringLiteral("api_key")), QStringLiteral("k"));
    EXPECT_FALSE(store.connectors.at(1).isActive);
    // Encoding the loaded list and decoding it again checks that the writer produces what the
    // reader accepts.
    const auto again = OpenClawService::ConnectorStore::decode(store.encode());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->connectors.at(0).connectorType, QStringLiteral("maton_key"));
}

TEST_F(ConnectorFile, OneBadEntryMeansNoConnectors)
{
    // In order: a second entry without isActive after a valid first one, a number as a config
    // value, text in place of a boolean, no "connectors" key, and text that is not JSON.
    const char *bad[] = {
        R"({"connectors":[{"connectorType":"a","displayName":"A","config":{},"isActive":true},
                          {"connectorType":"b","displayName":"B","config":{}}]})",
        R"({"connectors":[{"connectorType":"a","displayName":"A","config":{"n":1},"isActive":true}]})",
        R"({"connectors":[{"connectorType":"a","displayName":"A","config":{},"isActive":"yes"}]})",
        R"({"other":[]})",
        "not json",
    };
    for (const char *json : bad) {
        home->write(QStringLiteral(".zoq/connectors.json"), json);
        // load() reports no failure through its result: a broken file looks the same as an empty
        // list, and so does the missing file below.
        EXPECT_TRUE(OpenClawService::ConnectorStore::load().connectors.isEmpty()) << json;
    }
    QFile::remove(home->zoq() + QStringLiteral("/connectors.json"));
    EXPECT_TRUE(OpenClawService::ConnectorStore::load().connectors.isEmpty());
}

} // namespace

#include "models/ConnectorRegistry.h"
#include "services/ConnectorService.h"

#include <QSet>

namespace {

using ConnectorFileRecord = ConnectorService::ConnectorFile;

TEST(ConnectorFileEncoding, CompactWithEscapedSlashesAndPlainUtf8)
{
    // An empty list still writes the "connectors" key, without which the text would not decode
    // again.
    EXPECT_EQ(ConnectorFileRecord{}.encode(), QByteArray(R"({"connectors":[]})"));

    ConnectorFileRecord file;
    file.connectors.append({QStringLiteral("a/b"), QStringLiteral("Café / Bar"), {{QStringLiteral("url"), QStringLiteral("https://x.y/z")}}, true});
    file.connectors.append({QStringLiteral("imessage"), QStringLiteral("iMessage"), {}, false});
    const QByteArray bytes = file.encode();
    // The display name is the one value with spaces, so it is cut from a copy first; a space that
    // remains would be formatting between the tokens.
    EXPECT_FALSE(QByteArray(bytes).replace("Caf\xc3\xa9 \\/ Bar", "").contains(' ')) << bytes.constData();
    EXPECT_FALSE(bytes.contains('\n'));
    EXPECT_TRUE(bytes.contains(R"("connectorType":"a\/b")")) << bytes.constData();
    EXPECT_TRUE(bytes.contains(R"("https:\/\/x.y\/z")")) << bytes.constData();
    EXPECT_TRUE(bytes.contains("Caf\xc3\xa9 \\/ Bar")) << bytes.constData();
    EXPECT_TRUE(bytes.contains(R"("config":{})"));
    // Each slash must have a backslash before it. The sample has five: one in the type, one in the
    // display name and three in the URL, so both counts are 5.
    EXPECT_EQ(bytes.count('/'), bytes.count("\\/"));

    const auto again = ConnectorFileRecord::decode(bytes);
    ASSERT_TRUE(again);
    ASSERT_EQ(again->connectors.size(), 2);
    EXPECT_EQ(again->connectors.at(0).connectorType, QStringLiteral("a/b"));
    EXPECT_EQ(again->connectors.at(0).displayName, QStringLiteral("Café / Bar"));
    EXPECT_EQ(again->connectors.at(0).config.value(QStringLiteral("url")), QStringLiteral("https://x.y/z"));
    EXPECT_FALSE(again->connectors.at(1).isActive);
    // What the gateway side reads is the same file.
    const auto gatewaySide = OpenClawService::ConnectorStore::decode(bytes);
    ASSERT_TRUE(gatewaySide);
    EXPECT_EQ(gatewaySide->connectors.at(0).connectorType, QStringLiteral("a/b"));
}

TEST(ConnectorFileEncoding, DecodeKeepsRepeatedTypesInOrderAndFailsWhole)
{
    // A repeated type is neither merged nor rejected, and the order is kept, which matters to
    // lookups that take the first match.
    const auto file = ConnectorFileRecord::decode(R"({"connectors":[
        {"connectorType":"x","displayName":"first","config":{},"isActive":false},
        {"connectorType":"x","displayName":"second","config":{},"isActive":true}]})");
    ASSERT_TRUE(file);
    ASSERT_EQ(file->connectors.size(), 2);
    EXPECT_EQ(file->connectors.at(0).displayName, QStringLiteral("first"));
    EXPECT_EQ(file->connectors.at(1).displayName, QStringLiteral("second"));
    // A null display name is not accepted as an empty one; it fails the decode.
    EXPECT_FALSE(ConnectorFileRecord::decode(R"({"connectors":[{"connectorType":"x","displayName":null,"config":{},"isActive":true}]})"));
}

TEST(ConnectorCatalogue, IsEmptyAndCategoriesMatchTheirTitlesExactly)
{
    EXPECT_TRUE(ConnectorRegistry::connectors().isEmpty());
    for (const char *type : {"maton_key", "imessage", "spotify", ""})
        EXPECT_FALSE(ConnectorRegistry::connector(QString::fromUtf8(type))) << type;

    const QStringList titles = {"AI Providers", "Google",  "Search", "Productivity", "Developer",    "Communication",
                                "Social",       "Media",   "Voice & AI", "Smart Home", "Maton Gateway"};
    // Has to hold before the loop, which indexes both lists with the same i.
    ASSERT_EQ(connectorcategory::allCases().size(), titles.size());
    // Collects the categories seen; if two titles led to the same one, the set would end up
    // smaller than the list of titles.
    QSet<ConnectorCategory> seen;
    for (int i = 0; i < titles.size(); ++i) {
        const ConnectorCategory category = connectorcategory::allCases().at(i);
        EXPECT_EQ(connectorcategory::rawValue(category), titles.at(i));
        // Checks the way back as well, so title and category map to each other in both directions.
        EXPECT_EQ(connectorcategory::fromRawValue(titles.at(i)), category);
        seen.insert(category);
    }
    EXPECT_EQ(seen.size(), titles.size());
    EXPECT_EQ(connectorcategory::fromRawValue(QStringLiteral("Voice & AI")), ConnectorCategory::voice);
    // Lookup is exact: the enumerator's own name, a different case, an empty string and a leading
    // space all find nothing.
    for (const char *other : {"voice", "Voice & Ai", "google", "", " Media"})
        EXPECT_FALSE(connectorcategory::fromRawValue(QString::fromUtf8(other))) << other;
}

} // namespace

namespace {

TEST(ConnectorKeyNames, EveryKeyedTypeHasItsVariableAndNoOtherTypeHasOne)
{
    // The variable cannot be derived by putting the type in capitals: brave_search gives
    // BRAVE_API_KEY and maton_key gives MATON_API_KEY. The pairs are therefore written out one by
    // one.
    const QList<QPair<QString, QString>> named = {
        {"maton_key", "MATON_API_KEY"},       {"anthropic", "ANTHROPIC_API_KEY"},   {"openai", "OPENAI_API_KEY"},
        {"gemini", "GEMINI_API_KEY"},         {"openrouter", "OPENROUTER_API_KEY"}, {"xai", "XAI_API_KEY"},
        {"mistral", "MISTRAL_API_KEY"},       {"groq", "GROQ_API_KEY"},             {"deepseek", "DEEPSEEK_API_KEY"},
        {"together", "TOGETHER_API_KEY"},     {"brave_search", "BRAVE_API_KEY"},    {"tavily", "TAVILY_API_KEY"},
        {"exa", "EXA_API_KEY"},               {"firecrawl", "FIRECRAWL_API_KEY"},   {"perplexity", "PERPLEXITY_API_KEY"},
        {"elevenlabs", "ELEVENLABS_API_KEY"}, {"deepgram", "DEEPGRAM_API_KEY"},
    };
    for (const auto &[type, variable] : named)
        EXPECT_EQ(ConnectorService::environmentVariableName(type), variable) << type.toStdString();
    // Types without a variable give no value. That includes notion, which does take a key,
    // openrouter_oauth beside the mapped openrouter, and near misses such as "Anthropic" and
    // "maton".
    for (const char *type : {"imessage", "openrouter_oauth", "spotify", "notion", "Anthropic", "maton", ""})
        EXPECT_FALSE(ConnectorService::environmentVariableName(QString::fromUtf8(type))) << type;
}

} // namespace
