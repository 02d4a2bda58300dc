/*
 * Covers step 4 of the wizard, where a typed key is saved through the shared ConnectorService. The
 * save is asynchronous: primary() raises savingKey(), and the step changes when the save ends, so
 * the tests run the event loop before they check the outcome. The service outlives the single
 * test, so the fixture empties both the keychain entry and the connector file before and after
 * each one.
 */
#include "OnboardingFixture.h"

#include "services/ConnectorService.h"
#include "utilities/Keychain.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace onboardingtest;

namespace {

class MatonKey : public WizardTest
{
protected:
    void SetUp() override
    {
        WizardTest::SetUp();
        Keychain::remove(QStringLiteral("MATON_API_KEY"));
        // The shared service still holds what an earlier test loaded, so it has to read the
        // emptied file.
        reload("{}");
    }
    void TearDown() override
    {
        // reload() writes through the base fixture's home, so it has to come before the base
        // TearDown.
        reload("{}");
        Keychain::remove(QStringLiteral("MATON_API_KEY"));
        WizardTest::TearDown();
    }
    // Blocks until the load has ended, so the caller can rely on the new content at once.
    void reload(const QByteArray &file)
    {
        home->write(QStringLiteral(".zoq/connectors.json"), file);
        QCoro::waitFor(service().loadConnectors());
    }
    static ConnectorService &service() { return ConnectorService::shared(); }
    std::optional<QString> storedKey() const
    {
        const auto config = service().configFor(QStringLiteral("maton_key"));
        return config ? config->value(QStringLiteral("api_key")) : std::optional<QString>();
    }
    // A wizard on the key step with the text typed.
    std::unique_ptr<OnboardingState> onKeyStep(const QString &typed)
    {
        auto state = std::make_unique<OnboardingState>(&service(), &auth, [] {});
        goTo(*state, 4);
        state->matonKeyInput = typed;
        return state;
    }
    FakeAuth auth;
};

TEST_F(MatonKey, StoresTheTrimmedKeyShowsTheSaveAndMovesOnWhenItEnds)
{
    auto state = onKeyStep(QStringLiteral("  mk_123 \n"));
    EXPECT_EQ(state->primaryLabel(), QStringLiteral("Save & continue"));
    state->primary();
    EXPECT_TRUE(state->savingKey());
    EXPECT_EQ(state->step(), 4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->step() == 5; }, 5000));
    EXPECT_FALSE(state->savingKey());
    EXPECT_EQ(storedKey(), QStringLiteral("mk_123"));
    EXPECT_EQ(service().connectors().first().displayName, QStringLiteral("Maton API Key"));
    // Only the stored copy is trimmed; the input keeps the text as typed.
    EXPECT_EQ(state->matonKeyInput, QStringLiteral("  mk_123 \n"));
}

TEST_F(MatonKey, BlankKeyDoesNothingAndAnEmptyFieldJustContinues)
{
    // Blank differs from empty: whitespace counts as typed text, so primary() neither saves nor
    // moves on, while an empty field lets it continue.
    auto blank = onKeyStep(QStringLiteral(" \n "));
    blank->primary();
    QTest::qWait(50);
    EXPECT_FALSE(blank->savingKey());
    EXPECT_EQ(blank->step(), 4);
    blank->skip();
    EXPECT_EQ(blank->step(), 5);

    auto empty = onKeyStep(QString());
    EXPECT_EQ(empty->primaryLabel(), std::nullopt);
    empty->primary();
    EXPECT_EQ(empty->step(), 5);
    QTest::qWait(50);
    EXPECT_FALSE(storedKey());
}

TEST_F(MatonKey, ASecondPressOrASkipDuringTheSaveAdvancesOnlyOnce)
{
    QSignalSpy changes(&service(), &ConnectorService::connectorsChanged);
    auto twice = onKeyStep(QStringLiteral("first"));
    twice->primary();
    // The new text and second call arrive while the first save is running. They must be ignored:
    // one change signal, one step forward, and "first" as the stored key.
    twice->matonKeyInput = QStringLiteral("second");
    twice->saveMatonKey();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !twice->savingKey(); }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(twice->step(), 5);
    EXPECT_EQ(changes.size(), 1);
    EXPECT_EQ(storedKey(), QStringLiteral("first"));

    reload("{}");
    auto skipped = onKeyStep(QStringLiteral("third"));
    skipped->primary();
    // The skip does not undo the running save, so "third" is still stored. Skip and save together
    // advance one step, to 5 and not to 6.
    skipped->skip();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !skipped->savingKey(); }, 5000));
    QTest::qWait(50);
    EXPECT_EQ(skipped->step(), 5);
    EXPECT_EQ(storedKey(), QStringLiteral("third"));
}

TEST_F(MatonKey, SkipStoresNothingAndAConnectedKeyIsNotSavedAgain)
{
    auto skipped = onKeyStep(QStringLiteral("typed"));
    skipped->skip();
    QTest::qWait(50);
    EXPECT_EQ(skipped->step(), 5);
    EXPECT_FALSE(storedKey());

    reload(
        R"({"connectors":[{"connectorType":"maton_key","displayName":"Maton API Key","config":{"api_key":"old"},"isActive":true}]})");
    // With the key already connected the button loses its save label and primary() simply
    // continues, so "new" never replaces "old".
    auto connected = onKeyStep(QStringLiteral("new"));
    EXPECT_EQ(connected->primaryLabel(), std::nullopt);
    connected->primary();
    EXPECT_EQ(connected->step(), 5);
    QTest::qWait(50);
    EXPECT_EQ(storedKey(), QStringLiteral("old"));
}

} // namespace
