/*
 * Puts the app's icon and menu on the session bus and announces them to the tray's watcher. The
 * constructor only prepares: it renders the icon and creates the two objects to export. show()
 * exports both and calls takeName(), whose reply leads to registerWithWatcher(), so the order is
 * objects, then name, then registration. m_serviceName ties the steps together: it stays empty
 * until the name reply, which tells the watcher-change handler whether it may register yet.
 * probeHost() is static and shares none of this state.
 */
#include "platform/ui/StatusNotifierItem.h"

#include "platform/ui/DBusMenuExporter.h"
#include "utilities/Log.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QImage>
#include <QTimer>
#include <QtEndian>

namespace {
constexpr const char *watcherPath = "/StatusNotifierWatcher";
// Applies to the name request and the registration separately, so the two in a row can take up to
// 10 seconds.
constexpr int registerTimeoutMs = 5000;
} // namespace

// An icon at one size: width, height, ARGB32 pixels in network byte order.
struct SniPixmap
{
    int width = 0;
    int height = 0;
    // Rows follow each other without padding, 4 bytes a pixel: a 22 x 22 icon takes 1936 bytes.
    QByteArray bytes;
};
using SniPixmapList = QList<SniPixmap>;

// The member order is the wire order, (sa(iiay)ss) in D-Bus terms, so both operators below have to
// follow it.
struct SniToolTip
{
    QString iconName;
    SniPixmapList pixmaps;
    QString title;
    QString text;
};

// SniPixmapList needs no line here, since Qt covers a QList of a declared type by itself.
Q_DECLARE_METATYPE(SniPixmap)
Q_DECLARE_METATYPE(SniToolTip)

QDBusArgument &operator<<(QDBusArgument &arg, const SniPixmap &pixmap)
{
    arg.beginStructure();
    arg << pixmap.width << pixmap.height << pixmap.bytes;
    arg.endStructure();
    return arg;
}

// The item's properties are read-only, but qDBusRegisterMetaType requires a reading operator
// beside the writing one.
const QDBusArgument &operator>>(const QDBusArgument &arg, SniPixmap &pixmap)
{
    arg.beginStructure();
    arg >> pixmap.width >> pixmap.height >> pixmap.bytes;
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const SniToolTip &tip)
{
    arg.beginStructure();
    arg << tip.iconName << tip.pixmaps << tip.title << tip.text;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, SniToolTip &tip)
{
    arg.beginStructure();
    arg >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
    arg.endStructure();
    return arg;
}

namespace {
// Renders the icon at six sizes so that the host can pick the nearest. An icon that yields no
// image gives an empty list.
SniPixmapList pixmapsOf(const QIcon &icon)
{
    SniPixmapList out;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        // The ratio of 1.0 makes the requested size count in real pixels, whatever the screen's
        // scale.
        QImage image = icon.pixmap(QSize(size, size), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            continue;
        // QIcon may return less than was asked for: an icon with only a 32-pixel picture gives 32
        // x 32 for 48 as well. The loops below read size x size pixels and would run past the end
        // of a smaller image. A picture that is not square gets stretched.
        if (image.size() != QSize(size, size))
            image = image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Can start uninitialized because the loops write every pixel.
        QByteArray bytes(qsizetype(size) * size * 4, Qt::Uninitialized);
        auto *out32 = reinterpret_cast<quint32 *>(bytes.data());
        for (int y = 0; y < size; ++y) {
            // A pixel is one native 32-bit number, 0xAARRGGBB. Swapped to big-endian, 0xFF102030
            // is stored as the bytes FF 10 20 30 on any machine.
            const auto *line = reinterpret_cast<const quint32 *>(image.constScanLine(y));
            for (int x = 0; x < size; ++x)
                out32[y * size + x] = qToBigEndian(line[x]);
        }
        out << SniPixmap{size, size, bytes};
    }
    return out;
}
} // namespace

namespace sni {
// The object the host talks to, apart from the public class so that only the interface's own
// members are on the bus.
class ItemObject : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ empty)
    Q_PROPERTY(QString IconName READ empty)
    Q_PROPERTY(SniPixmapList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(SniToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
public:
    // Being the owner's child, this object cannot outlive m_owner. The pictures and the tooltip
    // are fixed from here on.
    ItemObject(StatusNotifierItem *owner, SniPixmapList pixmaps, QString toolTip)
        : QObject(owner), m_owner(owner), m_pixmaps(std::move(pixmaps)), m_toolTip(std::move(toolTip))
    {
    }

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("zoq"); }
    QString title() const { return QStringLiteral("ZOQ"); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString empty() const { return {}; }
    SniPixmapList iconPixmap() const { return m_pixmaps; }
    SniToolTip toolTip() const { return SniToolTip{QString(), {}, m_toolTip, QString()}; }
    // The host opens the menu on a click; the item has nothing else to do on one.
    bool itemIsMenu() const { return true; }
    // Has to name the path under which show() registers the menu exporter; both take it from
    // menuPath.
    QDBusObjectPath menu() const { return QDBusObjectPath(QString::fromLatin1(StatusNotifierItem::menuPath)); }

public Q_SLOTS:
    // A host that honours ItemIsMenu never calls this; one that does gets what a click on an
    // icon of unknown place gets elsewhere: nothing, rather than a menu at a guessed spot.
    void Activate(int x, int y) { Q_UNUSED(x) Q_UNUSED(y) }
    // The slots that do nothing still exist so that a host calling them gets a normal reply, not
    // an unknown-method error.
    void SecondaryActivate(int x, int y) { Q_UNUSED(x) Q_UNUSED(y) }
    // Passed on through the owner's signal, because show() exports all signals of this object and
    // one declared here would go out on the bus.
    void ContextMenu(int x, int y) { Q_EMIT m_owner->contextMenuRequested(QPoint(x, y)); }
    void Scroll(int delta, const QString &orientation) { Q_UNUSED(delta) Q_UNUSED(orientation) }

private:
    StatusNotifierItem *m_owner;
    SniPixmapList m_pixmaps;
    QString m_toolTip;
};
} // namespace sni

StatusNotifierItem::StatusNotifierItem(QMenu *menu, const QIcon &icon, const QString &toolTip, QDBusConnection bus,
                                       QObject *parent)
    : QObject(parent), m_bus(std::move(bus))
{
    // Runs once per process, and before any of these types is sent.
    static const bool registered = [] {
        qDBusRegisterMetaType<SniPixmap>();
        qDBusRegisterMetaType<SniPixmapList>();
        qDBusRegisterMetaType<SniToolTip>();
        // The properties are declared with the alias, while the type's real name is
        // QList<SniPixmap>; this makes the alias resolvable too.
        qRegisterMetaType<SniPixmapList>("SniPixmapList");
        return true;
    }();
    (void)registered;
    m_item = new sni::ItemObject(this, pixmapsOf(icon), toolTip);
    m_exporter = new DBusMenuExporter(menu, this);
}

StatusNotifierItem::~StatusNotifierItem()
{
    // An item that was never shown has nothing on the bus to withdraw.
    if (!m_shown)
        return;
    m_bus.unregisterObject(QString::fromLatin1(itemPath));
    m_bus.unregisterObject(QString::fromLatin1(menuPath));
    // Only a name that was requested can be released. The fallback, a unique name such as ":1.42",
    // belongs to the connection itself. The connection may live on after the item, so the name
    // would otherwise stay taken.
    if (m_serviceName.startsWith(QLatin1String("org.")))
        m_bus.asyncCall(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReleaseName"))
                        << m_serviceName);
}

void StatusNotifierItem::probeHost(QObject *context, std::function<void(bool)> done, QDBusConnection bus, int timeoutMs)
{
    auto answer = std::make_shared<std::function<void(bool)>>(std::move(done));
    if (!bus.isConnected()) {
        // Even this immediate no goes through the event loop, so `done` never runs before
        // probeHost() has returned.
        QTimer::singleShot(0, context, [answer] { (*answer)(false); });
        return;
    }
    // The bus itself answers this, so a missing watcher is noticed without sending it a call.
    QDBusMessage hasOwner = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                           QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    hasOwner << QString::fromLatin1(watcherService);
    auto *first = new QDBusPendingCallWatcher(bus.asyncCall(hasOwner, timeoutMs), context);
    // `context` is both parent and receiver: if it is destroyed first, the calls are dropped and
    // `done` is not called.
    QObject::connect(first, &QDBusPendingCallWatcher::finished, context, [context, answer, bus, timeoutMs](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<bool> owned = *call;
        if (owned.isError() || !owned.value()) {
            (*answer)(false);
            return;
        }
        QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(watcherService), QString::fromLatin1(watcherPath),
                                                          QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        // The watcher's interface has the same name as its service, so one constant serves for
        // both.
        get << QString::fromLatin1(watcherService) << QStringLiteral("IsStatusNotifierHostRegistered");
        QDBusConnection connection = bus;
        // This call gets the full timeout again: with the default of 2000 ms, both steps together
        // can last about 4 seconds.
        auto *second = new QDBusPendingCallWatcher(connection.asyncCall(get, timeoutMs), context);
        QObject::connect(second, &QDBusPendingCallWatcher::finished, context, [answer](QDBusPendingCallWatcher *call) {
            call->deleteLater();
            const QDBusPendingReply<QDBusVariant> host = *call;
            (*answer)(!host.isError() && host.value().variant().toBool());
        });
    });
}

void StatusNotifierItem::show()
{
    if (m_shown)
        return;
    // Set before the export, so a failed attempt is not repeated by another show(), and the
    // destructor still withdraws a path that did get registered.
    m_shown = true;
    const auto flags = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties;
    if (!m_bus.registerObject(QString::fromLatin1(itemPath), m_item, flags)
        || !m_bus.registerObject(QString::fromLatin1(menuPath), m_exporter, flags)) {
        elog(QStringLiteral("Tray: could not export the tray item on the session bus"));
        return;
    }
    // A watcher that comes (back) later gets the item again.
    m_watcher = new QDBusServiceWatcher(QString::fromLatin1(watcherService), m_bus,
                                        QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                // An empty new owner means the watcher has gone. An empty service name means the
                // name reply is still due, and that reply registers the item itself.
                if (!newOwner.isEmpty() && !m_serviceName.isEmpty())
                    registerWithWatcher();
            });
    takeName();
}

void StatusNotifierItem::takeName()
{
    // Tells several items of one process apart: in process 4321 the first asks for
    // org.kde.StatusNotifierItem-4321-1, the next ends in -2.
    static int instances = 0;
    const QString name = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(++instances);
    QDBusMessage request = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                          QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
    // Makes the bus refuse a name held by another connection instead of queueing this one for it,
    // so the reply settles the matter at once.
    constexpr uint doNotQueue = 4;
    request << name << doNotQueue;
    auto *call = new QDBusPendingCallWatcher(m_bus.asyncCall(request, registerTimeoutMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, name](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<uint> reply = *call;
        constexpr uint primaryOwner = 1;
        constexpr uint alreadyOwner = 4;
        // Without the well-known name, the connection's own name serves: watchers accept both.
        const bool owned = !reply.isError() && (reply.value() == primaryOwner || reply.value() == alreadyOwner);
        // Also reached when the request failed, so the item registers either way.
        m_serviceName = owned ? name : m_bus.baseService();
        registerWithWatcher();
    });
}

void StatusNotifierItem::registerWithWatcher()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(watcherService), QString::fromLatin1(watcherPath),
                                                       QString::fromLatin1(watcherService), QStringLiteral("RegisterStatusNotifierItem"));
    // Only the name is passed, no path: hosts look for the item at the conventional path, which
    // itemPath has to match.
    call << m_serviceName;
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call, registerTimeoutMs), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *pending) {
        pending->deleteLater();
        // A refusal is only logged; the next attempt comes when the watcher's name changes owner.
        if (pending->isError()) {
            elog(QStringLiteral("Tray: the tray host did not take the tray item: ") + pending->error().message());
            return;
        }
        // Can be emitted repeatedly, once for each accepted registration.
        Q_EMIT registered();
    });
}

#include "StatusNotifierItem.moc"
