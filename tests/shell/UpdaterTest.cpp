/*
 * Tests the update check from the feed to the offered release. The parameterised test serves a
 * generated appcast from a local HTTP server and follows one check through the Updater's signals;
 * others call parseAppcast(), acceptedFeedUrl(), compareVersions() and newestItem() directly.
 * sampleVersions() supplies the same awkward versions to the test of the order's own laws and to
 * the one that shuffles a feed. UpdaterService comes last, for when it allows a check.
 */
#include "platform/Updater.h"
#include "services/UpdaterService.h"

#include "support/LocalHttpServer.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using testsupport::LocalHttpServer;

namespace {
// The version is repeated in the title, notes and enclosure URL, so a test can tell from each of
// them which item was picked. extra goes in as the last child.
QByteArray item(const QByteArray &version, const QByteArray &extra = {})
{
    return "<item><title>Version " + version + "</title><sparkle:version>" + version + "</sparkle:version>"
        + "<description><![CDATA[<p>Notes for " + version + "</p>]]></description>"
        + "<enclosure url=\"https://example.com/zoq-" + version + ".tar.gz\" length=\"1\" type=\"application/octet-stream\"/>"
        + extra + "</item>";
}

QByteArray feed(const QByteArray &items)
{
    // The sparkle prefix has to be declared here, or a namespace-aware parser would reject the
    // sparkle:version elements as broken XML.
    return "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
           "<channel><title>ZOQ</title>" + items + "</channel></rss>";
}

// One HTTP answer and the single outcome expected from it. version is set for "update" and stays
// empty otherwise.
struct FeedCase
{
    const char *name;
    int status;
    QByteArray body;
    const char *outcome; // "update", "current" or "failed"
    QString version;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FeedCase. It keeps the XML body out of the test messages.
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

    // The address goes through acceptedFeedUrl(), which lets plain http pass for a local host.
    Updater updater(Updater::acceptedFeedUrl(server.baseUrl() + QStringLiteral("/appcast.xml")), QStringLiteral("0.2.0"));
    ASSERT_TRUE(updater.canCheckForUpdates());
    QSignalSpy found(&updater, &Updater::updateAvailable);
    QSignalSpy current(&updater, &Updater::upToDate);
    QSignalSpy failed(&updater, &Updater::checkFailed);
    QSignalSpy finished(&updater, &Updater::checkFinished);
    updater.checkForUpdates();
    // The flag is already up when checkForUpdates() returns, before the outcome is known.
    EXPECT_TRUE(updater.isChecking());
    updater.checkForUpdates(); // ignored while one runs
    ASSERT_TRUE(finished.wait(5000));
    // One request for two calls shows that the second was dropped and not queued.
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_FALSE(updater.isChecking());

    const QString outcome = QString::fromLatin1(c.outcome);
    // One of the three signals must come exactly once and the other two not at all.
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

// The installed version is 0.2.0. Of 0.9.0, 0.10.0 and 0.1.0, text order would pick 0.9.0 and
// numeric order picks 0.10.0. An empty channel counts as up to date, not as a failure. chopped(10)
// cuts inside the closing channel tag, so the item for 0.3.0 is complete and the check must still
// fail. The case names become part of the test names, so they keep to letters, digits and
// underscores.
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
    // The first item has both a page link and an enclosure, and the page wins. The second is kept
    // although neither of its addresses is a web address; it just carries no valid download URL.
    const auto items = Updater::parseAppcast(feed(item("1.0", "<link>https://example.com/releases/1.0</link>")
                                                  + "<item><sparkle:version>2.0</sparkle:version><link>file:///etc/passwd</link>"
                                                    "<enclosure url=\"javascript:alert(1)\"/></item>"));
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2);
    EXPECT_EQ(items->at(0).downloadUrl, QUrl(QStringLiteral("https://example.com/releases/1.0")));
    // The item gives no display version of its own, so its plain version is used.
    EXPECT_EQ(items->at(0).displayVersion, QStringLiteral("1.0"));
    EXPECT_FALSE(items->at(1).downloadUrl.isValid());
}

TEST(Updater, FeedAddresses)
{
    // A remote host needs https, and plain http is accepted for this machine; another scheme, text
    // that is no URL and empty text give no value.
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
    // order is the sign of a compared with b; the loop also tries each pair the other way round
    // and expects the opposite sign.
    struct Case
    {
        const char *a;
        const char *b;
        int order;
    };
    for (const Case &c : {
             // Parts are compared as numbers and missing ones count as zero, so 1.10 is above 1.9
             // and 1.0 equals 1.0.0. Leading zeros, a leading v, the case of letters and a +
             // suffix make no difference. Digits inside a pre-release count as numbers too, so rc2
             // is below rc10, and beta is below the longer beta.1. The numbers of the last pair do
             // not fit a 64-bit integer, yet their last digit must still decide.
             Case{"1.10", "1.9", 1},
             Case{"1.0", "1.0.0", 0},
             Case{"0.1.0", "0.1.1", -1},
             Case{"2", "1.99.99", 1},
             Case{"0.10", "0.9", 1},
             Case{"0.10*", "0.9", 1}, // a stray sign carries no order
             Case{"0.10*", "0.10", 0},
             Case{"2.0.0-rc1", "2.0.0", -1}, // a pre-release comes before its release
             Case{"2.0.0rc1", "2.0.0", -1},
             Case{"2.0.0-rc1", "1.9.9", 1},
             Case{"2.0.0-rc2", "2.0.0-rc10", -1},
             Case{"2.0.0-alpha", "2.0.0-beta", -1},
             Case{"2.0.0-beta", "2.0.0-beta.1", -1},
             Case{"2.0.0-1", "2.0.0-alpha", -1}, // numbers before words
             Case{"2.0.0-RC1", "2.0.0-rc1", 0},
             Case{"1.0.0+build.7", "1.0.0", 0},
             Case{"v1.2", "1.2", 0},
             Case{"1.02", "1.2", 0},
             Case{"99999999999999999999999", "99999999999999999999998", 1},
         }) {
        EXPECT_EQ(Updater::compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(Updater::compareVersions(QString::fromLatin1(c.b), QString::fromLatin1(c.a)), -c.order) << c.b << " vs " << c.a;
    }
}

// Versions put together from fragments that break naive orders: numbers of several widths,
// pre-release words, separators and stray signs.
QStringList sampleVersions()
{
    // The dot is listed twice so that it comes up more often.
    const QStringList fragments = {"0", "9", "10", "010", "1", "2", ".", ".", "-", "rc", "RC", "a", "beta", "*", "+b", " ", "v"};
    QStringList out = {"0.9", "0.10", "0.10*", "2.0.0", "2.0.0-rc1", "2.0.0rc1", "1.0", "1.0.0", ""};
    // A fixed seed gives the same list in each run, so a failure can be repeated. The
    // multiplication wraps at 32 bits, which is defined for unsigned types.
    quint32 seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 30, a value from 0 to 32767, because the low bits of such a generator
        // repeat in short cycles.
        return (seed >> 16) & 0x7fff;
    };
    // Adds 151 made versions to the 9 fixed ones, each of one to six fragments. Duplicates and
    // versions without a digit can occur, and the order has to cope with them.
    while (out.size() < 160) {
        QString v;
        const int length = 1 + int(next() % 6);
        for (int i = 0; i < length; ++i)
            v += fragments[int(next() % fragments.size())];
        out.append(v);
    }
    return out;
}

TEST(Updater, VersionOrderIsTotal)
{
    const QStringList versions = sampleVersions();
    const qsizetype n = versions.size();
    // Each ordered pair is compared once, 160 * 160 = 25600 calls; the triple loop below runs
    // about four million times and only reads this table.
    std::vector<std::vector<int>> order(static_cast<size_t>(n), std::vector<int>(static_cast<size_t>(n)));
    for (qsizetype i = 0; i < n; ++i)
        for (qsizetype j = 0; j < n; ++j)
            order[size_t(i)][size_t(j)] = Updater::compareVersions(versions[i], versions[j]);
    for (qsizetype i = 0; i < n; ++i) {
        ASSERT_EQ(order[size_t(i)][size_t(i)], 0) << versions[i].toStdString();
        for (qsizetype j = 0; j < n; ++j) {
            // Swapping the two must flip the sign; a pair that is "less" in both directions fails
            // here.
            ASSERT_EQ(order[size_t(i)][size_t(j)], -order[size_t(j)][size_t(i)])
                << versions[i].toStdString() << " / " << versions[j].toStdString();
            for (qsizetype k = 0; k < n; ++k) {
                const int ij = order[size_t(i)][size_t(j)], jk = order[size_t(j)][size_t(k)], ik = order[size_t(i)][size_t(k)];
                // The order must be transitive, or the newest of three versions could depend on
                // which two are compared first.
                if (ij <= 0 && jk <= 0)
                    ASSERT_LE(ik, 0) << versions[i].toStdString() << " <= " << versions[j].toStdString() << " <= "
                                     << versions[k].toStdString();
                // The check above would accept -1 here, but versions equal to the same third one
                // must be equal to each other.
                if (ij == 0 && jk == 0)
                    ASSERT_EQ(ik, 0);
            }
        }
    }
}

TEST(Updater, TheOfferedReleaseDoesNotDependOnTheFeedsOrder)
{
    // Samples can rank equal while their texts differ, such as 0.10 and 0.10*, so newestItem() has
    // to settle ties by what the items contain and not by their place.
    QList<AppcastItem> items;
    for (const QString &version : sampleVersions()) {
        AppcastItem item;
        item.version = version;
        item.title = QStringLiteral("Version ") + version;
        items.append(item);
    }
    // Two items of one version, told apart only by their texts.
    AppcastItem twin = items[0];
    twin.title = QStringLiteral("Twin");
    items.append(twin);
    // Both versions are among the samples already, under other titles, so these add more ties.
    items.append(AppcastItem{QStringLiteral("0.10"), {}, QStringLiteral("Ten"), {}, {}});
    items.append(AppcastItem{QStringLiteral("0.9"), {}, QStringLiteral("Nine"), {}, {}});

    // The pick from the unshuffled list is the reference; the rounds below ask for the same item,
    // not for a particular version.
    const auto expected = Updater::newestItem(items);
    ASSERT_TRUE(expected);
    // The seed is fixed here too, and each round shuffles the list left by the one before.
    std::mt19937 shuffle(7);
    for (int round = 0; round < 50; ++round) {
        std::shuffle(items.begin(), items.end(), shuffle);
        const auto newest = Updater::newestItem(items);
        ASSERT_TRUE(newest);
        EXPECT_EQ(newest->version, expected->version);
        EXPECT_EQ(newest->title, expected->title);
    }
    // The feed of the fault: whatever the order, 0.10 wins over 0.9 and a release over its candidate.
    for (const QStringList &feed : {QStringList{"0.9", "0.10", "0.10*"}, QStringList{"0.10*", "0.9", "0.10"},
                                    QStringList{"0.10", "0.10*", "0.9"}}) {
        QList<AppcastItem> list;
        for (const QString &v : feed)
            list.append(AppcastItem{v, {}, {}, {}, {}});
        // Compared by rank and not by text, since 0.10 and 0.10* are equal and either may be
        // returned.
        EXPECT_EQ(Updater::compareVersions(Updater::newestItem(list)->version, QStringLiteral("0.10")), 0);
    }
    const QList<AppcastItem> candidate = {AppcastItem{QStringLiteral("2.0.0"), {}, {}, {}, {}},
                                          AppcastItem{QStringLiteral("2.0.0-rc1"), {}, {}, {}, {}}};
    EXPECT_EQ(Updater::newestItem(candidate)->version, QStringLiteral("2.0.0"));
    // The same pair the other way round, so that simply taking the first or the last item cannot
    // pass both checks.
    EXPECT_EQ(Updater::newestItem({candidate[1], candidate[0]})->version, QStringLiteral("2.0.0"));
}

TEST(UpdaterService, WithoutAFeedNothingCanBeChecked)
{
    UpdaterService service(std::nullopt);
    EXPECT_FALSE(service.canCheckForUpdates());
    QSignalSpy finished(&service.updater(), &Updater::checkFinished);
    // With no feed there is nothing to start, so the updater must stay idle and the service must
    // still refuse.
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
    // Lets the check end while the server and the service still exist.
    ASSERT_TRUE(finished.wait(5000));
}
