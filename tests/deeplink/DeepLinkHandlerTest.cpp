/*
 * Checks the way of a deep link from its raw text to its outcome. The routing tests replace the
 * three destinations of DeepLinkHandler with recorders and look only at which one a link reaches.
 * The RawUrl tests cover the splitting and decoding of link text by themselves. The connector
 * tests run the real handler against the shared ConnectorService, with a local server as token
 * endpoint, and read the outcome from the service's error. Handling is asynchronous, so each test
 * that calls handleURL has to let the event loop run before it looks at the result.
 */
#include "services/AuthService.h"
#include "services/ConnectorService.h"
#include "services/DeepLinkHandler.h"

#include "config/Environment.h"
#include "support/LocalHttpServer.h"
#include "support/TempHome.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Records which destination each link reached, and with what text.
class RecordingRouter : public DeepLinkHandler
{
public:
    using DeepLinkHandler::DeepLinkHandler;
    // One entry per routed link: the destination, a space, then the link text as received.
    QStringList routed;

protected:
    QCoro::Task<> routeToOpenRouter(const QString &url) override
    {
        routed.append(QStringLiteral("openrouter ") + url);
        // Makes the override a coroutine that finishes at once; without it the function would have
        // to return a task itself.
        co_return;
    }
    QCoro::Task<> routeToOAuth(const QString &url) override
    {
        routed.append(QStringLiteral("oauth ") + url);
        co_return;
    }
    QCoro::Task<> routeToAuth(const QString &url) override
    {
        routed.append(QStringLiteral("auth ") + url);
        co_return;
    }
};

// One row of the routing table; name also becomes part of the test's name, so it may hold only
// letters, digits and underscores.
struct RouteCase
{
    const char *name;
    const char *link;
    const char *destination; // null: dropped
};

void PrintTo(const RouteCase &c, std::ostream *os)
{
    *os << c.name;
}

class Routing : public ::testing::TestWithParam<RouteCase>
{
};

TEST_P(Routing, GoesByTheExactHostWithTheTextUnchanged)
{
    const RouteCase c = GetParam();
    // The overrides never touch the two services; they are here because the constructor asks for
    // them.
    RecordingRouter router(AuthService::shared(), ConnectorService::shared());
    const QString link = QString::fromUtf8(c.link);
    router.handleURL(link);
    // The router returns before any handler runs.
    EXPECT_TRUE(router.routed.isEmpty());
    // Gives the deferred routing time to run. For a dropped link this is also the window in which
    // a wrong call would show up.
    QTest::qWait(20);
    if (!c.destination) {
        EXPECT_TRUE(router.routed.isEmpty());
        return;
    }
    // Comparing the whole list proves two things at once: exactly one destination was reached, and
    // the link arrived without being re-encoded.
    EXPECT_EQ(router.routed, QStringList{QString::fromUtf8(c.destination) + QLatin1Char(' ') + link});
}

INSTANTIATE_TEST_SUITE_P(
    Table, Routing,
    ::testing::Values(RouteCase{"openrouter_with_query", "zoq://openrouter?code=abc", "openrouter"},
                      RouteCase{"openrouter_other_case", "zoq://OpenRouter?code=abc", "auth"},
                      RouteCase{"openrouter_other_scheme", "https://openrouter/?code=abc", "openrouter"},
                      RouteCase{"openrouter_with_user_and_port", "zoq://me@openrouter:8080/x", "openrouter"},
                      RouteCase{"oauth_callback", "zoq://oauth/spotify/callback?code=c&state=spotify", "oauth"},
                      RouteCase{"oauth_other_case", "zoq://OAUTH/spotify/callback?code=c", "auth"},
                      RouteCase{"auth_callback_fragment_verbatim", "zoq://auth/callback#access_token=a%2Bb&x=%zz", "auth"},
                      RouteCase{"other_host", "zoq://settings", "auth"},
                      RouteCase{"no_host", "zoq:openrouter", "auth"},
                      RouteCase{"empty_host", "zoq:///oauth", "auth"},
                      RouteCase{"not_a_url_space", "zoq://openrouter?code=a b", nullptr},
                      RouteCase{"not_a_url_newline", "zoq://auth/callback\n", nullptr},
                      RouteCase{"empty", "", nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RawUrl, SplitsTheTextAsWritten)
{
    struct Case
    {
        const char *text;
        // An empty optional means the part is absent, which the parser keeps apart from a part
        // that is present.
        std::optional<const char *> scheme, host;
        const char *path;
        std::optional<const char *> query, fragment;
    };
    // Case is kept, as in ZOQ and Auth, and escapes stay encoded. Without // there is no host and
    // the rest is path: zoq:auth/callback gives auth/callback. User and port are cut from the
    // host, but the brackets of an IPv6 address stay. The fragment starts at the first #, so a ?
    // after it belongs to the fragment and opens no query.
    const Case cases[] = {
        {"zoq://Auth/Callback?x=1#a=%2B", "zoq", "Auth", "/Callback", "x=1", "a=%2B"},
        {"ZOQ://auth", "ZOQ", "auth", "", std::nullopt, std::nullopt},
        {"zoq:auth/callback#f", "zoq", std::nullopt, "auth/callback", std::nullopt, "f"},
        {"zoq://u:p@host:99/p", "zoq", "host", "/p", std::nullopt, std::nullopt},
        {"zoq://[::1]:5/", "zoq", "[::1]", "/", std::nullopt, std::nullopt},
        {"zoq://h#frag?not-query", "zoq", "h", "", std::nullopt, "frag?not-query"},
        {"//h/p", std::nullopt, "h", "/p", std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const auto parts = rawurl::parse(QString::fromUtf8(c.text));
        ASSERT_TRUE(parts.has_value());
        // Turns the table's C strings into the parser's type while keeping absent as absent.
        auto opt = [](std::optional<const char *> v) {
            return v ? std::optional<QString>(QString::fromUtf8(*v)) : std::nullopt;
        };
        EXPECT_EQ(parts->scheme, opt(c.scheme));
        EXPECT_EQ(parts->host, opt(c.host));
        EXPECT_EQ(parts->path, QString::fromUtf8(c.path));
        EXPECT_EQ(parts->query, opt(c.query));
        EXPECT_EQ(parts->fragment, opt(c.fragment));
    }
}

TEST(RawUrl, DecodesEscapesOrFails)
{
    // A plus sign stays a plus and does not become a space. Escapes are joined as bytes and then
    // read as UTF-8, so the three in %E2%9C%93 give one character, while %FF is a well-formed
    // escape but not valid UTF-8 and fails the whole text. A cut-off or non-hex escape fails as
    // well; empty input is a success with empty text.
    const std::pair<const char *, std::optional<const char *>> cases[] = {
        {"a%2Bb", "a+b"},      {"a+b", "a+b"},     {"%E2%9C%93", "\u2713"}, {"%e2%9c%93", "\u2713"},
        {"%ZZ", std::nullopt}, {"%2", std::nullopt}, {"%", std::nullopt},   {"%FF", std::nullopt},
        {"plain", "plain"},    {"", ""},
    };
    for (const auto &[in, out] : cases) {
        SCOPED_TRACE(in);
        const auto decoded = rawurl::percentDecode(QString::fromUtf8(in));
        EXPECT_EQ(decoded, out ? std::optional<QString>(QString::fromUtf8(*out)) : std::nullopt);
    }
}

struct ConnectorCase
{
    const char *name;
    const char *link;
    const char *error;
};

void PrintTo(const ConnectorCase &c, std::ostream *os)
{
    *os << c.name;
}

// Runs links through the real handler and service, with only the token endpoint replaced.
class ConnectorLinks : public ::testing::TestWithParam<ConnectorCase>
{
protected:
    // The token endpoint refuses every code.
    void SetUp() override
    {
        ASSERT_TRUE(tokenEndpoint.listen());
        // The body text matters: it comes back at the end of the error expected in the
        // oauth_with_code row.
        tokenEndpoint.setHandler([](const auto &) { return testsupport::LocalHttpServer::Response::text(400, "refused"); });
        qputenv("SPOTIFY_ACCOUNTS_URL", tokenEndpoint.baseUrl().toUtf8());
        // Has to follow the change of the variable, so that the service reads the local address.
        Environment::resetForTesting();
    }
    void TearDown() override
    {
        // Removed again so that later tests are not pointed at a server that is gone.
        qunsetenv("SPOTIFY_ACCOUNTS_URL");
        Environment::resetForTesting();
    }
    testsupport::TempHome home;
    testsupport::LocalHttpServer tokenEndpoint;
};

TEST_P(ConnectorLinks, RecordTheirOutcomeAsTheConnectorsError)
{
    const ConnectorCase c = GetParam();
    ConnectorService &service = ConnectorService::shared();
    DeepLinkHandler router(AuthService::shared(), service);
    // The service is shared by all rows and may still hold the error of the row before, so the
    // signal, not the text alone, shows that this link was handled.
    QSignalSpy changed(&service, &ConnectorService::errorChanged);
    router.handleURL(QString::fromUtf8(c.link));
    // wait() counts only signals emitted while it runs. That works here because handleURL returns
    // before the link is handled.
    ASSERT_TRUE(changed.wait(2000));
    EXPECT_EQ(service.error(), QString::fromUtf8(c.error));
}

// The rows stop at successive steps. A code key without a value counts as no code. With a code,
// the openrouter link gets as far as the verifier, which is missing as no sign-in was begun. In
// the oauth rows an error parameter wins over a code and is shown decoded, access%20denied as
// access denied; with a code alone the exchange is tried and refused by the local endpoint.
INSTANTIATE_TEST_SUITE_P(
    Table, ConnectorLinks,
    ::testing::Values(
        ConnectorCase{"openrouter_without_query", "zoq://openrouter", "No authorization code received from OpenRouter"},
        ConnectorCase{"openrouter_code_without_value", "zoq://openrouter?code", "No authorization code received from OpenRouter"},
        ConnectorCase{"openrouter_with_code", "zoq://openrouter?code=abc",
                      "Missing PKCE code verifier \u2014 please try signing in again"},
        ConnectorCase{"oauth_denied", "zoq://oauth/spotify/callback?error=access%20denied&code=x", "OAuth denied: access denied"},
        ConnectorCase{"oauth_without_code", "zoq://oauth/spotify/callback?state=spotify", "No authorization code received"},
        ConnectorCase{"oauth_with_code", "zoq://oauth/spotify/callback?code=abc&state=spotify",
                      "OAuth failed: Token exchange failed: refused"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
