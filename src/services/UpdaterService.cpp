/*
 * Forwards a requested update check to the one Updater it creates, then copies the updater's
 * availability into m_canCheckForUpdates and signals only when that copy changes.
 */
#include "services/UpdaterService.h"

#include "platform/Updater.h"

UpdaterService &UpdaterService::shared()
{
    static UpdaterService *instance = new UpdaterService(Updater::feedFromConfiguration());
    return *instance;
}

UpdaterService::UpdaterService(std::optional<QUrl> feedUrl, QObject *parent) : QObject(parent)
{
    m_canCheckForUpdates = false;
    m_updaterController = new Updater(std::move(feedUrl), QStringLiteral(ZOQ_VERSION), this);
    setCanCheckForUpdates(m_updaterController->canCheckForUpdates());
}

UpdaterService::~UpdaterService() = default;

void UpdaterService::checkForUpdates()
{
    m_updaterController->checkForUpdates();
    // Read again because the request itself may change the answer; setCanCheckForUpdates drops an
    // equal value without a signal.
    setCanCheckForUpdates(m_updaterController->canCheckForUpdates());
}

void UpdaterService::setCanCheckForUpdates(bool value)
{
    if (m_canCheckForUpdates == value)
        return;
    m_canCheckForUpdates = value;
    Q_EMIT canCheckForUpdatesChanged();
}
