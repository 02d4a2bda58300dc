#include "config/Environment.h"
#include "services/ConnectorService.h"
#include "services/OpenClawService.h"
#include "utilities/Keychain.h"

#include "support/TempHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

class Store : public testsupport::HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        for (const char *name : {"MATON_API_KEY", "ANTHROPIC_API_KEY", "OPENAI_API_KEY"})
            QCoro::waitFor(Keychain::remove(QString::fromLatin1(name)));
    }
    void TearDown() override
    {
        home->write(QStringLiteral(".zoq/connectors.json"), "{}");
        QCoro::waitFor(service().loadConnectors());
        HomeTest::TearDown();
    }
    static ConnectorService &service() { return ConnectorService::shared(); }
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
        return decoded ? summary(decoded->connectors) : QStringList();
    }
};

TEST_F(Store, SaveReplacesTheFirstOfItsTypeInPlaceAndDisconnectRemovesAll)
{
    load(R"({"connectors":[
        {"connectorType":"x","displayName":"first","config":{"old":"1"},"isActive":false},
        {"connectorType":"anthropic","displayName":"Anthropic","config":{},"isActive":true},
        {"connectorType":"x","displayName":"second","config":{},"isActive":true}]})");
    QFile::setPermissions(filePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    QSignalSpy changes(&service(), &ConnectorService::connectorsChanged);

    save(QStringLiteral("x"), QStringLiteral("X"), {{QStringLiteral("k"), QStringLiteral("v")}});
    save(QStringLiteral("imessage"), QStringLiteral("iMessage"), {{QStringLiteral("enabled"), QStringLiteral("true")}});
    const QStringList saved = {"x:X:on", "anthropic:Anthropic:on", "x:second:on", "imessage:iMessage:on"};
    EXPECT_EQ(summary(service().connectors()), saved);
    EXPECT_EQ(service().connectors().at(0).config, (QMap<QString, QString>{{"k", "v"}}));
    EXPECT_EQ(fileSummary(), saved);
    struct stat info{};
    ASSERT_EQ(::stat(QFile::encodeName(filePath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the file holds keys: owner-only after every write";

    disconnect(QStringLiteral("x"));
    EXPECT_EQ(summary(service().connectors()), (QStringList{"anthropic:Anthropic:on", "imessage:iMessage:on"}));
    EXPECT_EQ(fileSummary(), summary(service().connectors()));
    EXPECT_EQ(changes.count(), 3);

    disconnect(QStringLiteral("anthropic"));
    disconnect(QStringLiteral("imessage"));
    QFile file(filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray(R"({"connectors":[]})"));
}

TEST_F(Store, IsConnectedLooksAtEveryEntryAndConfigForAtTheFirst)
{
    load(R"({"connectors":[
        {"connectorType":"x","displayName":"a","config":{"n":"1"},"isActive":false},
        {"connectorType":"x","displayName":"b","config":{"n":"2"},"isActive":true},
        {"connectorType":"y","displayName":"c","config":{},"isActive":false}]})");
    EXPECT_TRUE(service().isConnected(QStringLiteral("x")));
    EXPECT_FALSE(service().isConnected(QStringLiteral("y")));
    EXPECT_FALSE(service().isConnected(QStringLiteral("X")));
    EXPECT_EQ(service().configFor(QStringLiteral("x")), (QMap<QString, QString>{{"n", "1"}}));
    EXPECT_EQ(service().configFor(QStringLiteral("y")), (QMap<QString, QString>{}));
    EXPECT_FALSE(service().configFor(QStringLiteral("z")));
}

TEST_F(Store, KeychainCopiesFollowTheMappedTypes)
{
    const QString maton = QStringLiteral("MATON_API_KEY");
    QCoro::waitFor(Keychain::set(QStringLiteral("older"), maton));
    save(QStringLiteral("maton_key"), QStringLiteral("Maton API Key"), {{QStringLiteral("api_key"), QString()}});
    EXPECT_TRUE(service().isConnected(QStringLiteral("maton_key")));
    EXPECT_EQ(QCoro::waitFor(Keychain::get(maton)), QStringLiteral("older")) << "an empty key leaves the older copy";

    save(QStringLiteral("maton_key"), QStringLiteral("Maton API Key"), {{QStringLiteral("api_key"), QStringLiteral("mk-new ")}});
    EXPECT_EQ(QCoro::waitFor(Keychain::get(maton)), QStringLiteral("mk-new "));
    save(QStringLiteral("anthropic"), QStringLiteral("Anthropic"), {{QStringLiteral("api_key"), QStringLiteral("  ")}});
    EXPECT_EQ(QCoro::waitFor(Keychain::get(QStringLiteral("ANTHROPIC_API_KEY"))), QStringLiteral("  "));

    const auto before = QCoro::waitFor(Keychain::loadAll());
    save(QStringLiteral("imessage"), QStringLiteral("iMessage"), {{QStringLiteral("api_key"), QStringLiteral("i")}});
    save(QStringLiteral("openrouter_oauth"), QStringLiteral("OpenRouter"), {{QStringLiteral("api_key"), QStringLiteral("o")}});
    disconnect(QStringLiteral("imessage"));
    EXPECT_EQ(QCoro::waitFor(Keychain::loadAll()), before);

    disconnect(QStringLiteral("maton_key"));
    EXPECT_FALSE(QCoro::waitFor(Keychain::get(maton)));
    // A mapped type without an entry still loses its keychain copy, and the file is rewritten.
    QCoro::waitFor(Keychain::set(QStringLiteral("stray"), QStringLiteral("OPENAI_API_KEY")));
    QFile::remove(filePath());
    disconnect(QStringLiteral("openai"));
    EXPECT_FALSE(QCoro::waitFor(Keychain::get(QStringLiteral("OPENAI_API_KEY"))));
    EXPECT_EQ(fileSummary(), (QStringList{"anthropic:Anthropic:on", "openrouter_oauth:OpenRouter:on"}));
    QCoro::waitFor(Keychain::remove(QStringLiteral("ANTHROPIC_API_KEY")));
}

TEST_F(Store, EveryChangeRegeneratesTheGatewayConfiguration)
{
    ASSERT_TRUE(QDir().mkpath(OpenClawService::dataDir()));
    const QString config = OpenClawService::dataDir() + QStringLiteral("/openclaw.json");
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
    ASSERT_TRUE(configText().contains(key));
    ASSERT_TRUE(QFile::remove(filePath()));
    ASSERT_TRUE(QDir().mkpath(filePath()));
    save(QStringLiteral("imessage"), QStringLiteral("iMessage"), {});
    EXPECT_FALSE(configText().contains(key));
    QDir(filePath()).removeRecursively();
}

TEST_F(Store, AFailedLoadStillEndsTheLoad)
{
    load(R"({"connectors":[{"connectorType":"maton_key","displayName":"M","config":{"api_key":"k"},"isActive":true}]})");
    ASSERT_EQ(service().connectors().size(), 1);
    load("{\"connectors\":[{\"connectorType\":\"maton_key\"}]}");
    EXPECT_TRUE(service().connectors().isEmpty());
    EXPECT_FALSE(service().isLoading());
    EXPECT_EQ(service().gogInstalled(), QFileInfo::exists(QStringLiteral("/usr/local/bin/gog"))
                                           || QFileInfo::exists(QStringLiteral("/opt/homebrew/bin/gog"))
                                           || !QStandardPaths::findExecutable(QStringLiteral("gog")).isEmpty());
}

} // namespace
