#include "config/Environment.h"
#include "services/ConnectorService.h"
#include "utilities/Files.h"

#include "support/LocalHttpServer.h"
#include "support/TempHome.h"

#include <QFile>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

using testsupport::LocalHttpServer;

namespace {

class OAuthLinks : public testsupport::HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        // The server has to listen before its base URL can go into the environment below.
        ASSERT_TRUE(server.listen());
        qputenv("SPOTIFY_ACCOUNTS_URL", server.baseUrl().toUtf8());
        qputenv("SPOTIFY_CLIENT_ID", "client-1");
        // These characters have a meaning in a form body: a raw "&" would start a new field and a
        // raw "+" would be read as a space, so a secret sent without encoding would arrive
        // changed.
        qputenv("SPOTIFY_CLIENT_SECRET", "s&e=c+r t");
        // Comes after the variables are set, so that the values read from here on are the ones of
        // this test.
        Environment::resetForTesting();
        // The default answer; a test that needs another one calls answer() again before it opens
        // its link.
        answer(200, R"({"access_token":"at","refresh_token":"rt-1","token_type":"Bearer"})");
    }
    void TearDown() override
    {
        for (const char *name : {"SPOTIFY_ACCOUNTS_URL", "SPOTIFY_CLIENT_ID", "SPOTIFY_CLIENT_SECRET"})
            qunsetenv(name);
        Environment::resetForTesting();
        // An object without a "connectors" list loads as no connectors, which clears what the test
        // left in the shared service. It has to happen before HomeTest::TearDown, because the
        // write still needs home.
        home->write(QStringLiteral(".zoq/connectors.json"), "{}");
        QCoro::waitFor(service().loadConnectors());
        HomeTest::TearDown();
    }
    static ConnectorService &service() { return ConnectorService::shared(); }
    void answer(int status, const QByteArray &body)
    {
        // The handler keeps its own copies of status and body, since it runs for requests that
        // arrive after answer() has returned.
        server.setHandler([status, body](const LocalHttpServer::Request &) { return LocalHttpServer::Response::json(status, body); });
    }
    // Blocks until the callback coroutine has finished, so a test can check the results on its
    // next line.
    void open(const char *link) { QCoro::waitFor(service().handleOAuthCallback(QString::fromUtf8(link))); }
    // The form fields of the one token request, decoded.
    QMap<QString, QString> form() const
    {
        QMap<QString, QString> fields;
        // With no request, or more than one, the map stays empty and the caller's comparison
        // fails, instead of at(0) reading past the end.
        if (server.requests().size() != 1)
            return fields;
        for (const QByteArray &pair : server.requests().at(0).body.split('&')) {
            const int eq = pair.indexOf('=');
            // fromPercentEncoding leaves "+" alone, so only %20 counts as a space here:
            // "a%26b%3Dc%2Bd" becomes "a&b=c+d".
            fields.insert(QString::fromUtf8(pair.left(eq)), QUrl::fromPercentEncoding(pair.mid(eq + 1)));
        }
        return fields;
    }

    LocalHttpServer server;
};

// One link that must succeed: type is the connector it is stored under, redirect the redirect_uri
// sent to the endpoint, and code the decoded code.
struct Success
{
    const char *name;
    const char *link;
    const char *type;
    const char *redirect;
    const char *code;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name in
// failures rather than the raw bytes of the struct.
void PrintTo(const Success &c, std::ostream *os)
{
    *os << c.name;
}

class OAuthSuccess : public OAuthLinks, public ::testing::WithParamInterface<Success>
{
};

TEST_P(OAuthSuccess, ExchangesTheCodeAndKeepsTheRefreshToken)
{
    const Success c = GetParam();
    open(c.link);
    // Stops the test here when the request is missing, because the next line takes a reference to
    // the first one.
    ASSERT_EQ(server.requests().size(), 1);
    const auto &request = server.requests().at(0);
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.target, QByteArray("/api/token"));
    EXPECT_EQ(request.headers.value("content-type"), QByteArray("application/x-www-form-urlencoded"));
    // The whole map is compared, so an extra form field fails the test just as a missing one does.
    const QMap<QString, QString> expected = {{"grant_type", "authorization_code"}, {"code", QString::fromUtf8(c.code)},
                                             {"redirect_uri", QString::fromUtf8(c.redirect)}, {"client_id", "client-1"},
                                             {"client_secret", "s&e=c+r t"}};
    EXPECT_EQ(form(), expected);
    // Only unreserved characters travel unencoded.
    EXPECT_TRUE(request.body.contains("client_secret=s%26e%3Dc%2Br%20t")) << request.body.constData();

    ASSERT_EQ(service().connectors().size(), 1);
    const Connector &saved = service().connectors().at(0);
    EXPECT_EQ(saved.connectorType, QString::fromUtf8(c.type));
    // The type itself serves as the display name, so a link for outlook is listed as "outlook".
    EXPECT_EQ(saved.displayName, QString::fromUtf8(c.type));
    EXPECT_TRUE(saved.isActive);
    // The answer also carried an access token and a token type; neither may be stored.
    EXPECT_EQ(saved.config, (QMap<QString, QString>{{"refresh_token", "rt-1"}}));
    // Reads the list back from disk, which shows that the connector was written and not just held
    // in memory.
    EXPECT_EQ(ConnectorService::ConnectorFile::decode(files::readAll(home->zoq() + QStringLiteral("/connectors.json")).value_or(""))->connectors.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, OAuthSuccess,
    ::testing::Values(
        Success{"state_names_the_type", "zoq://oauth/spotify/callback?code=abc&state=outlook", "outlook", "zoq://oauth/spotify/callback", "abc"},
        Success{"no_state", "zoq://oauth/spotify/callback?code=abc", "spotify", "zoq://oauth/spotify/callback", "abc"},
        Success{"state_without_value", "zoq://oauth/spotify/callback?code=abc&state", "spotify", "zoq://oauth/spotify/callback", "abc"},
        Success{"empty_state", "zoq://oauth/spotify/callback?code=abc&state=", "spotify", "zoq://oauth/spotify/callback", "abc"},
        Success{"no_path", "zoq://oauth?code=abc", "spotify", "zoq://oauth/spotify/callback", "abc"},
        Success{"only_callback", "zoq://oauth/callback?code=abc", "spotify", "zoq://oauth/callback/callback", "abc"},
        Success{"provider_keeps_case", "zoq://oauth/Outlook/callback?state=outlook&code=abc", "outlook", "zoq://oauth/Outlook/callback", "abc"},
        Success{"empty_code", "zoq://oauth/spotify/callback?code=", "spotify", "zoq://oauth/spotify/callback", ""},
        Success{"escaped_code", "zoq://oauth/spotify/callback?code=a%26b%3Dc+d", "spotify", "zoq://oauth/spotify/callback", "a&b=c+d"}),
    [](const auto &info) { return std::string(info.param.name); });

// One link that must fail. status and body script the endpoint's answer, error is the expected
// message or its beginning, and requested says whether the server should have seen a token
// request.
struct Failure
{
    const char *name;
    const char *link;
    int status; // 0: the endpoint is gone
    QByteArray body;
    const char *error;
    bool prefixOnly; // the rest is the platform's own description
    bool requested;
};

void PrintTo(const Failure &c, std::ostream *os)
{
    *os << c.name;
}

class OAuthFailure : public OAuthLinks, public ::testing::WithParamInterface<Failure>
{
};

TEST_P(OAuthFailure, RecordsWhyAndSavesNothing)
{
    const Failure c = GetParam();
    // Closing the server leaves its address in the environment, so the exchange runs into a failed
    // connection.
    if (c.status == 0)
        server.close();
    else
        answer(c.status, c.body);
    // The spy is attached before the link is opened, as signals sent earlier would not be counted.
    QSignalSpy changed(&service(), &ConnectorService::errorChanged);
    open(c.link);
    EXPECT_EQ(changed.count(), 1);
    if (c.prefixOnly) {
        EXPECT_TRUE(service().error().startsWith(QString::fromUtf8(c.error))) << service().error().toStdString();
        // The message must be longer than the prefix, so a bare "OAuth failed: " without a
        // description does not pass.
        EXPECT_GT(service().error().size(), qsizetype(strlen(c.error)));
    } else {
        EXPECT_EQ(service().error(), QString::fromUtf8(c.error));
    }
    EXPECT_EQ(server.requests().size(), c.requested ? 1 : 0);
    EXPECT_TRUE(service().connectors().isEmpty());
    // The test wrote no connector file, so one that exists now would have come from the failed
    // link.
    EXPECT_FALSE(QFile::exists(home->zoq() + QStringLiteral("/connectors.json")));
}

// A denial wins even if a code is present. "?code" without "=" counts as no code, unlike "?code="
// in the success table. A refusal quotes the response body, or "Unknown" when the bytes are not
// valid UTF-8, as with ff fe. A refresh token that is the number 7 is treated like a missing one.
INSTANTIATE_TEST_SUITE_P(
    Table, OAuthFailure,
    ::testing::Values(
        Failure{"denied_even_with_code", "zoq://oauth/spotify/callback?error=access_denied&code=x", 200, {}, "OAuth denied: access_denied", false, false},
        Failure{"no_code", "zoq://oauth/spotify/callback?state=spotify", 200, {}, "No authorization code received", false, false},
        Failure{"code_without_value", "zoq://oauth/spotify/callback?code", 200, {}, "No authorization code received", false, false},
        Failure{"refused", "zoq://oauth/spotify/callback?code=c", 400, R"({"error":"invalid_grant"})",
                R"(OAuth failed: Token exchange failed: {"error":"invalid_grant"})", false, true},
        Failure{"refused_not_utf8", "zoq://oauth/spotify/callback?code=c", 500, "\xff\xfe", "OAuth failed: Token exchange failed: Unknown", false, true},
        Failure{"not_json", "zoq://oauth/spotify/callback?code=c", 200, "nope", "OAuth failed: ", true, true},
        Failure{"not_an_object", "zoq://oauth/spotify/callback?code=c", 200, R"([{"refresh_token":"r"}])",
                "OAuth failed: Invalid response from OAuth provider", false, true},
        Failure{"no_refresh_token", "zoq://oauth/spotify/callback?code=c", 200, R"({"access_token":"a"})", "No refresh token received.", false, true},
        Failure{"refresh_token_not_text", "zoq://oauth/spotify/callback?code=c", 200, R"({"refresh_token":7})", "No refresh token received.", false, true},
        Failure{"endpoint_gone", "zoq://oauth/spotify/callback?code=c", 0, {}, "OAuth failed: ", true, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(OAuthLinks, UnparsableLinksChangeNothingAndSuccessKeepsAnOlderError)
{
    QSignalSpy changed(&service(), &ConnectorService::errorChanged);
    // The raw space makes the link unparsable, so it is dropped without an error and without a
    // request.
    open("zoq://oauth/spotify/callback?code=a b");
    EXPECT_EQ(changed.count(), 0);
    EXPECT_TRUE(server.requests().isEmpty());

    // The first link records a denial and the second succeeds; the success stores its connector
    // but does not clear the recorded error.
    open("zoq://oauth/spotify/callback?error=nope");
    open("zoq://oauth/spotify/callback?code=good");
    EXPECT_EQ(service().error(), QStringLiteral("OAuth denied: nope"));
    EXPECT_TRUE(service().isConnected(QStringLiteral("spotify")));
}

// Any web page can open such a link: it must not replace a key the user typed, nor put a token
// under a connector that does not sign in through OAuth.
TEST_F(OAuthLinks, StoresOnlyUnderOAuthConnectorsNeverOverATypedKey)
{
    const QByteArray typed = R"({"connectors":[
        {"connectorType":"maton_key","displayName":"Maton API Key","config":{"api_key":"typed-maton"},"isActive":true},
        {"connectorType":"openai","displayName":"OpenAI","config":{"api_key":"typed-openai"},"isActive":true},
        {"connectorType":"imessage","displayName":"iMessage","config":{"enabled":"true"},"isActive":true}]})";
    home->write(QStringLiteral(".zoq/connectors.json"), typed);
    QCoro::waitFor(service().loadConnectors());
    // The first three types are in the file and the last three are not, so the refusal depends on
    // the type and not on whether an entry exists.
    for (const char *type : {"maton_key", "openai", "imessage", "github", "openrouter_oauth", "anything"}) {
        open(QByteArray("zoq://oauth/spotify/callback?code=attacker&state=") + type);
        EXPECT_EQ(service().error(), QStringLiteral("OAuth refused: \"%1\" is not a connector that signs in through OAuth")
                                         .arg(QString::fromLatin1(type)));
    }
    EXPECT_TRUE(server.requests().isEmpty()) << "no code is exchanged for a connector that cannot take it";
    // A byte comparison also catches a rewrite with equal content, because the service writes
    // compact JSON and this text has line breaks.
    EXPECT_EQ(files::readAll(home->zoq() + QStringLiteral("/connectors.json")), typed);
    EXPECT_EQ(service().configFor(QStringLiteral("maton_key"))->value(QStringLiteral("api_key")), QStringLiteral("typed-maton"));

    // After the refusals the same service still accepts an OAuth type: it is added to the three
    // typed entries, which makes four.
    open("zoq://oauth/spotify/callback?code=c&state=spotify");
    EXPECT_EQ(service().connectors().size(), 4);
    EXPECT_EQ(service().configFor(QStringLiteral("spotify")), (QMap<QString, QString>{{"refresh_token", "rt-1"}}));
    EXPECT_EQ(service().configFor(QStringLiteral("maton_key"))->value(QStringLiteral("api_key")), QStringLiteral("typed-maton"));
}

TEST_F(OAuthLinks, EmptyClientCredentialsAreStillSent)
{
    qunsetenv("SPOTIFY_CLIENT_ID");
    qunsetenv("SPOTIFY_CLIENT_SECRET");
    Environment::resetForTesting();
    open("zoq://oauth/spotify/callback?code=c");
    // The default "absent" tells a field that was not sent from one sent empty; a null QString
    // compares equal to an empty one.
    EXPECT_EQ(form().value(QStringLiteral("client_id"), QStringLiteral("absent")), QString());
    EXPECT_EQ(form().value(QStringLiteral("client_secret"), QStringLiteral("absent")), QString());
}

} // namespace
