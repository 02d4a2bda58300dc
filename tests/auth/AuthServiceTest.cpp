#include "AuthTestSupport.h"

#include "platform/SupabaseClient.h"
#include "services/ConnectorService.h"
#include "services/DeepLinkHandler.h"
#include "support/LocalHttpServer.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace authtest;
using testsupport::LogCapture;
using testsupport::RefusingPort;
using testsupport::StandInBackend;

namespace {

class AuthServiceTest : public AuthFixture
{
protected:
    // Without a backend this returns early, with the pointer null and the reason in whyNot. Tests
    // that use the backend therefore begin with REQUIRE_BACKEND().
    void SetUp() override
    {
        AuthFixture::SetUp();
        backend = StandInBackend::shared(&whyNot);
        if (!backend)
            return;
        // An hour keeps new tokens clear of renewal; tests that need short or expired ones change
        // the lifetime themselves.
        backend->setAccessTokenLifetime(3600);
        backend->clearRequests();
        configureBackend(backend->url(), backend->anonKey());
    }

    // Looks only at what was recorded since the last clearRequests(). The path is compared whole
    // and without its query, which the record keeps in a field of its own.
    QJsonArray requestsTo(const QString &path) const
    {
        QJsonArray out;
        for (const auto &r : backend->requests())
            if (r.toObject().value(QLatin1String("path")).toString() == path)
                out.append(r);
        return out;
    }

    // A service signed in through a callback, as after a browser sign-in.
    std::unique_ptr<TestAuthService> signedIn(StandInBackend::Tokens *tokens = nullptr, QString *userId = nullptr)
    {
        const QString email = StandInBackend::uniqueEmail(QStringLiteral("signed-in"));
        const QString id = backend->createUser(email);
        const auto t = backend->signIn(email);
        // The service is started first, so its restore is over before the link arrives and the
        // session checked below comes from the callback.
        auto service = startService();
        AuthService::openLoginInBrowser();
        deliver(*service, callback(t));
        EXPECT_TRUE(service->session().has_value());
        if (tokens)
            *tokens = t;
        if (userId)
            *userId = id;
        return service;
    }

    StandInBackend *backend = nullptr;
    QString whyNot;
};

// A macro and not a function, because FAIL and GTEST_SKIP return from the function they stand in;
// inside a helper the test body would run on and use the null pointer.
#define REQUIRE_BACKEND()                                                                          \
    if (!backend) {                                                                                \
        if (!StandInBackend::unavailableIsSkippable())                                             \
            FAIL() << "stand-in backend unavailable: " << whyNot.toStdString();                    \
        GTEST_SKIP() << "stand-in backend unavailable: " << whyNot.toStdString();                  \
    }

TEST_F(AuthServiceTest, RestoreWithoutStoredSessionIsSignedOutAndAsksNothing)
{
    REQUIRE_BACKEND();
    LogCapture log;
    auto service = startService();
    EXPECT_FALSE(service->session().has_value());
    // The set-up emptied the request list, so an entry here could only come from the restore.
    EXPECT_TRUE(backend->requests().isEmpty());
    EXPECT_TRUE(log.lines.isEmpty());
}

TEST_F(AuthServiceTest, RestoreFindsTheStoredSessionInTheSecretServiceNotInAFile)
{
    REQUIRE_BACKEND();
    QString id;
    StandInBackend::Tokens tokens;
    auto first = signedIn(&tokens, &id);
    // Ending the service and then dropping the in-memory copy leaves only what was saved outside
    // the process for the second service to find.
    first.reset();
    SecretSessionStore::forgetMemoryForTesting(); // as a new run would

    auto service = startService();
    ASSERT_TRUE(service->session().has_value());
    EXPECT_EQ(service->session()->accessToken, tokens.accessToken);
    // The session holds the user id in upper case, whatever case the backend gave it in.
    EXPECT_EQ(service->session()->userId, id.toUpper());
    EXPECT_TRUE(service->session()->email && service->session()->email->endsWith(QLatin1String("@example.test")));

    // No file below the home folder holds the refresh token.
    QDirIterator it(home->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    // Hidden files are included because settings and data usually lie below dot folders. The bytes
    // are searched as they are, so the token is found in a file of any format that holds it
    // verbatim.
    while (it.hasNext()) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_FALSE(f.readAll().contains(tokens.refreshToken.toUtf8())) << it.filePath().toStdString();
    }
}

TEST_F(AuthServiceTest, RestoreRenewsAnExpiredStoredSessionAndDropsARevokedOne)
{
    REQUIRE_BACKEND();
    const QString email = StandInBackend::uniqueEmail(QStringLiteral("expired"));
    const QString id = backend->createUser(email);
    const auto t = backend->signIn(email);
    // The expiry is in seconds while the clock gives milliseconds, hence the division. Only this
    // recorded time, one minute ago, makes the session stale; the access token itself was issued
    // for an hour.
    BackendSession stale{t.accessToken, t.refreshToken, Clock::nowMs() / 1000 - 60, id.toUpper(), email};
    SecretSessionStore::save(backend->url(), stale.toJson());
    SecretSessionStore::forgetMemoryForTesting();
    // Removes what the preparation recorded, so that the single token request counted below is the
    // renewal.
    backend->clearRequests();

    LogCapture log;
    auto service = startService();
    ASSERT_TRUE(service->session().has_value());
    // A renewal hands out a new refresh token and spends the old one, which the second half of the
    // test relies on.
    EXPECT_NE(service->session()->refreshToken, t.refreshToken);
    EXPECT_EQ(requestsTo(QStringLiteral("/auth/v1/token")).size(), 1);

    // The same stale session again: its refresh token is spent now, so the restore finds nobody
    // and forgets what was stored, without a log line.
    SecretSessionStore::save(backend->url(), stale.toJson());
    // Dropped again so that the next service reads the stale session from the store and not the
    // renewed one from memory.
    SecretSessionStore::forgetMemoryForTesting();
    auto again = startService();
    EXPECT_FALSE(again->session().has_value());
    // Without this, an empty answer could come from memory alone and would not show that the
    // stored entry is gone.
    SecretSessionStore::forgetMemoryForTesting();
    EXPECT_FALSE(QCoro::waitFor(SecretSessionStore::load(backend->url())).has_value());
    EXPECT_TRUE(log.lines.isEmpty());
}

// One row of the link table: the link as a pattern and whether the service should take it as a
// sign-in callback.
struct LinkCase
{
    const char *name;
    // %A and %R stand for the access and the refresh token.
    const char *link;
    bool accepted;
    const char *refreshTokenSeen = nullptr; // when the stored refresh token differs from %R
};

// GoogleTest finds this through the argument's type and prints the row's name; otherwise a failure
// would show the raw bytes of the struct.
void PrintTo(const LinkCase &c, std::ostream *os)
{
    *os << c.name;
}

class CallbackLinks : public AuthServiceTest, public ::testing::WithParamInterface<LinkCase>
{
};

TEST_P(CallbackLinks, AreTakenOnlyAsTheSignInCallback)
{
    REQUIRE_BACKEND();
    const LinkCase c = GetParam();
    const QString email = StandInBackend::uniqueEmail(QStringLiteral("link"));
    backend->createUser(email);
    const auto t = backend->signIn(email);
    auto service = startService();
    // A sign-in is pending for every row, so a refusal is due to the form of the link and not to a
    // missing sign-in.
    AuthService::openLoginInBrowser();
    backend->clearRequests();

    QString link = QString::fromUtf8(c.link);
    // The markers are replaced as plain text. QString::arg() would take the %2 in a%2Bb for a
    // place marker and spoil the escapes that the rows are there to test.
    link.replace(QLatin1String("%A"), t.accessToken).replace(QLatin1String("%R"), t.refreshToken);
    QSignalSpy established(service.get(), &AuthService::sessionEstablished);
    QSignalSpy activated(service.get(), &AuthService::activationRequested);
    QSignalSpy changed(service.get(), &AuthService::sessionChanged);
    LogCapture log;
    deliver(*service, link);

    // Refused links are silent too: a link that is no callback is passed over without a line,
    // unlike a proper callback that arrives when no sign-in is pending.
    EXPECT_TRUE(log.lines.isEmpty()) << log.lines.join(QLatin1Char('\n')).toStdString();
    if (!c.accepted) {
        EXPECT_FALSE(service->session().has_value());
        EXPECT_EQ(established.count(), 0);
        EXPECT_EQ(activated.count(), 0);
        // A refusal is decided from the link's text alone, before anything is sent.
        EXPECT_TRUE(backend->requests().isEmpty());
        return;
    }
    ASSERT_TRUE(service->session().has_value());
    EXPECT_EQ(service->session()->accessToken, t.accessToken);
    // The access token is still good, so the link's refresh token is kept without being tried.
    // That is why rows can carry made-up values such as a%2Bb, which must be stored as a+b.
    EXPECT_EQ(service->session()->refreshToken,
              c.refreshTokenSeen ? QString::fromUtf8(c.refreshTokenSeen) : t.refreshToken);
    EXPECT_EQ(established.count(), 1);
    EXPECT_EQ(activated.count(), 1);
    EXPECT_EQ(changed.count(), 1);
    // Taking a callback uses up the pending sign-in, so a second link would need the page opened
    // again.
    EXPECT_FALSE(AuthService::signInPending());
}

// Scheme and host must match exactly, in lower case, while the path does not matter. The fragment
// is split at each &, a piece with a second = is dropped, the last remaining value of a key wins,
// and escapes are decoded in values but not in keys. So with access_token=%A&access_token=x=y the
// second piece is dropped and %A stands, and access%5Ftoken is not recognised as a key. A value
// with a broken escape is kept whole as written.
INSTANTIATE_TEST_SUITE_P(
    Table, CallbackLinks,
    ::testing::Values(
        LinkCase{"callback_with_extra_pairs", "zoq://auth/callback#access_token=%A&refresh_token=%R&expires_in=3600&token_type=bearer", true},
        LinkCase{"other_path", "zoq://auth/elsewhere/deeper#access_token=%A&refresh_token=%R", true},
        LinkCase{"no_path", "zoq://auth#refresh_token=%R&access_token=%A", true},
        LinkCase{"later_access_token_wins", "zoq://auth/callback#access_token=junk&access_token=%A&refresh_token=%R", true},
        LinkCase{"value_with_equals_skipped", "zoq://auth/callback#access_token=%A&access_token=x=y&refresh_token=%R", true},
        LinkCase{"empty_pieces_skipped", "zoq://auth/callback#&&access_token=%A&&refresh_token=%R&", true},
        LinkCase{"escaped_plus_decoded", "zoq://auth/callback#access_token=%A&refresh_token=a%2Bb", true, "a+b"},
        LinkCase{"bad_escape_kept_as_written", "zoq://auth/callback#access_token=%A&refresh_token=%ZZ%2", true, "%ZZ%2"},
        LinkCase{"host_in_other_case", "zoq://Auth/callback#access_token=%A&refresh_token=%R", false},
        LinkCase{"scheme_in_other_case", "ZOQ://auth/callback#access_token=%A&refresh_token=%R", false},
        LinkCase{"other_scheme", "https://auth/callback#access_token=%A&refresh_token=%R", false},
        LinkCase{"other_host", "zoq://oauth2/callback#access_token=%A&refresh_token=%R", false},
        LinkCase{"no_host", "zoq:auth/callback#access_token=%A&refresh_token=%R", false},
        LinkCase{"tokens_in_query", "zoq://auth/callback?access_token=%A&refresh_token=%R", false},
        LinkCase{"no_refresh_token", "zoq://auth/callback#access_token=%A&expires_in=3600", false},
        LinkCase{"no_access_token", "zoq://auth/callback#refresh_token=%R", false},
        LinkCase{"escaped_key_not_decoded", "zoq://auth/callback#access%5Ftoken=%A&refresh_token=%R", false},
        LinkCase{"empty_fragment", "zoq://auth/callback#", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(AuthServiceTest, ACallbackIsTakenOnlyWhileThisRunsSignInIsPending)
{
    REQUIRE_BACKEND();
    // Holds the clock still, so that only the steps' own waits count towards the age of a sign-in.
    Clock::setFixedForTesting(QDateTime::currentDateTimeUtc());
    const QString email = StandInBackend::uniqueEmail(QStringLiteral("pending"));
    backend->createUser(email);
    auto service = startService();
    QSignalSpy established(service.get(), &AuthService::sessionEstablished);
    const QString ignoredLine = QStringLiteral("Auth callback ignored: no sign-in opened by ZOQ is pending");

    struct Step
    {
        const char *what;
        bool openFirst;
        qint64 waitSeconds;
        bool accepted;
    };
    // The steps run in order on one service and build on each other. The two waits bracket the
    // limit, which lies between 29 and 31 minutes after opening; the fourth step fails because the
    // third has used up the sign-in.
    const Step steps[] = {
        {"never opened", false, 0, false},
        {"opened 31 minutes ago", true, 31 * 60, false},
        {"opened 29 minutes ago", true, 29 * 60, true},
        {"the same sign-in used twice", false, 0, false},
        {"opened again", true, 0, true},
    };
    int accepted = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        if (s.openFirst)
            AuthService::openLoginInBrowser();
        // The waits add up, so the clock stands 60 minutes ahead after the third step. Opening the
        // page again starts a new period, which is why 29 minutes are still accepted there.
        Clock::advanceForTesting(s.waitSeconds * 1000);
        backend->clearRequests();
        LogCapture log;
        // Each step gets tokens of its own, so the refusal of a second use comes from the pending
        // state and not from spent tokens.
        deliver(*service, callback(backend->signIn(email)));
        if (s.accepted) {
            ++accepted;
            EXPECT_TRUE(log.lines.isEmpty());
        } else {
            EXPECT_EQ(log.lines, QStringList{ignoredLine});
            // The list was cleared before the link's own sign-in on the backend, so it need not be
            // empty; only the service's user lookup is ruled out.
            EXPECT_TRUE(requestsTo(QStringLiteral("/auth/v1/user")).isEmpty());
        }
        // The spy counts over all steps, so a refused step must leave the total where it was.
        EXPECT_EQ(established.count(), accepted);
    }
}

TEST_F(AuthServiceTest, AnExpiredAccessTokenIsRenewedWithTheLinksRefreshToken)
{
    REQUIRE_BACKEND();
    const QString email = StandInBackend::uniqueEmail(QStringLiteral("renew"));
    backend->createUser(email);
    // A negative lifetime issues a token that ran out two minutes ago, while its refresh token is
    // still unused.
    backend->setAccessTokenLifetime(-120);
    const auto t = backend->signIn(email);
    // Put back before the link is delivered; otherwise the renewed token would be expired as well
    // and the check of expiresAt would fail.
    backend->setAccessTokenLifetime(3600);
    auto service = startService();
    AuthService::openLoginInBrowser();
    backend->clearRequests();
    QSignalSpy established(service.get(), &AuthService::sessionEstablished);
    deliver(*service, callback(t));

    ASSERT_TRUE(service->session().has_value());
    EXPECT_NE(service->session()->accessToken, t.accessToken);
    EXPECT_NE(service->session()->refreshToken, t.refreshToken);
    EXPECT_GT(service->session()->expiresAt, Clock::nowMs() / 1000);
    EXPECT_EQ(requestsTo(QStringLiteral("/auth/v1/token")).size(), 1);
    // The renewal takes the place of the user lookup: one token request and nothing more.
    EXPECT_TRUE(requestsTo(QStringLiteral("/auth/v1/user")).isEmpty());
    EXPECT_EQ(established.count(), 1);
}

TEST_F(AuthServiceTest, FailedCallbacksLogAnAuthErrorWithoutTokensAndKeepTheSession)
{
    REQUIRE_BACKEND();
    StandInBackend::Tokens first;
    auto service = signedIn(&first);
    // A copy, since it is compared with the live session after each failed callback.
    const AuthSession before = *service->session();

    const QString email = StandInBackend::uniqueEmail(QStringLiteral("failing"));
    backend->createUser(email);
    const RefusingPort refusing;
    ASSERT_NE(refusing.port(), 0);
    const quint16 deadPort = refusing.port();

    struct Case
    {
        const char *what;
        std::function<QString()> link; // prepares the backend, returns the link
        QString expected;
        std::optional<QString> backendUrl;
    };
    // Each link is made by a function run in its own turn, because the preparation changes the
    // shared backend. Made up front, an injected failure or a lifetime of -120 could hit the wrong
    // case.
    const QList<Case> cases = {
        {"user lookup fails",
         [&] {
             backend->failNext("GET", QStringLiteral("/auth/v1/user"), 500);
             return callback(backend->signIn(email));
         },
         QStringLiteral("Auth error: HTTP 500: injected failure"), {}},
        {"expired token with a spent refresh token",
         [&] {
             backend->setAccessTokenLifetime(-120);
             auto t = backend->signIn(email);
             backend->setAccessTokenLifetime(3600);
             // Spends the refresh token before the service sees it. The expired access token then
             // forces a renewal, which the backend answers with HTTP 400.
             backend->call("POST", QStringLiteral("/auth/v1/token?grant_type=refresh_token"),
                           QJsonDocument(QJsonObject{{QStringLiteral("refresh_token"), t.refreshToken}}));
             return callback(t);
         },
         QStringLiteral("Auth error: HTTP 400: Invalid Refresh Token: Already Used"), {}},
        {"revoked session",
         [&] {
             auto t = backend->signIn(email);
             // Ends the session while its access token has not yet run out, so the service goes on
             // to the user lookup and is refused there with HTTP 403.
             backend->call("POST", QStringLiteral("/auth/v1/logout?scope=global"), {}, t.accessToken);
             return callback(t);
         },
         QStringLiteral("Auth error: HTTP 403: Session from session_id claim in JWT does not exist"), {}},
        {"not a token",
         [&] { return QStringLiteral("zoq://auth/callback#access_token=abc.def&refresh_token=xyz"); },
         QStringLiteral("Auth error: Invalid JWT structure"), {}},
        {"backend unreachable", [&] { return callback(backend->signIn(email)); },
         QStringLiteral("Auth error: Connection refused"), QStringLiteral("http://127.0.0.1:%1").arg(deadPort)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<TestAuthService> other;
        AuthService *target = service.get();
        // A service takes its address from the configuration when it is built, so the unreachable
        // address needs a service of its own; the signed-in one keeps the working backend.
        if (c.backendUrl) {
            configureBackend(*c.backendUrl, backend->anonKey());
            other = std::make_unique<TestAuthService>();
            target = other.get();
        }
        // The link is made before the spies and the log capture exist, so nothing from the
        // preparation is counted.
        const QString link = c.link();
        AuthService::openLoginInBrowser();
        QSignalSpy established(target, &AuthService::sessionEstablished);
        QSignalSpy changed(target, &AuthService::sessionChanged);
        LogCapture log;
        deliver(*target, link);
        EXPECT_EQ(log.lines, QStringList{c.expected});
        EXPECT_EQ(established.count(), 0);
        EXPECT_EQ(changed.count(), 0);
        if (!c.backendUrl) {
            ASSERT_TRUE(service->session().has_value());
            EXPECT_EQ(service->session()->accessToken, before.accessToken);
        }
        // Takes the link apart again and looks for each value in the log. For refresh_token=xyz
        // the text searched for is xyz, everything after the first equals sign.
        const QString fragment = link.mid(link.indexOf(QLatin1Char('#')) + 1);
        for (const QString &piece : fragment.split(QLatin1Char('&')))
            EXPECT_FALSE(log.lines.join(QString()).contains(piece.section(QLatin1Char('='), 1))) << piece.toStdString();
    }
}

TEST_F(AuthServiceTest, WithoutABackendNothingLeavesTheMachine)
{
    REQUIRE_BACKEND();
    const QString email = StandInBackend::uniqueEmail(QStringLiteral("unconfigured"));
    backend->createUser(email);
    // These tokens are good and come from a working backend, so the failures below can only stem
    // from the configured address.
    const auto t = backend->signIn(email);
    // The addresses fail in different ways: not set, set but empty, not a URL, a scheme other than
    // HTTP, and a host name without a scheme.
    for (const std::optional<QString> &url :
         {std::optional<QString>(), std::optional<QString>(QString()), std::optional<QString>(QStringLiteral("not a url")),
          std::optional<QString>(QStringLiteral("ftp://127.0.0.1/")), std::optional<QString>(QStringLiteral("backend.example"))}) {
        SCOPED_TRACE(url.value_or(QStringLiteral("(absent)")).toStdString());
        configureBackend(url, backend->anonKey());
        backend->clearRequests();
        LogCapture log;
        auto service = startService();
        EXPECT_FALSE(service->session().has_value());
        AuthService::openLoginInBrowser();
        deliver(*service, callback(t));
        EXPECT_FALSE(service->session().has_value());
        // One line covers both the start and the callback: the restore without a backend stays
        // silent, and the delivered link logs the error.
        ASSERT_EQ(log.lines.size(), 1);
        EXPECT_TRUE(log.lines.first().startsWith(QLatin1String("Auth error: ")));
        EXPECT_TRUE(backend->requests().isEmpty());
    }
}

TEST_F(AuthServiceTest, SignOutEndsEverySessionOfTheAccount)
{
    REQUIRE_BACKEND();
    StandInBackend::Tokens tokens;
    QString id;
    auto service = signedIn(&tokens, &id);
    // Read now, because the session is gone after the sign-out.
    const QString email = *service->session()->email;
    backend->signIn(email); // a second session elsewhere
    EXPECT_EQ(backend->sessionCount(id), 2);

    QSignalSpy changed(service.get(), &AuthService::sessionChanged);
    LogCapture log;
    signOut(*service);
    EXPECT_FALSE(service->session().has_value());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(log.lines.isEmpty());
    // The count falls from 2 to 0, so the session that this service never held has ended as well.
    EXPECT_EQ(backend->sessionCount(id), 0);
    EXPECT_EQ(requestsTo(QStringLiteral("/auth/v1/logout")).last().toObject().value(QLatin1String("query")).toString(),
              QStringLiteral("scope=global"));

    // With the memory dropped, the next start would find a saved session if the sign-out had left
    // one behind.
    SecretSessionStore::forgetMemoryForTesting();
    auto next = startService();
    EXPECT_FALSE(next->session().has_value());
}

TEST_F(AuthServiceTest, AFailedSignOutLogsAndKeepsTheSession)
{
    REQUIRE_BACKEND();
    QString id;
    auto service = signedIn(nullptr, &id);
    backend->failNext("POST", QStringLiteral("/auth/v1/logout"), 500);
    QSignalSpy changed(service.get(), &AuthService::sessionChanged);
    LogCapture log;
    signOut(*service);
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("Sign out error: HTTP 500: injected failure")});
    // The session stays on both sides: the service still holds it, and the backend still counts
    // one.
    EXPECT_TRUE(service->session().has_value());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(backend->sessionCount(id), 1);
}

TEST_F(AuthServiceTest, ABackgroundRenewalStoresNewTokensWithoutRepublishing)
{
    REQUIRE_BACKEND();
    backend->setAccessTokenLifetime(62); // due for renewal in about two seconds; the floor is five
    StandInBackend::Tokens tokens;
    auto service = signedIn(&tokens);
    // Raised before the renewal happens, so that the new token lasts an hour and no second renewal
    // changes the tokens during the checks.
    backend->setAccessTokenLifetime(3600);
    // The spies start after the sign-in, whose own signals would otherwise be counted.
    QSignalSpy changed(service.get(), &AuthService::sessionChanged);
    QSignalSpy established(service.get(), &AuthService::sessionEstablished);
    // Waiting runs the event loop, which the renewal needs. It starts after five seconds at the
    // earliest, which leaves about ten for the request.
    ASSERT_TRUE(QTest::qWaitFor([&] { return service->session()->refreshToken != tokens.refreshToken; }, 15000));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(established.count(), 0);
    // Makes the load below read the saved session, to show that the new tokens were written and
    // not only held in memory.
    SecretSessionStore::forgetMemoryForTesting();
    const auto stored = BackendSession::fromJson(QCoro::waitFor(SecretSessionStore::load(backend->url())).value_or(QByteArray()));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->refreshToken, service->session()->refreshToken);
}

TEST_F(AuthServiceTest, ALinkOpenedWhileRunningSignsInThroughTheRouter)
{
    REQUIRE_BACKEND();
    const QString email = StandInBackend::uniqueEmail(QStringLiteral("router"));
    backend->createUser(email);
    auto service = startService();
    DeepLinkHandler router(*service, ConnectorService::shared());
    AuthService::openLoginInBrowser();
    QSignalSpy established(service.get(), &AuthService::sessionEstablished);
    // The link goes in through the router and not through deliver(), so the test learns of the end
    // from the signal.
    router.handleURL(callback(backend->signIn(email)));
    ASSERT_TRUE(established.wait(15000));
    ASSERT_TRUE(service->session().has_value());
    EXPECT_EQ(service->session()->email, email);
}

struct BrowserCase
{
    const char *name;
    // Absent leaves the variable unset, which is a different case from setting it to an empty
    // text.
    std::optional<const char *> webUrl;
    // The address expected in the browser; absent when no page may be opened.
    std::optional<const char *> opened;
};

void PrintTo(const BrowserCase &c, std::ostream *os)
{
    *os << c.name;
}

// Built on the plain fixture, since opening the page needs no backend: the recorded address and
// the pending state are enough.
class SignInPage : public AuthFixture, public ::testing::WithParamInterface<BrowserCase>
{
};

TEST_P(SignInPage, OpensTheWebBaseWithTheCallbackUnchanged)
{
    const BrowserCase c = GetParam();
    if (c.webUrl)
        qputenv("WEB_URL", *c.webUrl);
    // The configuration is kept once read, so it is dropped after the variable is set and before
    // the page is opened.
    Environment::resetForTesting();
    AuthService::openLoginInBrowser();
    if (!c.opened) {
        EXPECT_TRUE(opened.isEmpty());
        // When no page can be opened, no sign-in becomes pending, so a callback arriving later
        // would not be taken.
        EXPECT_FALSE(AuthService::signInPending());
        return;
    }
    ASSERT_EQ(opened.size(), 1);
    // Compared in fully encoded form, where the colon and slashes of the redirect stay as they are
    // because a query may contain them.
    EXPECT_EQ(opened.first().toString(QUrl::FullyEncoded), QString::fromUtf8(*c.opened));
    EXPECT_TRUE(AuthService::signInPending());
}

// An unset base falls back to the built-in address, while an empty one does not and opens nothing.
// A configured base keeps its own path: /site becomes /site/auth/login.
INSTANTIATE_TEST_SUITE_P(
    Table, SignInPage,
    ::testing::Values(BrowserCase{"default_base", std::nullopt, "https://zoq.app/auth/login?redirect=zoq://auth/callback"},
                      BrowserCase{"configured_base", "http://127.0.0.1:9/site",
                                  "http://127.0.0.1:9/site/auth/login?redirect=zoq://auth/callback"},
                      BrowserCase{"empty_base", "", std::nullopt},
                      BrowserCase{"unparsable_base", "http://exa mple.test", std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

// Run by the CTest entry that points the session bus at nothing.
class AuthWithoutSecretService : public AuthServiceTest
{
};

TEST_F(AuthWithoutSecretService, KeepsTheSessionForTheRunOnly)
{
    // In an ordinary run a Secret Service may be present and would keep the session, so the test
    // runs only where the variable says there is none.
    if (!qEnvironmentVariableIsSet("ZOQ_EXPECT_NO_SECRET_SERVICE"))
        GTEST_SKIP() << "runs without a Secret Service only";
    REQUIRE_BACKEND();
    StandInBackend::Tokens tokens;
    auto first = signedIn(&tokens);
    first.reset();
    // The in-memory copy is left alone here, unlike in the restore test, and it is what this
    // second service finds.
    auto sameRun = startService();
    ASSERT_TRUE(sameRun->session().has_value());
    EXPECT_EQ(sameRun->session()->accessToken, tokens.accessToken);
    SecretSessionStore::forgetMemoryForTesting(); // the next run
    auto nextRun = startService();
    EXPECT_FALSE(nextRun->session().has_value());
}

} // namespace
