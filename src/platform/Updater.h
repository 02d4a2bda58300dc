#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <optional>

class QNetworkAccessManager;

// One release of an appcast feed.
struct AppcastItem
{
    QString version;        // compared with the running version
    QString displayVersion; // shown to the user
    QString title;
    QString releaseNotes;   // HTML or text, as the feed gives it
    QUrl downloadUrl;       // a page or file for the user to open; never run by the app
};

// A small software updater: reads an appcast (RSS items with sparkle:version and an enclosure
// or link) over HTTP and reports whether a newer release exists. It downloads and installs
// nothing; the user follows the link.
class Updater : public QObject
{
    Q_OBJECT
public:
    Updater(std::optional<QUrl> feedUrl, QString currentVersion, QObject *parent = nullptr);
    ~Updater() override;

    // ZOQ_APPCAST_URL of the configuration, when it is an https address (or http on loopback).
    static std::optional<QUrl> feedFromConfiguration();
    static std::optional<QUrl> acceptedFeedUrl(const QString &text);

    std::optional<QUrl> feedUrl() const { return m_feedUrl; }
    QString currentVersion() const { return m_currentVersion; }
    // A user-initiated check can be started: a feed is configured.
    bool canCheckForUpdates() const { return m_feedUrl.has_value(); }
    bool isChecking() const { return m_reply != nullptr; }

    // Starts a user-initiated check; a request while one runs is ignored.
    void checkForUpdates();

    // Every item of the feed, or none when it is not an RSS feed.
    static std::optional<QList<AppcastItem>> parseAppcast(const QByteArray &xml);
    // A total order of versions; <0, 0, >0. The release's numbers compare as numbers ("1.10" >
    // "1.9", "1.0" = "1.0.0"); whatever follows them ("-rc1", "b2") makes a pre-release, which
    // sorts before its release; "+build" is ignored.
    static int compareVersions(const QString &a, const QString &b);
    // The item of the highest version, whatever the order of the items; none without versions.
    static std::optional<AppcastItem> newestItem(const QList<AppcastItem> &items);

Q_SIGNALS:
    void updateAvailable(const AppcastItem &item);
    void upToDate(const QString &currentVersion);
    void checkFailed(const QString &message);
    void checkFinished();

private:
    void onFinished();

    std::optional<QUrl> m_feedUrl;
    QString m_currentVersion;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
};
Q_DECLARE_METATYPE(AppcastItem)
