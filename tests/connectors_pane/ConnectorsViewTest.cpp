/*
 * Drives the connectors pane through its own widgets and checks both what it shows and what ends
 * up in the connector store and the keychain. Each test writes a connector file into a temporary
 * home, opens the pane over it, clicks or types, and then waits for the store, because changes
 * reach it asynchronously. The store is shared by the whole process and keys can also come from
 * the environment or the keychain, so the fixture clears these around each test.
 */
#include "config/Environment.h"
#include "services/ConnectorService.h"
#include "utilities/Keychain.h"
#include "views/settings/ConnectorsView.h"

#include "support/TempHome.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Holds the pane under test and records the addresses it would open.
class Pane : public testsupport::HomeTest
{
protected:
    void SetUp() override
    {
        // The base class goes first, since it prepares the home folder that the rest relies on.
        HomeTest::SetUp();
        Keychain::remove(QStringLiteral("MATON_API_KEY"));
        qunsetenv("MATON_API_KEY");
        qputenv("MATON_WEB_URL", "https://maton.example");
        // Comes after the variables are changed, so that no value from before carries over into
        // the test.
        Environment::resetForTesting();
        // Records links instead of opening them. The callback captures the fixture, so it has to
        // be replaced before the fixture goes away.
        ConnectorsView::setUrlOpenerForTesting([this](const QUrl &url) { opened << url.toString(); });
    }
    void TearDown() override
    {
        // The view holds a pointer to the store and may still react to it, so it goes before the
        // store is emptied.
        view.reset();
        ConnectorsView::setUrlOpenerForTesting({});
        Keychain::remove(QStringLiteral("MATON_API_KEY"));
        qunsetenv("MATON_API_KEY");
        qunsetenv("MATON_WEB_URL");
        // The store outlives the test. Loading a file without connectors is what empties it, and
        // this must happen while the temporary home still exists.
        home->write(QStringLiteral(".zoq/connectors.json"), "{}");
        QCoro::waitFor(store().loadConnectors());
        Environment::resetForTesting();
        HomeTest::TearDown();
    }
    static ConnectorService &store() { return ConnectorService::shared(); }
    // Puts the pane on screen over the given connector file and lets its appear task run.
    void show(const QByteArray &file = R"({"connectors":[]})")
    {
        home->write(QStringLiteral(".zoq/connectors.json"), file);
        view = std::make_unique<ConnectorsView>(&store());
        view->resize(600, 400);
        view->show();
        // Spins the event loop briefly; without it the task started by showing the pane would not
        // have run when the test goes on.
        QTest::qWait(20);
    }
    // isVisibleTo asks whether the row would show along with the pane, so the answer does not
    // depend on the state of the window itself.
    bool showsStatusRow() const { return view->statusRow()->isVisibleTo(view.get()); }
    bool showsKeyEntry() const { return view->keyEntry()->isVisibleTo(view.get()); }
    // Builds a connector file with a single entry. The type and config are pasted in as they are,
    // so config must be a complete JSON object, such as {"enabled":"true"}.
    static QByteArray entry(const char *type, bool active, const char *config)
    {
        return QByteArray(R"({"connectors":[{"connectorType":")") + type + R"(","displayName":"x","config":)" + config
            + R"(,"isActive":)" + (active ? "true" : "false") + "}]}";
    }

    std::unique_ptr<ConnectorsView> view;
    QStringList opened;
};

TEST_F(Pane, WithoutAKeyOffersTheMaskedFieldAndSaveFollowsTheText)
{
    show();
    ASSERT_TRUE(showsKeyEntry());
    EXPECT_FALSE(showsStatusRow());
    EXPECT_EQ(view->matonKeyField()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(view->matonKeyInput().isEmpty());
    EXPECT_EQ(view->matonKeyField()->placeholderText(), QStringLiteral("Maton API key"));
    EXPECT_EQ(view->revealButton()->property("symbol").toString(), QStringLiteral("eye"));
    EXPECT_FALSE(view->saveButton()->isEnabled());
    EXPECT_EQ(view->keyLink()->text(), QStringLiteral("GET API KEY"));

    // Save is tested in both directions: one character enables it, and deleting that character
    // disables it again.
    QTest::keyClicks(view->matonKeyField(), QStringLiteral("a"));
    EXPECT_TRUE(view->saveButton()->isEnabled());
    QTest::keyClick(view->matonKeyField(), Qt::Key_Backspace);
    EXPECT_FALSE(view->saveButton()->isEnabled());
    QTest::keyClicks(view->matonKeyField(), QStringLiteral("  "));
    EXPECT_TRUE(view->saveButton()->isEnabled()) << "white space counts as content";

    view->revealButton()->click();
    EXPECT_TRUE(view->showMatonKey());
    EXPECT_EQ(view->matonKeyField()->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(view->revealButton()->property("symbol").toString(), QStringLiteral("eye.slash"));
    // Revealing changes only how the text is displayed; the two spaces typed above are still
    // there.
    EXPECT_EQ(view->matonKeyInput(), QStringLiteral("  "));
    view->revealButton()->click();
    EXPECT_EQ(view->matonKeyField()->echoMode(), QLineEdit::Password);

    view->keyLink()->click();
    // The address is MATON_WEB_URL from SetUp with /settings added.
    EXPECT_EQ(opened, QStringList{QStringLiteral("https://maton.example/settings")});
}

TEST_F(Pane, SaveStoresTheKeyAsTypedAndShowsTheGateway)
{
    show();
    // The trailing space is deliberate: it must come through to the stored config untrimmed.
    view->matonKeyField()->setText(QStringLiteral("mk-1 "));
    view->saveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return store().isConnected(QStringLiteral("maton_key")); }, 2000));
    const Connector &saved = store().connectors().at(0);
    EXPECT_EQ(saved.displayName, QStringLiteral("Maton API Key"));
    EXPECT_EQ(saved.config, (QMap<QString, QString>{{"api_key", "mk-1 "}}));
    EXPECT_TRUE(showsStatusRow());
    EXPECT_FALSE(showsKeyEntry());
    EXPECT_EQ(view->matonKeyInput(), QStringLiteral("mk-1 ")) << "the field keeps its text";
    // The host is taken from MATON_WEB_URL and shown in capitals. Only the end of the label is
    // compared, so whatever precedes it is left open.
    EXPECT_TRUE(view->manageLink()->text().endsWith(QStringLiteral("MANAGE ON MATON.EXAMPLE"))) << view->manageLink()->text().toStdString();
    view->manageLink()->click();
    EXPECT_EQ(opened, QStringList{QStringLiteral("https://maton.example/")});

    view->disconnectButton()->click();
    EXPECT_TRUE(view->matonKeyInput().isEmpty()) << "emptied at once";
    // The field is emptied by the click itself, but the rows change over only after the store has
    // dropped the entry.
    ASSERT_TRUE(QTest::qWaitFor([&] { return showsKeyEntry(); }, 2000));
    EXPECT_TRUE(store().connectors().isEmpty());
    EXPECT_TRUE(view->matonKeyInput().isEmpty());
}

TEST_F(Pane, AConfiguredKeyKeepsTheGatewayRowWhateverTheStoreHolds)
{
    qputenv("MATON_API_KEY", "mk-env");
    // SetUp has already reset the environment once, before this key was set, so it is needed
    // again.
    Environment::resetForTesting();
    show(entry("maton_key", true, R"({"api_key":"mk-file"})"));
    EXPECT_TRUE(showsStatusRow());
    // With a key in both places, the one from the environment is shown, not mk-file.
    EXPECT_EQ(view->matonKeyInput(), QStringLiteral("mk-env"));
    view->disconnectButton()->click();
    EXPECT_TRUE(view->matonKeyInput().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store().isConnected(QStringLiteral("maton_key")); }, 2000));
    // Disconnecting removes the stored entry only. The environment still supplies a key, so the
    // status row stays even though the field is now empty.
    EXPECT_TRUE(showsStatusRow());
}

TEST_F(Pane, AnInactiveMatonEntryCountsAsNone)
{
    show(entry("maton_key", false, R"({"api_key":"mk"})"));
    EXPECT_TRUE(showsKeyEntry());
    EXPECT_FALSE(showsStatusRow());
}

TEST_F(Pane, TheIMessageSwitchFollowsTheStore)
{
    // The config says enabled, but the entry is inactive, and it is the latter that decides what
    // the switch shows.
    show(entry("imessage", false, R"({"enabled":"true"})"));
    EXPECT_EQ(view->imessageStatus()->text(), QStringLiteral("Disabled"));
    EXPECT_FALSE(view->imessageSwitch()->isChecked());

    view->imessageSwitch()->click();
    EXPECT_FALSE(view->imessageSwitch()->isChecked()) << "the switch waits for the store";
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->imessageSwitch()->isChecked(); }, 2000));
    EXPECT_EQ(view->imessageStatus()->text(), QStringLiteral("Enabled — confirms before sending"));
    // Switching on replaces the inactive entry; a second one beside it would make this 2.
    ASSERT_EQ(store().connectors().size(), 1);
    EXPECT_EQ(store().connectors().at(0).connectorType, QStringLiteral("imessage"));
    EXPECT_EQ(store().connectors().at(0).displayName, QStringLiteral("iMessage"));
    EXPECT_EQ(store().connectors().at(0).config, (QMap<QString, QString>{{"enabled", "true"}}));
    EXPECT_TRUE(store().connectors().at(0).isActive);

    view->imessageSwitch()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->imessageSwitch()->isChecked(); }, 2000));
    EXPECT_EQ(view->imessageStatus()->text(), QStringLiteral("Disabled"));
    // Switching off deletes the entry instead of keeping it as inactive.
    EXPECT_TRUE(store().connectors().isEmpty());
}

} // namespace

namespace {
// Showing the pane loads the connectors again; the keychain is written only where a copy is
// missing or differs, and a copy this run has seen is never looked up again.
TEST_F(Pane, ShowingThePaneWritesOnlyMissingKeychainCopies)
{
    const QByteArray file = R"({"connectors":[
        {"connectorType":"anthropic","displayName":"A","config":{"api_key":"sk-a"},"isActive":true},
        {"connectorType":"openai","displayName":"O","config":{"api_key":"sk-o"},"isActive":true},
        {"connectorType":"groq","displayName":"G","config":{"api_key":"sk-g"},"isActive":true}]})";
    // Sets up one copy of each kind: Anthropic's equals the file, OpenAI's differs from it and
    // Groq's is missing. Two writes are therefore expected.
    ASSERT_TRUE(QCoro::waitFor(Keychain::set(QStringLiteral("sk-a"), QStringLiteral("ANTHROPIC_API_KEY"))));
    ASSERT_TRUE(QCoro::waitFor(Keychain::set(QStringLiteral("older"), QStringLiteral("OPENAI_API_KEY"))));
    QCoro::waitFor(Keychain::remove(QStringLiteral("GROQ_API_KEY")));
    // Keychain work goes on after the pane is shown, so the counter means something only once the
    // store is no longer busy.
    auto settle = [] { return QTest::qWaitFor([] { return !store().keychainBusy(); }, 5000); };

    // The counter is a running total that already includes the preparations above, so only the
    // difference is compared.
    int writes = Keychain::writeCountForTesting();
    show(file);
    ASSERT_TRUE(settle());
    EXPECT_EQ(Keychain::writeCountForTesting() - writes, 2) << "the differing and the missing copy";
    EXPECT_EQ(QCoro::waitFor(Keychain::get(QStringLiteral("OPENAI_API_KEY"))), QStringLiteral("sk-o"));
    EXPECT_EQ(QCoro::waitFor(Keychain::get(QStringLiteral("GROQ_API_KEY"))), QStringLiteral("sk-g"));

    for (int shown = 0; shown < 3; ++shown) {
        writes = Keychain::writeCountForTesting();
        // Destroys the pane first, so that each round builds a new one and loads the same file
        // again.
        view.reset();
        show(file);
        ASSERT_TRUE(settle());
        EXPECT_EQ(Keychain::writeCountForTesting(), writes) << "shown again: nothing to write";
    }
    // The fixture clears only MATON_API_KEY, so these three names have to be removed here.
    for (const char *name : {"ANTHROPIC_API_KEY", "OPENAI_API_KEY", "GROQ_API_KEY"})
        QCoro::waitFor(Keychain::remove(QString::fromLatin1(name)));
}
} // namespace
