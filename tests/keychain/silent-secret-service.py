#!/usr/bin/python3
"""Owns org.freedesktop.secrets on the session bus and never answers a call, as a Secret Service
does while its password prompt waits for nobody; then runs the given command and passes on its
exit status. Meant to run inside its own dbus-run-session."""
import subprocess
import sys

import dbus

bus = dbus.SessionBus()
if bus.request_name("org.freedesktop.secrets", dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
    sys.exit("could not own org.freedesktop.secrets")
# No main loop runs: calls to the name queue up here unread and unanswered.
sys.exit(subprocess.run(sys.argv[1:]).returncode)
