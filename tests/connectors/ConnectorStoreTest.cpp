#include "services/OpenClawService.h"
#include "support/TempHome.h"

#include <QFile>

#include <gtest/gtest.h>

using testsupport::HomeTest;

namespace {

class ConnectorFile : public HomeTest
{
};

TEST_F(ConnectorFile, DecodesEntriesAndIgnoresOtherKeys)
{
    home->write(QStringLiteral(".zoq/connectors.json"), R"({"connectors":[
        {"connectorType":"maton_key","displayName":"Maton","config":{"api_key":"k"},"isActive":true,"id":"x"},
        {"connectorType":"imessage","displayName":"iMessage","config":{},"isActive":false}],"version":2})");
    const auto store = OpenClawService::ConnectorStore::load();
    ASSERT_EQ(store.connectors.size(), 2);
    EXPECT_EQ(store.connectors.at(0).config.value(QStringLiteral("api_key")), QStringLiteral("k"));
    EXPECT_FALSE(store.connectors.at(1).isActive);
    const auto again = OpenClawService::ConnectorStore::decode(store.encode());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->connectors.at(0).connectorType, QStringLiteral("maton_key"));
}

TEST_F(ConnectorFile, OneBadEntryMeansNoConnectors)
{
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
        EXPECT_TRUE(OpenClawService::ConnectorStore::load().connectors.isEmpty()) << json;
    }
    QFile::remove(home->zoq() + QStringLiteral("/connectors.json"));
    EXPECT_TRUE(OpenClawService::ConnectorStore::load().connectors.isEmpty());
}

} // namespace
