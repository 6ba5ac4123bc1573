#!/usr/bin/python3
"""A stand-in for the desktop's notification server, for tests on a private session bus.

Owns org.freedesktop.Notifications with the capabilities given on the command
line (comma-separated; "" for none), records every Notify and
CloseNotification call and every com.canonical.Unity.LauncherEntry Update
signal, and lets the test act on a notification as a user would.

Line protocol (bus_fake.py):
  {"id": 1, "op": "log"}                                   -> every record so far
  {"id": 2, "op": "invoke", "nid": 3, "action": "default"} ActionInvoked, then closed (reason 2)
  {"id": 3, "op": "reply", "nid": 3, "text": "hi"}         NotificationReplied, then closed
  {"id": 4, "op": "dismiss", "nid": 3}                     closed by the user (reason 2)
  {"id": 5, "op": "signal", "name": "ActionInvoked", "args": [3, "read"], "from_other": true}
      sends a signal, from a second connection when from_other (a sender that is not the server)
Events: {"event": "notify", "nid", "at"} for every Notify call, `at` its arrival in ms on the
monotonic clock (CLOCK_MONOTONIC: node's process.hrtime reads the same clock).
Records: {"kind": "notify", "nid", "app", "replaces", "summary", "body", "actions", "hints"}
         {"kind": "close", "nid"} (CloseNotification), {"kind": "launcher", "app", "props"}.
The "image-data" hint is recorded as {"width", "height", "stride", "alpha", "bits", "channels",
"bytes", "firstPixel"}.

Must run under the system python (/usr/bin/python3), which has python3-dbus.
"""
import os
import sys
import time

import dbus
import dbus.lowlevel
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop

from bus_fake import emit, plain, serve

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
IFACE = "org.freedesktop.Notifications"


def image_summary(s):
    width, height, stride, alpha, bits, channels, data = s
    data = bytes(data)
    return {"width": int(width), "height": int(height), "stride": int(stride), "alpha": bool(alpha),
            "bits": int(bits), "channels": int(channels), "bytes": len(data), "firstPixel": list(data[:4])}


class Server(dbus.service.Object):
    def __init__(self, bus, caps):
        super().__init__(bus, PATH)
        self.caps = caps
        self.next_id = 1
        self.live = set()
        self.log = []

    @dbus.service.method(IFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return self.caps

    @dbus.service.method(IFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("fake", "velko-tests", "1", "1.2")

    # byte_arrays: the picture's pixels arrive as one bytes value; as a list of
    # 36,864 byte objects (the default) they cost this server 20-50 ms per call,
    # which the latency benchmark then counted against the shell.
    @dbus.service.method(IFACE, in_signature="susssasa{sv}i", out_signature="u", byte_arrays=True)
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        at = time.monotonic() * 1000
        nid = int(replaces) if int(replaces) in self.live else self.next_id
        if nid == self.next_id:
            self.next_id += 1
        self.live.add(nid)
        h = {}
        for k, v in hints.items():
            h[str(k)] = image_summary(v) if str(k) == "image-data" else plain(v)
        rec = {"kind": "notify", "nid": nid, "app": str(app), "replaces": int(replaces), "icon": str(icon),
               "summary": str(summary), "body": str(body), "actions": [str(a) for a in actions], "hints": h,
               "timeout": int(timeout)}
        self.log.append(rec)
        emit({"event": "notify", "nid": nid, "at": at})
        return nid

    @dbus.service.method(IFACE, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        self.log.append({"kind": "close", "nid": int(nid)})
        if int(nid) in self.live:
            self.live.discard(int(nid))
            self.NotificationClosed(nid, 3)

    @dbus.service.signal(IFACE, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass

    @dbus.service.signal(IFACE, signature="us")
    def ActionInvoked(self, nid, key):
        pass

    @dbus.service.signal(IFACE, signature="us")
    def NotificationReplied(self, nid, text):
        pass

    def closed_by_user(self, nid):
        if nid in self.live:
            self.live.discard(nid)
            self.NotificationClosed(dbus.UInt32(nid), dbus.UInt32(2))


def main():
    DBusGMainLoop(set_as_default=True)
    caps = [c for c in (sys.argv[1] if len(sys.argv) > 1 else "").split(",") if c]
    bus = dbus.SessionBus()
    server = Server(bus, caps)

    def on_launcher(app, props, **kw):
        server.log.append({"kind": "launcher", "app": str(app), "props": plain(props), "path": str(kw.get("path"))})

    bus.add_signal_receiver(on_launcher, signal_name="Update", dbus_interface="com.canonical.Unity.LauncherEntry",
                            path_keyword="path")
    other = [None]

    def handle(req):
        op = req.get("op")
        if op == "log":
            return server.log
        nid = int(req.get("nid", 0))
        if op == "invoke":
            server.ActionInvoked(dbus.UInt32(nid), req["action"])
            server.closed_by_user(nid)
            return None
        if op == "reply":
            server.NotificationReplied(dbus.UInt32(nid), req["text"])
            server.closed_by_user(nid)
            return None
        if op == "dismiss":
            server.closed_by_user(nid)
            return None
        if op == "signal":
            name = req["name"]
            args = req["args"]
            sig = {"ActionInvoked": "us", "NotificationReplied": "us", "NotificationClosed": "uu"}[name]
            if req.get("from_other"):
                if other[0] is None:
                    other[0] = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
                conn = other[0]
            else:
                conn = bus
            msg = dbus.lowlevel.SignalMessage(PATH, IFACE, name)
            if sig == "uu":
                msg.append(dbus.UInt32(args[0]), dbus.UInt32(args[1]), signature=sig)
            else:
                msg.append(dbus.UInt32(args[0]), args[1], signature=sig)
            conn.send_message(msg)
            return None
        raise ValueError("unknown op %r" % (op,))

    return serve(bus, NAME, lambda req, done: done(True, handle(req)))


if __name__ == "__main__":
    sys.exit(main())
