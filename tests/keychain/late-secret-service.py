#!/usr/bin/python3
"""A Secret Service that answers late, as one does while its keyring waits to be unlocked: every
call is held until ZOQ_LATE_MS (default 8000) after the first call came, then answered. It holds
the items of ZOQ_LATE_ITEMS, a JSON list of {"attributes": {...}, "secret": "..."}, unlocked, and
speaks the plain session only. Runs the given command, then exits with its status. Meant to run
inside its own dbus-run-session."""
import json
import os
import subprocess
import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SERVICE = "org.freedesktop.Secret.Service"
ITEM = "org.freedesktop.Secret.Item"
SESSION = "org.freedesktop.Secret.Session"
ROOT = "/org/freedesktop/secrets"
COLLECTION = ROOT + "/collection/login"
LATE_MS = int(os.environ.get("ZOQ_LATE_MS", "8000"))

first_call = None


def later(reply, *values):
    """Answers when the late time has come."""
    global first_call
    now = time.monotonic()
    if first_call is None:
        first_call = now
    wait_ms = max(0, int((first_call + LATE_MS / 1000 - now) * 1000))

    def answer():
        reply(*values)
        return False

    GLib.timeout_add(wait_ms, answer)


class NotSupported(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.NotSupported"


class Item(dbus.service.Object):
    def __init__(self, bus, path, attributes, secret):
        super().__init__(bus, path)
        self.path = path
        self.attributes = attributes
        self.secret = secret

    def secret_for(self, session):
        return dbus.Struct((dbus.ObjectPath(session), dbus.ByteArray(b""), dbus.ByteArray(self.secret.encode()), "text/plain"),
                           signature="oayays")

    def properties(self):
        return {
            "Locked": dbus.Boolean(False),
            "Attributes": dbus.Dictionary(self.attributes, signature="ss"),
            "Label": dbus.String(self.attributes.get("account", "item")),
            "Created": dbus.UInt64(0),
            "Modified": dbus.UInt64(0),
        }

    @dbus.service.method(ITEM, in_signature="o", out_signature="(oayays)", async_callbacks=("ok", "err"))
    def GetSecret(self, session, ok, err):
        later(ok, self.secret_for(session))

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}", async_callbacks=("ok", "err"))
    def GetAll(self, interface, ok, err):
        later(ok, self.properties() if interface == ITEM else {})

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v", async_callbacks=("ok", "err"))
    def Get(self, interface, name, ok, err):
        later(ok, self.properties()[name])


class Session(dbus.service.Object):
    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        pass


class Service(dbus.service.Object):
    def __init__(self, bus, items):
        super().__init__(bus, ROOT)
        self.bus = bus
        self.items = [Item(bus, "%s/%d" % (COLLECTION, i + 1), item["attributes"], item["secret"]) for i, item in enumerate(items)]
        self.sessions = []

    def matching(self, attributes):
        return [dbus.ObjectPath(i.path) for i in self.items if all(i.attributes.get(k) == v for k, v in attributes.items())]

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo", async_callbacks=("ok", "err"))
    def OpenSession(self, algorithm, payload, ok, err):
        if algorithm != "plain":
            later(err, NotSupported("only the plain session"))
            return
        path = "%s/session/%d" % (ROOT, len(self.sessions) + 1)
        self.sessions.append(Session(self.bus, path))
        later(ok, dbus.String("", variant_level=1), dbus.ObjectPath(path))

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao", async_callbacks=("ok", "err"))
    def SearchItems(self, attributes, ok, err):
        later(ok, dbus.Array(self.matching(attributes), signature="o"), dbus.Array([], signature="o"))

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo", async_callbacks=("ok", "err"))
    def Unlock(self, objects, ok, err):
        later(ok, dbus.Array(objects, signature="o"), dbus.ObjectPath("/"))

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}", async_callbacks=("ok", "err"))
    def GetSecrets(self, paths, session, ok, err):
        found = {dbus.ObjectPath(i.path): i.secret_for(session) for i in self.items if i.path in paths}
        later(ok, dbus.Dictionary(found, signature="o(oayays)"))

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o", async_callbacks=("ok", "err"))
    def ReadAlias(self, name, ok, err):
        later(ok, dbus.ObjectPath(COLLECTION))

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}", async_callbacks=("ok", "err"))
    def GetAll(self, interface, ok, err):
        collections = dbus.Array([dbus.ObjectPath(COLLECTION)], signature="o")
        later(ok, {"Collections": collections} if interface == SERVICE else {})

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v", async_callbacks=("ok", "err"))
    def Get(self, interface, name, ok, err):
        later(ok, dbus.Array([dbus.ObjectPath(COLLECTION)], signature="o"))


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = Service(bus, json.loads(os.environ.get("ZOQ_LATE_ITEMS", "[]")))
    if bus.request_name("org.freedesktop.secrets", dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        sys.exit("could not own org.freedesktop.secrets")
    loop = GLib.MainLoop()
    child = subprocess.Popen(sys.argv[1:])
    status = []

    def ended(pid, code):
        status.append(os.waitstatus_to_exitcode(code))
        loop.quit()

    GLib.child_watch_add(GLib.PRIORITY_DEFAULT, child.pid, ended)
    loop.run()
    del service
    code = status[0] if status else 1
    sys.exit(code if code >= 0 else 128 - code)


if __name__ == "__main__":
    main()
