#include "platform/Updater.h"

#include "config/Environment.h"

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QXmlStreamReader>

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

std::optional<QUrl> Updater::feedFromConfiguration()
{
    const auto value = Environment::value(QStringLiteral("ZOQ_APPCAST_URL"));
    if (!value)
        return std::nullopt;
    return acceptedFeedUrl(*value);
}

void Updater::checkForUpdates()
{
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
    m_reply = nullptr;
    if (!reply)
        return;
    reply->deleteLater();

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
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
    std::optional<AppcastItem> newest;
    for (const AppcastItem &item : *items) {
        if (item.version.isEmpty())
            continue;
        if (!newest || compareVersions(item.version, newest->version) > 0)
            newest = item;
    }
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
            const bool sparkle = reader.namespaceUri() == kSparkleNs;
            if (!sawRss) {
                if (name != QLatin1String("rss"))
                    return std::nullopt;
                sawRss = true;
                continue;
            }
            if (name == QLatin1String("item") && !sparkle) {
                current = AppcastItem{};
                pageUrl = fileUrl = QUrl();
            } else if (current) {
                if (name == QLatin1String("enclosure")) {
                    const auto attrs = reader.attributes();
                    const QUrl url(attrs.value(QStringLiteral("url")).toString());
                    if (isWebLink(url))
                        fileUrl = url;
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
            items.append(*current);
            current.reset();
        }
    }
    if (reader.hasError() || !sawRss)
        return std::nullopt;
    return items;
}

int Updater::compareVersions(const QString &a, const QString &b)
{
    static const QRegularExpression separators(QStringLiteral("[.\\-+_ ]"));
    const QStringList pa = a.split(separators, Qt::SkipEmptyParts);
    const QStringList pb = b.split(separators, Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < std::max(pa.size(), pb.size()); ++i) {
        const QString x = i < pa.size() ? pa[i] : QStringLiteral("0");
        const QString y = i < pb.size() ? pb[i] : QStringLiteral("0");
        bool okX = false, okY = false;
        const qulonglong nx = x.toULongLong(&okX);
        const qulonglong ny = y.toULongLong(&okY);
        if (okX && okY) {
            if (nx != ny)
                return nx < ny ? -1 : 1;
        } else if (const int c = QString::compare(x, y); c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    return 0;
}
