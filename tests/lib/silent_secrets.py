#!/usr/bin/python3
"""A Secret Service that never answers: owns org.freedesktop.secrets on the
session bus and swallows every method call addressed to it, like a store
waiting on an unlock prompt nobody sees. Prints {"event": "ready"} once the
name is owned. Run with the system python (/usr/bin/python3, python3-dbus)."""
import json
import sys

import dbus
import dbus.lowlevel
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.secrets"


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    held = []  # keep the calls alive, unanswered

    def swallow(_bus, message):
        if isinstance(message, dbus.lowlevel.MethodCallMessage) and message.get_destination() in (NAME, bus.get_unique_name()):
            held.append(message)
            return dbus.lowlevel.HANDLER_RESULT_HANDLED
        return dbus.lowlevel.HANDLER_RESULT_NOT_YET_HANDLED

    bus.add_message_filter(swallow)
    if bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        print(json.dumps({"event": "error", "error": "could not own " + NAME}), flush=True)
        return 2
    print(json.dumps({"event": "ready"}), flush=True)
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
