/*
 * Gives each sign-in test surroundings of its own and drives the service's coroutines to their
 * end. The set-up picks a fresh store name, clears the pending sign-in and records pages instead
 * of opening them; the tear-down undoes the settings that apply to the whole process. A test calls
 * configureBackend() first and builds its service afterwards, and the helpers then run the event
 * loop until the work is done.
 */
#pragma once

#include "config/Environment.h"
#include "platform/SecretSessionStore.h"
#include "services/AuthService.h"
#include "support/LogCapture.h"
#include "support/StandInBackend.h"
#include "support/TempHome.h"
#include "utilities/Clock.h"

#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <atomic>
#include <memory>
#include <optional>

#include <unistd.h>

namespace authtest {

// A sign-in service of its own per test, built from the configuration at that moment.
class TestAuthService : public AuthService
{
public:
    TestAuthService() = default;
};

inline void configureBackend(const std::optional<QString> &url, const QString &key)
{
    if (url)
        qputenv("SUPABASE_URL", url->toUtf8());
    else
        qunsetenv("SUPABASE_URL");
    qputenv("SUPABASE_ANON_KEY", key.toUtf8());
    Environment::resetForTesting();
}

class AuthFixture : public testsupport::HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        static std::atomic<int> counter{0};
        // The process id keeps test programs running side by side apart, and the counter separates
        // the tests within one: the second test of process 4242 uses zoq.session.test.4242.2.
        SecretSessionStore::setServiceForTesting(QStringLiteral("zoq.session.test.%1.%2").arg(::getpid()).arg(++counter));
        SecretSessionStore::forgetMemoryForTesting();
        AuthService::resetPendingSignInForTesting();
        AuthService::setUrlOpenerForTesting([this](const QUrl &url) { opened.append(url); });
        qunsetenv("WEB_URL");
    }
    void TearDown() override
    {
        // The opener set above holds a pointer to this fixture, so it must be gone before the
        // fixture is.
        AuthService::setUrlOpenerForTesting({});
        Clock::resetForTesting();
        qunsetenv("SUPABASE_URL");
        qunsetenv("SUPABASE_ANON_KEY");
        qunsetenv("WEB_URL");
        HomeTest::TearDown();
    }

    // A service whose start-up restore has finished.
    std::unique_ptr<TestAuthService> startService()
    {
        auto service = std::make_unique<TestAuthService>();
        QSignalSpy restored(service.get(), &AuthService::restored);
        EXPECT_TRUE(restored.wait(10000));
        return service;
    }

    // Runs a link through the service to the end.
    static void deliver(AuthService &service, const QString &link)
    {
        bool done = false;
        // The lambda is kept in a variable because its coroutine reads the captures from it after
        // each suspension; a temporary would be destroyed too early.
        auto task = [&]() -> QCoro::Task<> {
            co_await service.handleDeepLink(link);
            done = true;
        };
        task();
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 15000));
    }
    static void signOut(AuthService &service)
    {
        bool done = false;
        auto task = [&]() -> QCoro::Task<> {
            co_await service.signOut();
            done = true;
        };
        task();
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 15000));
    }

    static QString callback(const testsupport::StandInBackend::Tokens &t)
    {
        return QStringLiteral("zoq://auth/callback#access_token=%1&expires_in=3600&refresh_token=%2&token_type=bearer")
            .arg(t.accessToken, t.refreshToken);
    }

    QList<QUrl> opened;
};

} // namespace authtest
