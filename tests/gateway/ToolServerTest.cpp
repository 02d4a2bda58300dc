/*
 * Checks how a connector's type and saved settings become the entry that launches its tool server.
 * Each case names a connector with its settings and expects either a complete entry or, with a
 * null package, none. The test writes the case's environment file, calls mcpConfig() and compares
 * the command, arguments and variables in full.
 */
#include "services/OpenClawService.h"
#include "support/GatewayTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

struct ToolCase
{
    const char *name;
    QMap<QString, QString> environment; // ~/.zoq/.env
    const char *type;
    QMap<QString, QString> config;
    const char *package; // nullptr: no entry
    // Read only when package is set, so cases without an entry leave it null.
    const char *env;     // the entry's env object as JSON
};
// GoogleTest finds this by argument type, so it has to stay in the namespace of ToolCase; without
// it a failure would print raw bytes.
void PrintTo(const ToolCase &c, std::ostream *os)
{
    *os << c.name;
}

QString s(const char *t)
{
    return QString::fromUtf8(t);
}

class ToolServers : public HomeTest, public ::testing::WithParamInterface<ToolCase>
{
};

TEST_P(ToolServers, EntryForConnector)
{
    const ToolCase &c = GetParam();
    removeProviderKeys();
    writeEnvFile(*home, c.environment);
    const auto entry = OpenClawService::mcpConfig(s(c.type), c.config);
    if (!c.package) {
        // The message is built only when the check fails, which is when there is an entry to
        // dereference.
        EXPECT_FALSE(entry) << QJsonDocument(*entry).toJson().toStdString();
        return;
    }
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->value(QStringLiteral("command")).toString(), QStringLiteral("npx"));
    // The -y lets npx install without asking, and the package text includes its exact version.
    EXPECT_EQ(entry->value(QStringLiteral("args")).toArray(), (QJsonArray{QStringLiteral("-y"), s(c.package)}));
    EXPECT_EQ(entry->value(QStringLiteral("env")).toObject(), QJsonDocument::fromJson(c.env).object());
    // Command, args and env, so any further key fails.
    EXPECT_EQ(entry->keys().size(), 3);
}

// A setting counts by being present, so an empty Notion key still gives an entry, and values pass
// through with their blanks. GitLab's domain is joined as it stands: "not a url" gives "not a
// url/api/v4", and no domain gives the public address. Case names become part of the test names,
// so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolServers,
    ::testing::Values(
        ToolCase{"NotionEmptyKeyStillCounts", {}, "notion", {{s("api_key"), s("")}}, "@notionhq/notion-mcp-server@2.5.2",
                 R"({"NOTION_TOKEN":""})"},
        ToolCase{"GitHub", {}, "github", {{s("personal_access_token"), s(" pat ")}}, "@modelcontextprotocol/server-github@2025.4.8",
                 R"({"GITHUB_PERSONAL_ACCESS_TOKEN":" pat "})"},
        ToolCase{"GitHubWithoutToken", {}, "github", {{s("api_key"), s("k")}}, nullptr, nullptr},
        ToolCase{"GitLabOwnDomainUnchecked", {}, "gitlab", {{s("personal_access_token"), s("gl")}, {s("domain"), s("not a url")}},
                 "@modelcontextprotocol/server-gitlab@2025.4.25",
                 R"({"GITLAB_PERSONAL_ACCESS_TOKEN":"gl","GITLAB_API_URL":"not a url/api/v4"})"},
        ToolCase{"GitLabPublicService", {}, "gitlab", {{s("personal_access_token"), s("gl")}},
                 "@modelcontextprotocol/server-gitlab@2025.4.25",
                 R"({"GITLAB_PERSONAL_ACCESS_TOKEN":"gl","GITLAB_API_URL":"https://gitlab.com/api/v4"})"},
        // No package on npm serves these with the connector's variables: no entry, whatever the input.
        ToolCase{"Linear", {}, "linear", {{s("api_key"), s("lin")}}, nullptr, nullptr},
        ToolCase{"Todoist", {}, "todoist", {{s("api_key"), s("td")}}, nullptr, nullptr},
        ToolCase{"Jira", {}, "jira", {{s("email"), s("e")}, {s("api_token"), s("t")}, {s("domain"), s("d")}}, nullptr, nullptr},
        ToolCase{"Twitter", {{s("TWITTER_API_KEY"), s("tk")}}, "twitter", {{s("access_token"), s("at")}}, nullptr, nullptr},
        ToolCase{"Outlook", {{s("OUTLOOK_CLIENT_ID"), s("id")}}, "outlook", {{s("refresh_token"), s("rt")}}, nullptr, nullptr},
        ToolCase{"Spotify", {{s("SPOTIFY_CLIENT_ID"), s("id")}}, "spotify", {{s("refresh_token"), s("rt")}}, nullptr, nullptr},
        ToolCase{"HomeAssistant", {}, "home_assistant", {{s("url"), s("http://ha")}, {s("access_token"), s("ha")}}, nullptr,
                 nullptr},
        ToolCase{"EmptyConfig", {}, "notion", {}, nullptr, nullptr},
        ToolCase{"TypeIsCaseSensitive", {}, "Notion", {{s("api_key"), s("k")}}, nullptr, nullptr},
        ToolCase{"OtherType", {}, "maton_key", {{s("api_key"), s("k")}}, nullptr, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
