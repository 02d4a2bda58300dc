#!/usr/bin/python3
"""A StatusNotifierWatcher with a host on the session bus, for the tray tests.

Prints "ready" once the name is owned. For every item that registers, reads what a tray host
reads (the item's properties, then the exported menu's layout) and prints it as one JSON line:
{"service", "menu", "itemIsMenu", "id", "title", "status", "category", "icons": [[w, h, bytes, first pixel]],
"labels"}.
"""
import json

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"


def labels_of(layout):
    _id, props, children = layout
    out = []
    if "label" in props:
        out.append(str(props["label"]))
    for child in children:
        out.extend(labels_of(child))
    return out


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender):
        name = str(service) if str(service).startswith(("org.", ":")) else str(sender)
        self.items.append(name)
        self.StatusNotifierItemRegistered(name)
        GLib.idle_add(self.inspect, name)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
                "IsStatusNotifierHostRegistered": dbus.Boolean(True),
                "ProtocolVersion": dbus.Int32(0)}

    # Qt reads IsStatusNotifierHostRegistered through an interface built from the introspection
    # data, so the properties must be listed there.
    @dbus.service.method(dbus.INTROSPECTABLE_IFACE, in_signature="", out_signature="s")
    def Introspect(self):
        return """<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
 </interface>
 <interface name="org.freedesktop.DBus.Properties">
  <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
 </interface>
</node>"""

    def inspect(self, service):
        result = {"service": service}
        try:
            item = self.bus.get_object(service, "/StatusNotifierItem")
            props = dbus.Interface(item, dbus.PROPERTIES_IFACE)
            everything = props.GetAll("org.kde.StatusNotifierItem", timeout=10)
            menu = str(everything["Menu"])
            result["menu"] = menu
            result["itemIsMenu"] = bool(everything["ItemIsMenu"])
            for key in ("Id", "Title", "Status", "Category"):
                result[key.lower()] = str(everything.get(key, ""))
            result["icons"] = [[int(w), int(h), len(data), bytes(data[:4]).hex()]
                              for w, h, data in everything.get("IconPixmap", [])]
            exported = dbus.Interface(self.bus.get_object(service, menu), "com.canonical.dbusmenu")
            _revision, layout = exported.GetLayout(0, -1, dbus.Array([], signature="s"), timeout=10)
            result["labels"] = labels_of(layout)
        except dbus.DBusException as error:
            result["error"] = str(error)
        print(json.dumps(result), flush=True)
        return False


if __name__ == "__main__":
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    session = dbus.SessionBus()
    name = dbus.service.BusName(WATCHER, session, do_not_queue=True)
    watcher = Watcher(session)
    print("ready", flush=True)
    GLib.MainLoop().run()
