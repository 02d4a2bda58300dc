/*
 * Turns a live QMenu into the ids, property maps and nested layouts a tray host asks for, and the
 * host's clicks back into triggered actions. Entries are found through the two hashes that idOf
 * fills, and their properties are read from the actions at the time of the call, not kept. A
 * change in a watched menu reaches eventFilter, which marks it pending; flush then raises the
 * revision and emits LayoutUpdated, either from the timer or earlier from the AboutToShow calls.
 * The stream operators put the structs on the bus and need registerTypes to have run first.
 */
#include "platform/ui/DBusMenuExporter.h"

#include <QAction>
#include <QActionGroup>
#include <QActionEvent>
#include <QBuffer>
#include <QDBusMetaType>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QPixmap>

namespace {
// The host's labels mark the mnemonic with "_" where Qt uses "&".
QString hostLabel(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'&') {
            // "&&" is Qt's escaped ampersand, so both characters are consumed and one is written.
            // A literal "_" is doubled further down so that the host does not take it for a
            // mnemonic: "&Save_as && go" becomes "_Save__as & go".
            if (i + 1 < text.size() && text.at(i + 1) == u'&') {
                out += u'&';
                ++i;
            } else {
                out += u'_';
            }
        } else if (c == u'_') {
            out += QStringLiteral("__");
        } else {
            out += c;
        }
    }
    return out;
}

// Gives one list per key press of the sequence, modifiers first and the key last: Ctrl+Shift+S
// becomes Control, Shift, s.
DBusMenuShortcut hostShortcut(const QKeySequence &sequence)
{
    DBusMenuShortcut out;
    for (int i = 0; i < sequence.count(); ++i) {
        const QKeyCombination combination = sequence[i];
        QStringList keys;
        const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
        if (modifiers & Qt::ControlModifier)
            keys << QStringLiteral("Control");
        if (modifiers & Qt::AltModifier)
            keys << QStringLiteral("Alt");
        if (modifiers & Qt::ShiftModifier)
            keys << QStringLiteral("Shift");
        if (modifiers & Qt::MetaModifier)
            keys << QStringLiteral("Super");
        // The key is rebuilt without its modifiers, which are already in the list. Only
        // one-character names are lowered; a longer one such as F5 keeps its case.
        QString key = QKeySequence(combination.key()).toString(QKeySequence::PortableText);
        if (key.size() == 1)
            key = key.toLower();
        keys << key;
        out << keys;
    }
    return out;
}

QByteArray pngOf(const QIcon &icon)
{
    // The ratio of 1.0 keeps the image at 16 by 16 pixels at most, even on a high-density screen.
    const QPixmap pixmap = icon.pixmap(QSize(16, 16), 1.0);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    pixmap.save(&buffer, "PNG");
    return bytes;
}

QVariantMap filtered(const QVariantMap &all, const QStringList &names)
{
    // An empty list of names asks for all properties. A name the entry does not have is left out
    // without an error.
    if (names.isEmpty())
        return all;
    QVariantMap out;
    for (const QString &name : names)
        if (auto it = all.constFind(name); it != all.constEnd())
            out.insert(name, *it);
    return out;
}
} // namespace

QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuLayoutItem &item)
{
    arg.beginStructure();
    arg << item.id << item.properties;
    // A D-Bus signature cannot contain itself, so each child travels inside a variant. Writing
    // that variant comes back to this operator for the child's own children.
    arg.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const DBusMenuLayoutItem &child : item.children)
        arg << QDBusVariant(QVariant::fromValue(child));
    arg.endArray();
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuLayoutItem &item)
{
    arg.beginStructure();
    arg >> item.id >> item.properties;
    item.children.clear();
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        // The variant holds a child that is not yet demarshalled; the cast reads it with this same
        // operator, one level deeper.
        item.children << qdbus_cast<DBusMenuLayoutItem>(child.variant());
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuItemProperties &item)
{
    arg.beginStructure();
    arg << item.id << item.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuItemProperties &item)
{
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const DBusMenuEvent &event)
{
    arg.beginStructure();
    // The order of the fields is the wire format (isvu); the reading operator below must keep the
    // same one.
    arg << event.id << event.eventId << event.data << event.timestamp;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, DBusMenuEvent &event)
{
    arg.beginStructure();
    arg >> event.id >> event.eventId >> event.data >> event.timestamp;
    arg.endStructure();
    return arg;
}

void DBusMenuExporter::registerTypes()
{
    // The initialiser of a function-local static runs once, so later exporters pass through here
    // at no cost.
    static const bool once = [] {
        qDBusRegisterMetaType<DBusMenuLayoutItem>();
        qDBusRegisterMetaType<DBusMenuItemProperties>();
        qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<DBusMenuEventList>();
        qDBusRegisterMetaType<DBusMenuShortcut>();
        // The bus finds a slot's types by the names moc wrote down.
        qRegisterMetaType<DBusMenuItemPropertiesList>("DBusMenuItemPropertiesList");
        qRegisterMetaType<DBusMenuEventList>("DBusMenuEventList");
        return true;
    }();
    (void)once;
}

DBusMenuExporter::DBusMenuExporter(QMenu *menu, QObject *parent) : QObject(parent), m_menu(menu)
{
    registerTypes();
    // Changes come in bursts (one refresh touches every entry): one announcement per burst.
    m_announce.setSingleShot(true);
    // With a zero interval the timer fires when control returns to the event loop, after the code
    // that made the burst has finished.
    m_announce.setInterval(0);
    connect(&m_announce, &QTimer::timeout, this, [this] { flush(); });
    watchMenu(menu);
}

DBusMenuExporter::~DBusMenuExporter() = default;

QString DBusMenuExporter::textDirection() const
{
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr");
}

int DBusMenuExporter::idOf(QAction *action)
{
    if (auto it = m_ids.constFind(action); it != m_ids.constEnd())
        return *it;
    // Ids start at 1 and are not handed out again, so an id the host still remembers from a
    // destroyed action cannot come to mean another one.
    const int id = m_nextId++;
    m_ids.insert(action, id);
    m_actions.insert(id, action);
    // The pointer serves only as a hash key here and is not dereferenced. Without the removal, a
    // new action allocated at the same address would inherit the old id.
    connect(action, &QObject::destroyed, this, [this, action, id] {
        m_ids.remove(action);
        m_actions.remove(id);
    });
    // The action is already in the hash at this point, so meeting it again while walking the
    // submenu returns at the top instead of recursing.
    if (action->menu())
        watchMenu(action->menu());
    return id;
}

QAction *DBusMenuExporter::actionOf(int id) const
{
    // Null for an id that was never given out and for one whose action is gone; isKnown relies on
    // this.
    return m_actions.value(id).data();
}

void DBusMenuExporter::watchMenu(QMenu *menu)
{
    if (!menu)
        return;
    // A menu may be watched more than once; the filter still ends up installed a single time, so
    // each action event is noted once.
    menu->removeEventFilter(this);
    menu->installEventFilter(this);
    for (QAction *action : menu->actions())
        idOf(action);
}

bool DBusMenuExporter::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ActionAdded:
        if (QAction *action = static_cast<QActionEvent *>(event)->action())
            idOf(action);
        noteChange();
        break;
    case QEvent::ActionChanged:
    // A removed action keeps its id for as long as it lives, so adding it again brings it back
    // under the same one.
    case QEvent::ActionRemoved:
        noteChange();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void DBusMenuExporter::noteChange()
{
    m_pending = true;
    m_announce.start();
}

bool DBusMenuExporter::flush()
{
    m_announce.stop();
    if (!m_pending)
        return false;
    // Cleared before the signal, so a change made by a receiver counts as a new one. Three changes
    // in a row starting at revision 1 thus give one signal, with revision 2.
    m_pending = false;
    ++m_revision;
    // Parent 0 tells the host to read the whole menu again; which submenu changed is not tracked.
    Q_EMIT LayoutUpdated(m_revision, 0);
    return true;
}

QVariantMap DBusMenuExporter::propertiesOf(int id) const
{
    QVariantMap props;
    if (id == 0) {
        props.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        return props;
    }
    QAction *action = actionOf(id);
    if (!action)
        return props;
    // Only values other than the protocol's defaults are sent.
    if (!action->isVisible())
        props.insert(QStringLiteral("visible"), false);
    // Checked after visibility, so a hidden separator is still reported as hidden, and before the
    // label, which a separator does not need.
    if (action->isSeparator()) {
        props.insert(QStringLiteral("type"), QStringLiteral("separator"));
        return props;
    }
    props.insert(QStringLiteral("label"), hostLabel(action->text()));
    if (!action->isEnabled())
        props.insert(QStringLiteral("enabled"), false);
    if (action->menu())
        props.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    if (action->isCheckable()) {
        // Entries of an exclusive group are drawn as radio buttons; a checkable action without a
        // group gets a check mark.
        const bool radio = action->actionGroup() && action->actionGroup()->isExclusive();
        props.insert(QStringLiteral("toggle-type"), radio ? QStringLiteral("radio") : QStringLiteral("checkmark"));
        props.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
    }
    if (!action->icon().isNull())
        props.insert(QStringLiteral("icon-data"), pngOf(action->icon()));
    if (!action->shortcut().isEmpty())
        props.insert(QStringLiteral("shortcut"), QVariant::fromValue(hostShortcut(action->shortcut())));
    return props;
}

// Depth 0 gives the entry alone, a negative depth the whole tree. With depth 1 on id 0, the
// top-level entries come with their properties but with empty child lists. Not const, because idOf
// may have to number a child first.
DBusMenuLayoutItem DBusMenuExporter::layoutOf(int id, int depth, const QStringList &names)
{
    DBusMenuLayoutItem item;
    item.id = id;
    item.properties = filtered(propertiesOf(id), names);
    if (depth == 0)
        return item;
    QMenu *menu = id == 0 ? m_menu.data() : (actionOf(id) ? actionOf(id)->menu() : nullptr);
    if (!menu)
        return item;
    for (QAction *child : menu->actions())
        item.children << layoutOf(idOf(child), depth < 0 ? -1 : depth - 1, names);
    return item;
}

uint DBusMenuExporter::GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames,
                                 DBusMenuLayoutItem &layout)
{
    if (!isKnown(parentId)) {
        // An error reply can only be sent while a bus call is being served. A direct C++ caller
        // gets the revision, with the layout left untouched.
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No menu entry %1").arg(parentId));
        return m_revision;
    }
    layout = layoutOf(parentId, recursionDepth, propertyNames);
    return m_revision;
}

DBusMenuItemPropertiesList DBusMenuExporter::GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames)
{
    DBusMenuItemPropertiesList out;
    // Unknown ids are dropped from the answer, which can therefore be shorter than the request.
    for (int id : ids)
        if (isKnown(id))
            out << DBusMenuItemProperties{id, filtered(propertiesOf(id), propertyNames)};
    return out;
}

QDBusVariant DBusMenuExporter::GetProperty(int id, const QString &name)
{
    const QVariantMap props = propertiesOf(id);
    if (!isKnown(id) || !props.contains(name)) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No property %1 on menu entry %2").arg(name).arg(id));
        // Only a direct caller sees this 0; on the bus the error reply takes its place.
        return QDBusVariant(QVariant(0));
    }
    return QDBusVariant(props.value(name));
}

// The result says whether the id is known, not whether anything was triggered: other events, and
// clicks on the root, a submenu or a separator, are accepted without effect.
bool DBusMenuExporter::handleEvent(int id, const QString &eventId)
{
    if (!isKnown(id))
        return false;
    if (eventId != QLatin1String("clicked"))
        return true;
    QPointer<QAction> action = actionOf(id);
    if (!action || action->menu() || action->isSeparator())
        return true;
    // After the reply has gone out: an action may open a window or end the run.
    QTimer::singleShot(0, this, [action] {
        // The state is tested when the timer fires, since the action may have been deleted,
        // disabled or hidden after the click was received.
        if (action && action->isEnabled() && action->isVisible())
            action->trigger();
    });
    return true;
}

void DBusMenuExporter::Event(int id, const QString &eventId, const QDBusVariant &, uint)
{
    if (!handleEvent(id, eventId) && calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No menu entry %1").arg(id));
}

QList<int> DBusMenuExporter::EventGroup(const DBusMenuEventList &events)
{
    QList<int> idErrors;
    for (const DBusMenuEvent &event : events)
        if (!handleEvent(event.id, event.eventId))
            idErrors << event.id;
    // The call fails only when no id was known: 3 and 99 with 99 unknown returns 99, while 99
    // alone is an error. An empty batch has to be excluded, as 0 equals 0.
    if (!events.isEmpty() && idErrors.size() == events.size() && calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No menu entry found"));
    return idErrors;
}

bool DBusMenuExporter::AboutToShow(int id)
{
    if (!isKnown(id)) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No menu entry %1").arg(id));
        return false;
    }
    // The callback must run before flush: the changes it makes to the actions are noted by the
    // event filter, and flush then returns true so that the host reads the layout again.
    if (onAboutToShow)
        onAboutToShow();
    return flush();
}

QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
{
    QList<int> known;
    for (int id : ids)
        (isKnown(id) ? known : idErrors) << id;
    if (!known.isEmpty() && onAboutToShow)
        onAboutToShow();
    // All known ids are returned when anything changed, since changes are not recorded per
    // submenu. For 0, 5 and 99 with 99 unknown that is 0 and 5, and 99 goes to idErrors either
    // way.
    return flush() ? known : QList<int>{};
}
