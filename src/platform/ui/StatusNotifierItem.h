#pragma once

#include <QDBusConnection>
#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

#include <functional>

class DBusMenuExporter;
class QDBusServiceWatcher;
class QMenu;

namespace sni {
class ItemObject;
}

// The app's tray icon as a StatusNotifierItem: an item that is a menu only, whose menu the tray
// host draws from the exported QMenu. Registered with the bus's StatusNotifierWatcher, and again
// whenever a watcher takes over the name. Every bus call is asynchronous.
class StatusNotifierItem : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *watcherService = "org.kde.StatusNotifierWatcher";
    static constexpr const char *itemPath = "/StatusNotifierItem";
    static constexpr const char *menuPath = "/MenuBar";

    StatusNotifierItem(QMenu *menu, const QIcon &icon, const QString &toolTip,
                       QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    // Whether the bus has a StatusNotifierWatcher with a host registered, the same test by which
    // Qt's tray icon chooses this protocol over XEmbed. Answers `done` once, later, in
    // `context`'s thread; no on any failure or after `timeoutMs`.
    static void probeHost(QObject *context, std::function<void(bool)> done,
                          QDBusConnection bus = QDBusConnection::sessionBus(), int timeoutMs = 2000);

    // Exports the item and its menu, takes the item's bus name, registers with the watcher.
    void show();

    DBusMenuExporter *menuExporter() const { return m_exporter; }
    // The bus name the item is registered under (empty before it has one).
    QString serviceName() const { return m_serviceName; }

Q_SIGNALS:
    // The watcher accepted the item.
    void registered();
    // A host that draws no menus asks for ours at (x, y) in its screen's pixels.
    void contextMenuRequested(const QPoint &at);

private:
    void takeName();
    void registerWithWatcher();

    QDBusConnection m_bus;
    sni::ItemObject *m_item = nullptr;
    DBusMenuExporter *m_exporter = nullptr;
    QDBusServiceWatcher *m_watcher = nullptr;
    QString m_serviceName;
    bool m_shown = false;
};
