/*
 * Saves, loads and disconnects connectors through ConnectorService and checks the places a change
 * has to reach: the list in memory, connectors.json, the keychain copies and the gateway's
 * openclaw.json. The Store fixture wraps the service's coroutines in blocking helpers, so a test
 * can act and then compare at once. Most tests share one service for the process, which the
 * fixture clears at the end; one builds its own to start with nothing loaded. The later tests
 * damage the connector file or make a write fail, and check what is kept, logged and written
 * afterwards.
 */
#include "config/Environment.h"
#include "services/ConnectorService.h"
#include "services/OpenClawService.h"
#include "utilities/Files.h"
#include "utilities/Keychain.h"

#include "support/LocalHttpServer.h"
#include "support/LogCapture.h"
#include "support/TempHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using testsupport::LocalHttpServer;

namespace {

class Store : public testsupport::HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        // Copies left in the keychain by an earlier test would otherwise decide the checks below.
        for (const char *name : {"MATON_API_KEY", "ANTHROPIC_API_KEY", "OPENAI_API_KEY"})
            QCoro::waitFor(Keychain::remove(QString::fromLatin1(name)));
    }
    void TearDown() override
    {
        // Loading an object without a list empties the shared service for the next test.
        // HomeTest::TearDown comes last because the write still needs home.
        home->write(QStringLiteral(".zoq/connectors.json"), "{}");
        QCoro::waitFor(service().loadConnectors());
        HomeTest::TearDown();
    }
    static ConnectorService &service() { return ConnectorService::shared(); }
    // Puts the bytes on disk and loads them, then waits up to ten seconds for the keychain work,
    // so that it cannot overlap with what the test does next.
    void load(const QByteArray &bytes)
    {
        home->write(QStringLiteral(".zoq/connectors.json"), bytes);
        QCoro::waitFor(service().loadConnectors());
        // The keychain copies follow the load on their own.
        EXPECT_TRUE(QTest::qWaitFor([] { return !service().keychainBusy(); }, 10000));
    }
    void save(const QString &type, const QString &name, const QMap<QString, QString> &config)
    {
        QCoro::waitFor(service().saveConnector(type, name, config));
    }
    void disconnect(const QString &type) { QCoro::waitFor(service().disconnectConnector(type)); }
    QString filePath() const { return home->zoq() + QStringLiteral("/connectors.json"); }
    // "type:displayName:active" of each entry, in order.
    static QStringList summary(const QList<Connector> &list)
    {
        QStringList out;
        for (const Connector &c : list)
            out << c.connectorType + ':' + c.displayName + ':' + (c.isActive ? "on" : "off");
        return out;
    }
    QStringList fileSummary() const
    {
        QFile file(filePath());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const auto decoded = ConnectorService::ConnectorFile::decode(file.readAll());
        EXPECT_TRUE(decoded);
        // A failed decode is already recorded above; the empty list lets the caller's comparison
        // go on without touching an empty optional.
        return decoded ? summary(decoded->connectors) : QStringList();
    }
};

TEST_F(Store, SaveReplacesTheFirstOfItsTypeInPlaceAndDisconnectRemovesAll)
{
    load(R"({"connectors":[
        {"connectorType":"x","displayName":"first","config":{"old":"1"},"isActive":false},
        {"connectorType":"anthropic","displayName":"Anthropic","config":{},"isActive":true},
        {"connectorType":"x","displayName":"second","config":{},"isActive":true}]})");
    // Opens the file to group and others first (0644), so the 0600 check below shows that saving
    // narrows the mode and not that it was narrow before.
    QFile::setPermissions(filePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // Attached after the load, so it counts only the two saves and the first disconnect: three
    // signals.
    QSignalSpy changes(&service(), &ConnectorService::connectorsChanged);

    // The first x entry keeps its position but gets a new name and config and becomes active;
    // "old" is gone, not merged. The second x entry stays as it was, and imessage, a new type,
    // goes to the end.
    save(QStringLiteral("x"), QStringLiteral("X"), {{QStringLiteral("k"), QStringLiteral("v")}});
    save(QStringLiteral("imessage"), QStringLiteral("iMessage"), {{QStringLiteral("enabled"), QStringLiteral("true")}});
    const QStringList saved = {"x:X:on", "anthropic:Anthropic:on", "x:second:on", "imessage:iMessage:on"};
    EXPECT_EQ(summary(service().connectors()), saved);
    EXPECT_EQ(service().connectors().at(0).config, (QMap<QString, QString>{{"k", "v"}}));
    EXPECT_EQ(fileSummary(), saved);
    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(filePath()).constData(), &info), 0);
    // The mask drops the file type bits that st_mode also holds and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the file holds keys: owner-only after every write";

    // Unlike a save, which touches just the first match, this removes both x entries.
    disconnect(QStringLiteral("x"));
    EXPECT_EQ(summary(service().connectors()), (QStringList{"anthropic:Anthropic:on", "imessage:iMessage:on"}));
    EXPECT_EQ(fileSummary(), summary(service().connectors()));
    EXPECT_EQ(changes.count(), 3);

    disconnect(QStringLiteral("anthropic"));
    disconnect(QStringLiteral("imessage"));
    QFile file(filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Disconnecting the last connector leaves a file with an empty list rather than no file.
    EXPECT_EQ(file.readAll(), QByteArray(R"({"connectors":[]})"));
}

TEST_F(Store, IsConnectedLooksAtEveryEntryAndConfigForAtTheFirst)
{
    load(R"({"connectors":[
        {"connectorType":"x","displayName":"a","config":{"n":"1"},"isActive":false},
        {"connectorType":"x","displayName":"b","config":{"n":"2"},"isActive":true},
        {"connectorType":"y","displayName":"c","config":{},"isActive":false}]})");
    // The first x entry is inactive, but the second is active, and one active entry is enough.
    // configFor below still answers from the first, n = 1, even though that one is inactive.
    EXPECT_TRUE(service().isConnected(QStringLiteral("x")));
    EXPECT_FALSE(service().isConnected(QStringLiteral("y")));
    EXPECT_FALSE(service().isConnected(QStringLiteral("X")));
    EXPECT_EQ(service().configFor(QStringLiteral("x")), (QMap<QString, QString>{{"n", "1"}}));
    // An entry with an empty config gives an empty map, while a type without an entry gives no
    // value at all. Callers can tell the two apart.
    EXPECT_EQ(service().configFor(QStringLiteral("y")), (QMap<QString, QString>{}));
    EXPECT_FALSE(service().configFor(QStringLiteral("z")));
}

TEST_F(Store, KeychainCopiesFollowTheMappedTypes)
{
    const QString maton = QStringLiteral("MATON_API_KEY");
    // Places a copy beforehand, so that a save with an empty key can be seen to leave it alone.
    QCoro::waitFor(Keychain::set(QStringLiteral("older"), maton));
    save(QStringLiteral("maton_key"), QStringLiteral("Maton API Key"), {{QStringLiteral("api_key"), QString()}});
    EXPECT_TRUE(service().isConnected(QStringLiteral("maton_key")));
    EXPECT_EQ(QCoro::waitFor(Keychain::get(maton)), QStringLiteral("older")) << "an empty key leaves the older copy";

    // The trailing space must survive: keys are copied to the keychain as typed, without trimming.
    // For the same reason the two spaces saved for anthropic count as a key and not as empty.
    save(QStringLiteral("maton_key"), QStringLiteral("Maton API Key"), {{QStringLiteral("api_key"), QStringLiteral("mk-new ")}});
    EXPECT_EQ(QCoro::waitFor(Keychain::get(maton)), QStringLiteral("mk-new "));
    save(QStringLiteral("anthropic"), QStringLiteral("Anthropic"), {{QStringLiteral("api_key"), QStringLiteral("  ")}});
    EXPECT_EQ(QCoro::waitFor(Keychain::get(QStringLiteral("ANTHROPIC_API_KEY"))), QStringLiteral("  "));

    // Neither imessage nor openrouter_oauth maps to a keychain name, so saving them with an
    // api_key, or disconnecting one, must leave the keychain equal to this snapshot.
    const auto before = QCoro::waitFor(Keychain::loadAll());
    save(QStringLiteral("imessage"), QStringLiteral("iMessage"), {{QStringLiteral("api_key"), QStringLiteral("i")}});
    save(QStringLiteral("openrouter_oauth"), QStringLiteral("OpenRouter"), {{QStringLiteral("api_key"), QStringLiteral("o")}});
    disconnect(QStringLiteral("imessage"));
    EXPECT_EQ(QCoro::waitFor(Keychain::loadAll()), before);

    disconnect(QStringLiteral("maton_key"));
    EXPECT_FALSE(QCoro::waitFor(Keychain::get(maton)));
    // A mapped type without an entry still loses its keychain copy, and the file is rewritten.
    QCoro::waitFor(Keychain::set(QStringLiteral("stray"), QStringLiteral("OPENAI_API_KEY")));
    // With the file gone, the rewritten one can only come from the list in memory, which still
    // holds anthropic and openrouter_oauth.
    QFile::remove(filePath());
    disconnect(QStringLiteral("openai"));
    EXPECT_FALSE(QCoro::waitFor(Keychain::get(QStringLiteral("OPENAI_API_KEY"))));
    EXPECT_EQ(fileSummary(), (QStringList{"anthropic:Anthropic:on", "openrouter_oauth:OpenRouter:on"}));
    // The anthropic connector was never disconnected here, so its keychain copy has to be removed
    // by hand.
    QCoro::waitFor(Keychain::remove(QStringLiteral("ANTHROPIC_API_KEY")));
}

TEST_F(Store, EveryChangeRegeneratesTheGatewayConfiguration)
{
    ASSERT_TRUE(QDir().mkpath(OpenClawService::dataDir()));
    const QString config = OpenClawService::dataDir() + QStringLiteral("/openclaw.json");
    // Opens the file anew at each call, so it shows the latest configuration; a missing file reads
    // as empty.
    auto configText = [&] {
        QFile file(config);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // A tool-server key: it has no keychain copy that would feed the configuration back.
    const QByteArray key = "ntn-regenerated-" + QByteArray::number(QCoreApplication::applicationPid());
    save(QStringLiteral("notion"), QStringLiteral("Notion"), {{QStringLiteral("api_key"), QString::fromLatin1(key)}});
    EXPECT_TRUE(configText().contains(key));
    disconnect(QStringLiteral("notion"));
    EXPECT_FALSE(configText().contains(key));

    // A connector file that cannot be written still regenerates, from what the file then holds.
    save(QStringLiteral("notion"), QStringLiteral("Notion"), {{QStringLiteral("api_key"), QString::fromLatin1(key)}});
    // Confirms that the key is present before the failing save; without this, its absence
    // afterwards would prove nothing.
    ASSERT_TRUE(configText().contains(key));
    ASSERT_TRUE(QFile::remove(filePath()));
    // A directory now stands where the connector file belongs, so the next save cannot write it.
    ASSERT_TRUE(QDir().mkpath(filePath()));
    save(QStringLiteral("imessage"), QStringLiteral("iMessage"), {});
    // The notion key is gone because the regenerated configuration follows what can be read at
    // that path, which is nothing, and not the list in memory.
    EXPECT_FALSE(configText().contains(key));
    // Clears the path again, since TearDown writes a regular file there.
    QDir(filePath()).removeRecursively();
}

// One connector file that does not decode, with the text its log line must contain and the way the
// following save is started.
struct UnreadableFile
{
    const char *name;
    QByteArray bytes;
    const char *reason; // in the load's log line
    bool byLink;        // the save comes from an OAuth link instead of the pane
};

void PrintTo(const UnreadableFile &c, std::ostream *os)
{
    *os << c.name;
}

// Adds a token server to Store for the row whose save comes from an OAuth link; the other rows
// never contact it.
class UnreadableConnectorFile : public Store, public ::testing::WithParamInterface<UnreadableFile>
{
protected:
    void SetUp() override
    {
        Store::SetUp();
        ASSERT_TRUE(tokenServer.listen());
        tokenServer.setHandler([](const LocalHttpServer::Request &) {
            return LocalHttpServer::Response::json(200, R"({"refresh_token":"rt"})");
        });
        qputenv("SPOTIFY_ACCOUNTS_URL", tokenServer.baseUrl().toUtf8());
        // Needed after the variable changes, here and again in TearDown, so that the server's
        // address is in use during the test and not after it.
        Environment::resetForTesting();
    }
    void TearDown() override
    {
        qunsetenv("SPOTIFY_ACCOUNTS_URL");
        Environment::resetForTesting();
        Store::TearDown();
    }
    LocalHttpServer tokenServer;
};

// A file that does not decode reads as no connectors, but its keys are never lost: it is logged,
// and the next save moves it aside before it writes the new list.
TEST_P(UnreadableConnectorFile, IsKeptAsideAndNeverWrittenOver)
{
    const UnreadableFile c = GetParam();
    // Capturing starts before the load, since the load itself writes the first line.
    testsupport::LogCapture log;
    load(c.bytes);
    EXPECT_TRUE(service().connectors().isEmpty());
    QCoro::waitFor(service().loadConnectors()); // the pane loads again at every showing
    // Two loads of the same bad file give one line, so showing the pane repeatedly does not fill
    // the log.
    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].contains(filePath()));
    EXPECT_TRUE(log.lines[0].contains(QString::fromLatin1(c.reason))) << log.lines[0].toStdString();
    EXPECT_EQ(files::readAll(filePath()), c.bytes) << "loading never touches the file";

    if (c.byLink)
        QCoro::waitFor(service().handleOAuthCallback(QStringLiteral("zoq://oauth/spotify/callback?code=c")));
    else
        save(QStringLiteral("maton_key"), QStringLiteral("Maton API Key"), {{QStringLiteral("api_key"), QStringLiteral("new")}});
    // The new file holds just the connector saved now; entries of the unreadable file that were
    // fine on their own are not carried over.
    EXPECT_EQ(fileSummary().size(), 1);
    const QStringList aside = QDir(home->zoq()).entryList({QStringLiteral("connectors.json.unreadable-*")}, QDir::Files);
    // Exactly one file is set aside, and it must match the original byte for byte so that the keys
    // in it can still be recovered by hand.
    ASSERT_EQ(aside.size(), 1);
    const QString kept = home->zoq() + QLatin1Char('/') + aside[0];
    EXPECT_EQ(files::readAll(kept), c.bytes);
    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(kept).constData(), &info), 0);
    // The file set aside holds keys as well, so it gets the same owner-only mode as the live one.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(log.lines.size(), 2);
    // The second line names the new path, which tells the user where the old content went.
    EXPECT_TRUE(log.lines[1].contains(kept)) << log.lines[1].toStdString();
}

// The first row is JSON cut off inside a string. In the second, the number 8080 in one config
// spoils the whole file although entry 1 is valid; the log counts entries from 1, hence "entry 2".
// The third has text where isActive needs a boolean.
INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableConnectorFile,
    ::testing::Values(
        UnreadableFile{"cut_off", R"({"connectors":[{"connectorType":"openai","displayName":"OpenAI","config":{"api_key":"sk-)", "not JSON", false},
        UnreadableFile{"one_entry_of_the_wrong_type",
                       R"({"connectors":[{"connectorType":"openai","displayName":"OpenAI","config":{"api_key":"sk-1"},"isActive":true},)"
                       R"({"connectorType":"x","displayName":"X","config":{"port":8080},"isActive":true}]})",
                       "entry 2", false},
        UnreadableFile{"by_an_oauth_link", R"({"connectors":[{"connectorType":"maton_key","displayName":"M","config":{"api_key":"k"},"isActive":"yes"}]})",
                       "isActive", true}),
    [](const auto &info) { return std::string(info.param.name); });

// A save before anything loaded the file (a link that arrives during onboarding) keeps the rest.
TEST_F(Store, ASaveBeforeTheFirstLoadKeepsTheFilesConnectors)
{
    // A type of its own gives the test a separate instance that has loaded nothing, which cannot
    // be said of the shared one.
    struct FreshService : ConnectorService
    {
    } fresh;
    home->write(QStringLiteral(".zoq/connectors.json"),
                R"({"connectors":[{"connectorType":"x","displayName":"X","config":{},"isActive":true}]})");
    // There is no loadConnectors() before this, so the save has to take in the file's entries
    // first; otherwise x would be overwritten by a list holding only imessage.
    QCoro::waitFor(fresh.saveConnector(QStringLiteral("imessage"), QStringLiteral("iMessage"), {}));
    EXPECT_EQ(fileSummary(), (QStringList{"x:X:on", "imessage:iMessage:on"}));
}

// The configuration's fingerprint counts only once the file is whole: after a failed write the
// same content is written at the next change.
TEST_F(Store, AFailedConfigurationWriteIsMadeGoodAtTheNextChange)
{
    ASSERT_TRUE(QDir().mkpath(OpenClawService::dataDir()));
    const QString config = OpenClawService::dataDir() + QStringLiteral("/openclaw.json");
    // Produces a complete configuration first, which the failed write must then leave intact.
    save(QStringLiteral("imessage"), QStringLiteral("iMessage"), {});
    ASSERT_TRUE(QFile::exists(config));
    const QByteArray key = "ntn-after-full-disk-" + QByteArray::number(QCoreApplication::applicationPid());
    // Fails writes to the configuration alone. The descriptor's path is read from /proc, and the
    // search for part of a name also matches a temporary file whose name contains openclaw.json.
    // Other files reach the real write, so the connector list itself is saved.
    files::setWriteFunctionForTesting([&](int fd, const char *data, size_t size) -> ssize_t {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        // readlink does not terminate its result; the zeroed buffer and the one byte held back do.
        char path[4096] = {};
        if (::readlink(link, path, sizeof path - 1) > 0 && std::strstr(path, "openclaw.json")) {
            errno = ENOSPC;
            return -1;
        }
        return ::write(fd, data, size);
    });
    testsupport::LogCapture log;
    save(QStringLiteral("notion"), QStringLiteral("Notion"), {{QStringLiteral("api_key"), QString::fromLatin1(key)}});
    // Ends the simulated full disk before the second save, which has to succeed.
    files::setWriteFunctionForTesting({});
    EXPECT_FALSE(files::readAll(config)->contains(key)) << "the old configuration stays whole";
    EXPECT_EQ(log.lines.size(), 1);
    // The same connector list again: the configuration is now written.
    save(QStringLiteral("notion"), QStringLiteral("Notion"), {{QStringLiteral("api_key"), QString::fromLatin1(key)}});
    // The list did not change between the two saves, so a fingerprint stored at the failed attempt
    // would have skipped this write and left the key out.
    EXPECT_TRUE(files::readAll(config)->contains(key));
    disconnect(QStringLiteral("notion"));
}

TEST_F(Store, AFailedLoadStillEndsTheLoad)
{
    load(R"({"connectors":[{"connectorType":"maton_key","displayName":"M","config":{"api_key":"k"},"isActive":true}]})");
    // Makes sure there is an entry to lose, so the empty list below is the result of the failed
    // load.
    ASSERT_EQ(service().connectors().size(), 1);
    // The entry lacks its other fields and does not decode. The earlier list must not stay
    // visible, and the loading state must still end.
    load("{\"connectors\":[{\"connectorType\":\"maton_key\"}]}");
    EXPECT_TRUE(service().connectors().isEmpty());
    EXPECT_FALSE(service().isLoading());
    // The expected value is worked out on the machine running the test, from two fixed paths and
    // then the search path, so the test holds with or without the tool installed.
    EXPECT_EQ(service().gogInstalled(), QFileInfo::exists(QStringLiteral("/usr/local/bin/gog"))
                                           || QFileInfo::exists(QStringLiteral("/opt/homebrew/bin/gog"))
                                           || !QStandardPaths::findExecutable(QStringLiteral("gog")).isEmpty());
}

} // namespace
