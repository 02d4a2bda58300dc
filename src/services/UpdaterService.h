#pragma once

#include <QObject>
#include <QUrl>

#include <optional>

class Updater;

// The app's link to its updater: a user-initiated check from the menu, and whether one can be
// asked for. The flag is a copy taken at creation and after each request, not a live value.
class UpdaterService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

public:
    // Created on first use over the feed of the configuration.
    static UpdaterService &shared();

    // Tests make their own over a feed of their choice.
    explicit UpdaterService(std::optional<QUrl> feedUrl, QObject *parent = nullptr);
    ~UpdaterService() override;

    bool canCheckForUpdates() const { return m_canCheckForUpdates; }
    void checkForUpdates();

    // The updater itself; the app shows its results.
    Updater &updater() const { return *m_updaterController; }

Q_SIGNALS:
    void canCheckForUpdatesChanged();

private:
    void setCanCheckForUpdates(bool value);

    Updater *m_updaterController = nullptr;
    bool m_canCheckForUpdates = false;
};
