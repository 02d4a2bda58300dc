/*
 * Tests the keychain wrapper against a real Secret Service, then how the configuration chooses
 * between a .env file and the keychain, and last what happens with no service at all. Keychain and
 * configuration calls are coroutines, and QCoro::waitFor runs the event loop until each has its
 * result. The variable ZOQ_EXPECT_NO_SECRET_SERVICE splits the suites: with it set only
 * KeychainUnavailable runs its tests, without it only the others do. Items live under a service
 * name that SetUp chooses and TearDown gives back.
 */
#include "config/Environment.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"
#include "utilities/Keychain.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Each test gets its own service so parallel test processes never see each other's items.
class KeychainStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsSet("ZOQ_EXPECT_NO_SECRET_SERVICE"))
            GTEST_SKIP();
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The name has to change before the probe, or the probe would be written among the items
        // of "zoq.env". Process 4711 running SetGetOverwriteDelete gets
        // "zoq.env.test.4711.SetGetOverwriteDelete".
        Keychain::setServiceForTesting(QStringLiteral("zoq.env.test.%1.%2")
                                           .arg(QCoreApplication::applicationPid())
                                           .arg(QString::fromUtf8(info->name())));
        // Probe: without an unlocked Secret Service there is nothing to test here.
        if (!QCoro::waitFor(Keychain::set(QStringLiteral("probe"), QStringLiteral("ZOQ_PROBE"))))
            GTEST_SKIP() << "no unlocked Secret Service on this bus";
        QCoro::waitFor(Keychain::remove(QStringLiteral("ZOQ_PROBE")));
    }
    void TearDown() override
    {
        // The items go before the name is set back, since afterwards loadAll would list those of
        // "zoq.env". keys() returns a list of its own, so the loop stays valid after the temporary
        // map is gone.
        for (const QString &k : QCoro::waitFor(Keychain::loadAll()).keys())
            QCoro::waitFor(Keychain::remove(k));
        Keychain::setServiceForTesting(QStringLiteral("zoq.env"));
    }
};

TEST_F(KeychainStore, SetGetOverwriteDelete)
{
    EXPECT_FALSE(QCoro::waitFor(Keychain::get(QStringLiteral("OPENAI_API_KEY"))));
    EXPECT_TRUE(QCoro::waitFor(Keychain::set(QStringLiteral("one"), QStringLiteral("OPENAI_API_KEY"))));
    // A second set under the same key replaces the value, so loadAll still counts one item. The
    // non-ASCII letter shows that the text survives the trip through bytes.
    EXPECT_TRUE(QCoro::waitFor(Keychain::set(QString::fromUtf8("zw\xC3\xA9i"), QStringLiteral("OPENAI_API_KEY"))));
    EXPECT_EQ(QCoro::waitFor(Keychain::get(QStringLiteral("OPENAI_API_KEY"))), QString::fromUtf8("zw\xC3\xA9i"));
    EXPECT_EQ(QCoro::waitFor(Keychain::loadAll()).size(), 1);
    EXPECT_TRUE(QCoro::waitFor(Keychain::remove(QStringLiteral("OPENAI_API_KEY"))));
    EXPECT_FALSE(QCoro::waitFor(Keychain::get(QStringLiteral("OPENAI_API_KEY"))));
    EXPECT_TRUE(QCoro::waitFor(Keychain::remove(QStringLiteral("OPENAI_API_KEY")))); // nothing left is success
}

TEST_F(KeychainStore, LoadAllEmptyValuesAndBadBytes)
{
    EXPECT_TRUE(QCoro::waitFor(Keychain::loadAll()).isEmpty());
    ASSERT_TRUE(QCoro::waitFor(Keychain::set(QString(), QStringLiteral("EMPTY"))));
    ASSERT_TRUE(QCoro::waitFor(Keychain::set(QStringLiteral("v"), QStringLiteral("GOOD"))));
    // 0xFF cannot occur in UTF-8. Such an item reads as missing in get and is left out of loadAll,
    // so three stored items give a size of 2.
    ASSERT_TRUE(QCoro::waitFor(Keychain::setBytesForTesting(QByteArray("\xff\xfe", 2), QStringLiteral("BAD"))));
    // An empty optional does not equal QString(), so this also proves that the empty value was
    // found.
    EXPECT_EQ(QCoro::waitFor(Keychain::get(QStringLiteral("EMPTY"))), QString());
    EXPECT_FALSE(QCoro::waitFor(Keychain::get(QStringLiteral("BAD"))));
    const auto all = QCoro::waitFor(Keychain::loadAll());
    EXPECT_EQ(all.size(), 2);
    EXPECT_EQ(all.value(QStringLiteral("GOOD")), QStringLiteral("v"));
    // value() gives an empty string for an absent key as well, so the key's presence is checked
    // first.
    ASSERT_TRUE(all.contains(QStringLiteral("EMPTY")));
    EXPECT_TRUE(all.value(QStringLiteral("EMPTY")).isEmpty());
}

// The configuration takes the keychain only when no readable .env file is found.
class KeychainInConfiguration : public KeychainStore
{
protected:
    void SetUp() override
    {
        KeychainStore::SetUp();
        // GTEST_SKIP in the base only returns from the base's SetUp. Without this check the rest
        // would run for a skipped test.
        if (IsSkipped())
            return;
        home = std::make_unique<testsupport::TempHome>();
        Environment::setExecutableDirForTesting(home->path() + QStringLiteral("/bin"));
    }
    void TearDown() override
    {
        // Also runs after a skip, when home is still null; resetting a null pointer does nothing.
        Environment::setExecutableDirForTesting({});
        home.reset();
        KeychainStore::TearDown();
    }
    std::unique_ptr<testsupport::TempHome> home;
};

TEST_F(KeychainInConfiguration, KeychainOverridesProcessWithoutEnvFile)
{
    qputenv("ZOQ_KC_A", "process");
    ASSERT_TRUE(QCoro::waitFor(Keychain::set(QStringLiteral("keychain"), QStringLiteral("ZOQ_KC_A"))));
    ASSERT_TRUE(QCoro::waitFor(Keychain::set(QString(), QStringLiteral("ZOQ_KC_EMPTY"))));
    EXPECT_EQ(Environment::value(QStringLiteral("ZOQ_KC_A")), QStringLiteral("process")) << "until the keychain is read";
    EXPECT_FALSE(Environment::isLoaded());
    QCoro::waitFor(Environment::load());
    EXPECT_TRUE(Environment::isLoaded());
    EXPECT_EQ(Environment::value(QStringLiteral("ZOQ_KC_A")), QStringLiteral("keychain"));
    EXPECT_TRUE(Environment::env().contains(QStringLiteral("ZOQ_KC_EMPTY")));
    // The empty item is in env(), but value() treats an empty text as not set.
    EXPECT_FALSE(Environment::value(QStringLiteral("ZOQ_KC_EMPTY")));
    qunsetenv("ZOQ_KC_A");
}

TEST_F(KeychainInConfiguration, ReadableEnvFileShutsOutKeychain)
{
    ASSERT_TRUE(QCoro::waitFor(Keychain::set(QStringLiteral("keychain"), QStringLiteral("ZOQ_KC_B"))));
    home->write(QStringLiteral(".zoq/.env"), ""); // even an empty file
    QCoro::waitFor(Environment::load());
    EXPECT_FALSE(Environment::env().contains(QStringLiteral("ZOQ_KC_B")));
}

TEST_F(KeychainInConfiguration, UnreadableEnvFileFallsBackToKeychain)
{
    ASSERT_TRUE(QCoro::waitFor(Keychain::set(QStringLiteral("keychain"), QStringLiteral("ZOQ_KC_C"))));
    // The file exists and can be opened; it counts as unreadable because 0xFF is not valid UTF-8.
    home->write(QStringLiteral(".zoq/.env"), "ZOQ_KC_C=\xff\n");
    QCoro::waitFor(Environment::load());
    EXPECT_EQ(Environment::value(QStringLiteral("ZOQ_KC_C")), QStringLiteral("keychain"));
}

// Run by CTest with a session bus address that leads nowhere.
class KeychainUnavailable : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsSet("ZOQ_EXPECT_NO_SECRET_SERVICE"))
            GTEST_SKIP() << "runs only without a Secret Service";
    }
};

// get and loadAll fail without a log line, so the single line captured from the three calls is the
// one from set.
TEST_F(KeychainUnavailable, ReadsGiveNothingWritesFailWithOneLogLine)
{
    testsupport::LogCapture capture;
    EXPECT_FALSE(QCoro::waitFor(Keychain::get(QStringLiteral("K"))));
    EXPECT_TRUE(QCoro::waitFor(Keychain::loadAll()).isEmpty());
    EXPECT_FALSE(QCoro::waitFor(Keychain::set(QStringLiteral("v"), QStringLiteral("K"))));
    // Has to be an ASSERT, because at(0) on an empty list would abort the program.
    ASSERT_EQ(capture.lines.size(), 1);
    EXPECT_TRUE(capture.lines.at(0).startsWith(QStringLiteral("Keychain set failed for K: ")))
        << capture.lines.at(0).toStdString();
}

} // namespace
