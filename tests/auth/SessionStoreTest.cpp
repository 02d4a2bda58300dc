/*
 * Checks where a session saved for a backend address ends up: in the Secret Service when one
 * answers, otherwise only in memory. ZOQ_EXPECT_NO_SECRET_SERVICE decides which test does its
 * work; the other one skips. Both drop the in-memory copy between saving and loading, so that a
 * later load shows what was stored outside the process.
 */
#include "platform/SecretSessionStore.h"
#include "utilities/Keychain.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const QString kBackend = QStringLiteral("http://127.0.0.1:1");

class SessionStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id keeps test runs at the same time from sharing one entry.
        SecretSessionStore::setServiceForTesting(QStringLiteral("zoq.session.store-test.%1").arg(::getpid()));
        SecretSessionStore::forgetMemoryForTesting();
        SecretSessionStore::remove(kBackend);
        SecretSessionStore::forgetMemoryForTesting();
    }
    void TearDown() override { SecretSessionStore::remove(kBackend); }
};

TEST_F(SessionStoreTest, KeepsTheSessionInTheSecretServiceApartFromTheConfiguration)
{
    if (qEnvironmentVariableIsSet("ZOQ_EXPECT_NO_SECRET_SERVICE"))
        GTEST_SKIP();
    if (!QCoro::waitFor(SecretSessionStore::save(kBackend, QByteArrayLiteral("{\"a\":1}"))))
        GTEST_SKIP() << "no Secret Service on this session bus";
    SecretSessionStore::forgetMemoryForTesting(); // a new run
    EXPECT_EQ(QCoro::waitFor(SecretSessionStore::load(kBackend)), QByteArrayLiteral("{\"a\":1}"));
    // Sessions are kept per backend address, so another port finds nothing.
    EXPECT_FALSE(QCoro::waitFor(SecretSessionStore::load(QStringLiteral("http://127.0.0.1:2"))).has_value());
    EXPECT_TRUE(QCoro::waitFor(Keychain::loadAll()).isEmpty());

    SecretSessionStore::remove(kBackend);
    EXPECT_FALSE(QCoro::waitFor(SecretSessionStore::load(kBackend)).has_value());
    // The load above may be answered from memory; only after forgetting does an empty result show
    // that the stored entry is gone as well.
    SecretSessionStore::forgetMemoryForTesting();
    EXPECT_FALSE(QCoro::waitFor(SecretSessionStore::load(kBackend)).has_value());
}

// Run by the CTest entry that points the session bus at nothing.
TEST(SessionStoreUnavailable, KeepsTheSessionInMemoryOnly)
{
    if (!qEnvironmentVariableIsSet("ZOQ_EXPECT_NO_SECRET_SERVICE"))
        GTEST_SKIP() << "runs without a Secret Service only";
    SecretSessionStore::forgetMemoryForTesting();
    // Saving reports failure, yet the value stays loadable until the memory is dropped.
    EXPECT_FALSE(QCoro::waitFor(SecretSessionStore::save(kBackend, QByteArrayLiteral("{}"))));
    EXPECT_EQ(QCoro::waitFor(SecretSessionStore::load(kBackend)), QByteArrayLiteral("{}"));
    SecretSessionStore::forgetMemoryForTesting();
    EXPECT_FALSE(QCoro::waitFor(SecretSessionStore::load(kBackend)).has_value());
}

} // namespace
