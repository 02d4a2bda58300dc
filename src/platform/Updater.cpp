/*
 * Fetches an appcast over HTTP, picks the highest version in it and reports through signals
 * whether that is newer than the running one. checkForUpdates starts the request, and onFinished
 * passes the body through parseAppcast, newestItem and compareVersions in turn. m_reply marks a
 * check in progress: it is set when the request starts and cleared before a result is signalled.
 * The version order rests on parseVersion, which cuts a text into normalized pieces that the
 * compare helpers can then judge as text, without converting them to integers.
 */
#include "platform/Updater.h"

#include "config/Environment.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QXmlStreamReader>

#include <algorithm>
#include <tuple>

namespace {
constexpr int kTimeoutMs = 30000;
const QString kSparkleNs = QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");

bool isLoopbackHost(const QString &host)
{
    if (host == QLatin1String("localhost"))
        return true;
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// Wider than the rule for the feed address: plain http is accepted from any host. Relative links
// and other schemes such as file: are turned down.
bool isWebLink(const QUrl &url)
{
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
        && !url.host().isEmpty();
}
} // namespace

Updater::Updater(std::optional<QUrl> feedUrl, QString currentVersion, QObject *parent)
    : QObject(parent), m_feedUrl(std::move(feedUrl)), m_currentVersion(std::move(currentVersion))
{
}

Updater::~Updater()
{
    if (m_reply)
        m_reply->abort();
}

std::optional<QUrl> Updater::acceptedFeedUrl(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    // Release notes and the download link come from the feed: plain http only on this machine.
    if (url.scheme() == QLatin1String("https"))
        return url;
    if (url.scheme() == QLatin1String("http") && isLoopbackHost(url.host()))
        return url;
    return std::nullopt;
}

// An absent setting and an unacceptable address both give none, and an Updater built with none
// ignores checkForUpdates.
std::optional<QUrl> Updater::feedFromConfiguration()
{
    const auto value = Environment::value(QStringLiteral("ZOQ_APPCAST_URL"));
    if (!value)
        return std::nullopt;
    return acceptedFeedUrl(*value);
}

void Updater::checkForUpdates()
{
    // Returns without emitting a signal, so a caller waiting for checkFinished should look at
    // canCheckForUpdates first.
    if (!m_feedUrl || m_reply)
        return;
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(*m_feedUrl);
    request.setTransferTimeout(kTimeoutMs);
    request.setRawHeader("Accept", "application/rss+xml, application/xml, text/xml");
    m_reply = m_network->get(request);
    connect(m_reply, &QNetworkReply::finished, this, &Updater::onFinished);
}

void Updater::onFinished()
{
    QNetworkReply *reply = m_reply;
    // Cleared before any signal goes out, so a slot sees isChecking() as false and may start the
    // next check at once.
    m_reply = nullptr;
    if (!reply)
        return;
    // Deletion waits for the event loop, so the reply can still be read below.
    reply->deleteLater();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // A transfer timeout surfaces as OperationCanceledError, hence the wording chosen for it. The
    // status test catches answers Qt does not count as errors, such as 204; a missing status
    // converts to 0 and fails too.
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        const QString why = reply->error() == QNetworkReply::OperationCanceledError
            ? QStringLiteral("the update server did not answer in time")
            : (reply->error() != QNetworkReply::NoError ? reply->errorString()
                                                        : QStringLiteral("the update server answered with status %1").arg(status));
        Q_EMIT checkFailed(QStringLiteral("ZOQ could not check for updates: %1.").arg(why));
        Q_EMIT checkFinished();
        return;
    }

    const auto items = parseAppcast(reply->readAll());
    if (!items) {
        Q_EMIT checkFailed(QStringLiteral("ZOQ could not check for updates: the update feed could not be read."));
        Q_EMIT checkFinished();
        return;
    }
    // A readable feed without any versioned item leaves this empty and counts as up to date, not
    // as a failure. So does a newest item equal to or older than the running version.
    const std::optional<AppcastItem> newest = newestItem(*items);
    if (newest && compareVersions(newest->version, m_currentVersion) > 0)
        Q_EMIT updateAvailable(*newest);
    else
        Q_EMIT upToDate(m_currentVersion);
    Q_EMIT checkFinished();
}

std::optional<QList<AppcastItem>> Updater::parseAppcast(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    QList<AppcastItem> items;
    bool sawRss = false;
    std::optional<AppcastItem> current;
    QUrl pageUrl, fileUrl;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const auto name = reader.name();
            // Compared by namespace address, so the prefix the feed binds to it does not matter.
            const bool sparkle = reader.namespaceUri() == kSparkleNs;
            // The first element decides: anything but rss ends the parse.
            if (!sawRss) {
                if (name != QLatin1String("rss"))
                    return std::nullopt;
                sawRss = true;
                continue;
            }
            if (name == QLatin1String("item") && !sparkle) {
                current = AppcastItem{};
                // Reset for each item, or a release without links would inherit those of the item
                // before it.
                pageUrl = fileUrl = QUrl();
            } else if (current) {
                if (name == QLatin1String("enclosure")) {
                    const auto attrs = reader.attributes();
                    const QUrl url(attrs.value(QStringLiteral("url")).toString());
                    if (isWebLink(url))
                        fileUrl = url;
                    // Attributes only fill gaps, while the version elements below overwrite. A
                    // non-empty sparkle:version element therefore wins whether it stands before or
                    // after the enclosure.
                    if (current->version.isEmpty())
                        current->version = attrs.value(kSparkleNs, QStringLiteral("version")).toString().trimmed();
                    if (current->displayVersion.isEmpty())
                        current->displayVersion = attrs.value(kSparkleNs, QStringLiteral("shortVersionString")).toString().trimmed();
                } else if (sparkle && name == QLatin1String("version")) {
                    current->version = reader.readElementText().trimmed();
                } else if (sparkle && name == QLatin1String("shortVersionString")) {
                    current->displayVersion = reader.readElementText().trimmed();
                } else if (!sparkle && name == QLatin1String("title")) {
                    current->title = reader.readElementText().trimmed();
                } else if (!sparkle && name == QLatin1String("description")) {
                    // readElementText raises a reader error on child elements, so notes in HTML
                    // must be escaped or in CDATA; otherwise the whole feed is rejected at the
                    // end.
                    current->releaseNotes = reader.readElementText().trimmed();
                } else if (!sparkle && name == QLatin1String("link")) {
                    const QUrl url(reader.readElementText().trimmed());
                    if (isWebLink(url))
                        pageUrl = url;
                }
            }
        } else if (reader.isEndElement() && reader.name() == QLatin1String("item") && current) {
            if (current->displayVersion.isEmpty())
                current->displayVersion = current->version;
            // The release page wins over the bare file when both are given.
            current->downloadUrl = pageUrl.isValid() ? pageUrl : fileUrl;
            // Items without a version are kept here; newestItem passes over them.
            items.append(*current);
            current.reset();
        }
    }
    // A feed cut off midway sets the reader's error, and the items already collected are discarded
    // with it. An rss feed with no items gives an empty list instead.
    if (reader.hasError() || !sawRss)
        return std::nullopt;
    return items;
}

namespace {

// One version as the order sees it: the numbers of the release ("1.10.0" is 1, 10, 0) and, when
// anything follows them, the pre-release's pieces ("rc1" is "rc", 1), which sort before the release.
struct ParsedVersion
{
    // These views point into the text handed to parseVersion, which must outlive this value.
    QList<QStringView> release;           // digits, leading zeros dropped
    std::optional<QList<QStringView>> pre; // runs of digits or of letters
};

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

QStringView withoutLeadingZeros(QStringView digits)
{
    qsizetype i = 0;
    // Stops before the last digit, so "007" becomes "7" and "000" becomes "0", never an empty
    // view.
    while (i + 1 < digits.size() && digits[i] == QLatin1Char('0'))
        ++i;
    return digits.mid(i);
}

ParsedVersion parseVersion(QStringView text)
{
    ParsedVersion v;
    text = text.trimmed();
    if (text.size() > 1 && (text[0] == QLatin1Char('v') || text[0] == QLatin1Char('V')) && isDigit(text[1]))
        text = text.mid(1);
    // Build metadata names the same release.
    if (const qsizetype plus = text.indexOf(QLatin1Char('+')); plus >= 0)
        text = text.left(plus);

    qsizetype i = 0;
    while (i < text.size()) {
        if (isDigit(text[i])) {
            const qsizetype from = i;
            while (i < text.size() && isDigit(text[i]))
                ++i;
            v.release.append(withoutLeadingZeros(text.mid(from, i - from)));
            // A dot continues the release only when a digit follows. "1.2-3" thus gives release 1,
            // 2 and pre-release piece 3, and "1.2.rc1" gives 1, 2 and then "rc", 1.
            if (i < text.size() && text[i] == QLatin1Char('.') && i + 1 < text.size() && isDigit(text[i + 1])) {
                ++i;
                continue;
            }
        }
        break;
    }
    QList<QStringView> pieces;
    while (i < text.size()) {
        const qsizetype from = i;
        if (isDigit(text[i])) {
            while (i < text.size() && isDigit(text[i]))
                ++i;
            pieces.append(withoutLeadingZeros(text.mid(from, i - from)));
        } else if (isLetter(text[i])) {
            while (i < text.size() && isLetter(text[i]))
                ++i;
            pieces.append(text.mid(from, i - from));
        } else {
            ++i; // separators and stray signs carry no order
        }
    }
    // Leftover signs alone, as in "1.2-", yield no pieces, so the version still counts as a
    // release.
    if (!pieces.isEmpty())
        v.pre = pieces;
    // Trailing zeros do not make a release newer: 1.0 is 1.0.0.
    while (!v.release.isEmpty() && v.release.last() == u"0")
        v.release.removeLast();
    return v;
}

int compareNumbers(QStringView a, QStringView b)
{
    // Without leading zeros the longer number is the larger: "10" beats "9" by length. Equal
    // lengths compare digit by digit as text, so no number is too long to handle.
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Numbers before words, as pre-release identifiers go; words without regard to case.
int comparePieces(QStringView a, QStringView b)
{
    // Reads the first character, so pieces must not be empty; parseVersion appends only non-empty
    // runs.
    const bool numberA = isDigit(a[0]), numberB = isDigit(b[0]);
    if (numberA != numberB)
        return numberA ? -1 : 1;
    if (numberA)
        return compareNumbers(a, b);
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace

int Updater::compareVersions(const QString &a, const QString &b)
{
    const ParsedVersion x = parseVersion(a);
    const ParsedVersion y = parseVersion(b);
    for (qsizetype i = 0; i < std::max(x.release.size(), y.release.size()); ++i) {
        // The shorter release is padded with zeros: 1 against 1.0.1 ties on the first two numbers,
        // then 0 against 1 makes it the older.
        const QStringView nx = i < x.release.size() ? x.release[i] : QStringView(u"0");
        const QStringView ny = i < y.release.size() ? y.release[i] : QStringView(u"0");
        if (const int c = compareNumbers(nx, ny); c != 0)
            return c;
    }
    // With equal release numbers, the side with a pre-release is older: "2.0-rc1" comes before
    // "2.0".
    if (x.pre.has_value() != y.pre.has_value())
        return x.pre ? -1 : 1;
    if (!x.pre)
        return 0;
    for (qsizetype i = 0; i < std::min(x.pre->size(), y.pre->size()); ++i) {
        if (const int c = comparePieces((*x.pre)[i], (*y.pre)[i]); c != 0)
            return c;
    }
    // When one list begins the other, the shorter is older, so "1.0-rc" comes before "1.0-rc1".
    if (x.pre->size() != y.pre->size())
        return x.pre->size() < y.pre->size() ? -1 : 1;
    return 0;
}

std::optional<AppcastItem> Updater::newestItem(const QList<AppcastItem> &items)
{
    // Items of the same version are told apart by their texts, so the feed's order never matters.
    auto key = [](const AppcastItem &item) {
        return std::tuple(item.version, item.displayVersion, item.title, item.downloadUrl.toString(), item.releaseNotes);
    };
    std::optional<AppcastItem> newest;
    for (const AppcastItem &item : items) {
        if (item.version.isEmpty())
            continue;
        if (!newest) {
            newest = item;
            continue;
        }
        const int c = compareVersions(item.version, newest->version);
        // A tie covers different spellings too, such as "1.0" and "1.0.0"; the greater key then
        // wins, starting with the version text.
        if (c > 0 || (c == 0 && key(item) > key(*newest)))
            newest = item;
    }
    return newest;
}
