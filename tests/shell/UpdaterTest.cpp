#include "platform/Updater.h"
#include "services/UpdaterService.h"

#include "support/LocalHttpServer.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using testsupport::LocalHttpServer;

namespace {
QByteArray item(const QByteArray &version, const QByteArray &extra = {})
{
    return "<item><title>Version " + version + "</title><sparkle:version>" + version + "</sparkle:version>"
        + "<description><![CDATA[<p>Notes for " + version + "</p>]]></description>"
        + "<enclosure url=\"https://example.com/zoq-" + version + ".tar.gz\" length=\"1\" type=\"application/octet-stream\"/>"
        + extra + "</item>";
}

QByteArray feed(const QByteArray &items)
{
    return "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
           "<channel><title>ZOQ</title>" + items + "</channel></rss>";
}

struct FeedCase
{
    const char *name;
    int status;
    QByteArray body;
    const char *outcome; // "update", "current" or "failed"
    QString version;
};

void PrintTo(const FeedCase &c, std::ostream *os)
{
    *os << c.name;
}

class UpdaterFeed : public ::testing::TestWithParam<FeedCase>
{
};
} // namespace

TEST_P(UpdaterFeed, ReportsTheNewestRelease)
{
    const FeedCase &c = GetParam();
    LocalHttpServer server;
    ASSERT_TRUE(server.listen());
    server.setHandler([&](const LocalHttpServer::Request &) { return LocalHttpServer::Response::text(c.status, c.body, "application/xml"); });

    Updater updater(Updater::acceptedFeedUrl(server.baseUrl() + QStringLiteral("/appcast.xml")), QStringLiteral("0.2.0"));
    ASSERT_TRUE(updater.canCheckForUpdates());
    QSignalSpy found(&updater, &Updater::updateAvailable);
    QSignalSpy current(&updater, &Updater::upToDate);
    QSignalSpy failed(&updater, &Updater::checkFailed);
    QSignalSpy finished(&updater, &Updater::checkFinished);
    updater.checkForUpdates();
    EXPECT_TRUE(updater.isChecking());
    updater.checkForUpdates(); // ignored while one runs
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_FALSE(updater.isChecking());

    const QString outcome = QString::fromLatin1(c.outcome);
    EXPECT_EQ(found.count(), outcome == QLatin1String("update") ? 1 : 0);
    EXPECT_EQ(current.count(), outcome == QLatin1String("current") ? 1 : 0);
    EXPECT_EQ(failed.count(), outcome == QLatin1String("failed") ? 1 : 0);
    if (!found.isEmpty()) {
        const auto release = found.at(0).at(0).value<AppcastItem>();
        EXPECT_EQ(release.version, c.version);
        EXPECT_EQ(release.releaseNotes, QStringLiteral("<p>Notes for %1</p>").arg(c.version));
        EXPECT_EQ(release.downloadUrl, QUrl(QStringLiteral("https://example.com/zoq-%1.tar.gz").arg(c.version)));
    }
    if (!failed.isEmpty()) {
        EXPECT_TRUE(failed.at(0).at(0).toString().startsWith(QStringLiteral("ZOQ could not check for updates")));
    }
}

INSTANTIATE_TEST_SUITE_P(Feeds, UpdaterFeed,
                         ::testing::Values(FeedCase{"newer_by_number_not_text", 200, feed(item("0.9.0") + item("0.10.0") + item("0.1.0")), "update", QStringLiteral("0.10.0")},
                                           FeedCase{"same_version", 200, feed(item("0.2.0")), "current", {}},
                                           FeedCase{"only_older", 200, feed(item("0.1.9")), "current", {}},
                                           FeedCase{"empty_channel", 200, feed({}), "current", {}},
                                           FeedCase{"not_rss", 200, "<html><body>hello</body></html>", "failed", {}},
                                           FeedCase{"broken_xml", 200, feed(item("0.3.0")).chopped(10), "failed", {}},
                                           FeedCase{"server_error", 500, "oops", "failed", {}},
                                           FeedCase{"missing", 404, "", "failed", {}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Updater, ReleasePageWinsOverTheFileAndNonWebLinksAreDropped)
{
    const auto items = Updater::parseAppcast(feed(item("1.0", "<link>https://example.com/releases/1.0</link>")
                                                  + "<item><sparkle:version>2.0</sparkle:version><link>file:///etc/passwd</link>"
                                                    "<enclosure url=\"javascript:alert(1)\"/></item>"));
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2);
    EXPECT_EQ(items->at(0).downloadUrl, QUrl(QStringLiteral("https://example.com/releases/1.0")));
    EXPECT_EQ(items->at(0).displayVersion, QStringLiteral("1.0"));
    EXPECT_FALSE(items->at(1).downloadUrl.isValid());
}

TEST(Updater, FeedAddresses)
{
    const struct
    {
        const char *text;
        bool accepted;
    } cases[] = {
        {"https://updates.example.com/appcast.xml", true},
        {"http://127.0.0.1:8080/appcast.xml", true},
        {"http://localhost/appcast.xml", true},
        {"http://updates.example.com/appcast.xml", false}, // notes and link could be rewritten on the way
        {"ftp://updates.example.com/appcast.xml", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Updater::acceptedFeedUrl(QString::fromLatin1(c.text)).has_value(), c.accepted) << c.text;
}

TEST(Updater, VersionOrder)
{
    EXPECT_GT(Updater::compareVersions(QStringLiteral("1.10"), QStringLiteral("1.9")), 0);
    EXPECT_EQ(Updater::compareVersions(QStringLiteral("1.0"), QStringLiteral("1.0.0")), 0);
    EXPECT_LT(Updater::compareVersions(QStringLiteral("0.1.0"), QStringLiteral("0.1.1")), 0);
    EXPECT_GT(Updater::compareVersions(QStringLiteral("2"), QStringLiteral("1.99.99")), 0);
}

TEST(UpdaterService, WithoutAFeedNothingCanBeChecked)
{
    UpdaterService service(std::nullopt);
    EXPECT_FALSE(service.canCheckForUpdates());
    QSignalSpy finished(&service.updater(), &Updater::checkFinished);
    service.checkForUpdates();
    EXPECT_FALSE(service.updater().isChecking());
    EXPECT_FALSE(service.canCheckForUpdates());
}

TEST(UpdaterService, CopiesTheFlagAtCreationAndAfterARequest)
{
    LocalHttpServer server;
    ASSERT_TRUE(server.listen());
    server.setHandler([](const LocalHttpServer::Request &) { return LocalHttpServer::Response::text(200, feed({}), "application/xml"); });
    UpdaterService service(QUrl(server.baseUrl() + QStringLiteral("/appcast.xml")));
    EXPECT_TRUE(service.canCheckForUpdates());
    QSignalSpy finished(&service.updater(), &Updater::checkFinished);
    service.checkForUpdates();
    // A check under way does not disable the entry for the rest of the run.
    EXPECT_TRUE(service.canCheckForUpdates());
    ASSERT_TRUE(finished.wait(5000));
}
