#!/usr/bin/python3
"""A screenshot portal on the session bus for the tests.

usage: portal_standin.py MODE LOG [PICTURE]
  file    answers 0 with a copy of PICTURE, the way a desktop's portal leaves its file behind
  deny    answers 1 (the user or the desktop refused)
  early   like file, but answers before the call's own reply
  late    like file, but only after a second
  silent  never answers
Every call's options go to LOG as one JSON line. Prints "ready" once the name is owned.
"""
import json
import os
import shutil
import sys
import tempfile

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, code, results):
        pass

    @dbus.service.method("org.freedesktop.portal.Request", in_signature="", out_signature="")
    def Close(self):
        with open(LOG, "a") as log:
            log.write(json.dumps({"closed": self.__dbus_object_path__}) + "\n")


class Portal(dbus.service.Object):
    def __init__(self, bus, mode, picture):
        super().__init__(bus, PATH)
        self.bus = bus
        self.mode = mode
        self.picture = picture
        self.requests = []

    @dbus.service.method("org.freedesktop.portal.Screenshot", in_signature="sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def Screenshot(self, parent_window, options, sender):
        token = str(options.get("handle_token", "t"))
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)
        with open(LOG, "a") as log:
            log.write(json.dumps({"parent": str(parent_window), "path": path,
                                  "options": {k: (bool(v) if isinstance(v, dbus.Boolean) else str(v))
                                              for k, v in options.items()}}) + "\n")
        request = Request(self.bus, path)
        self.requests.append(request)
        if self.mode in ("file", "early", "late"):
            fd, copy = tempfile.mkstemp(prefix="Screenshot-", suffix=".png", dir=os.path.dirname(LOG))
            os.close(fd)
            shutil.copyfile(self.picture, copy)
            answer = {"uri": "file://" + copy}
            if self.mode == "early":
                request.Response(dbus.UInt32(0), answer)
            else:
                delay = 1000 if self.mode == "late" else 20
                GLib.timeout_add(delay, lambda: request.Response(dbus.UInt32(0), answer) and False)
        elif self.mode == "deny":
            GLib.timeout_add(20, lambda: request.Response(dbus.UInt32(1), {}) and False)
        return dbus.ObjectPath(path)


if __name__ == "__main__":
    MODE, LOG = sys.argv[1], sys.argv[2]
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    session = dbus.SessionBus()
    name = dbus.service.BusName(BUS_NAME, session, do_not_queue=True)
    portal = Portal(session, MODE, sys.argv[3] if len(sys.argv) > 3 else None)
    print("ready", flush=True)
    GLib.MainLoop().run()
