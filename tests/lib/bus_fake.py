"""What the fake desktop services of the tests share: the line protocol on
stdin/stdout, turning dbus-python values into JSON, and owning a bus name.

Line protocol: one JSON object per line each way.
  request  {"id": 1, "op": "...", ...}
  answer   {"id": 1, "ok": true, "result": ...} or {"id": 1, "ok": false, "error": "..."}
  events   {"event": "ready", "name", "unique"} once the name is owned, and whatever the service adds.

Must run under the system python (/usr/bin/python3), which has python3-dbus.
"""
import json
import os
import sys

import dbus
from gi.repository import GLib


def emit(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


def plain(v):
    """Turns dbus-python values into JSON-friendly ones (byte arrays become their length)."""
    if isinstance(v, dbus.Boolean):
        return bool(v)
    if isinstance(v, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16, dbus.UInt32, dbus.UInt64)):
        return int(v)
    if isinstance(v, dbus.Double):
        return float(v)
    if isinstance(v, (dbus.String, dbus.ObjectPath, dbus.Signature)):
        return str(v)
    if isinstance(v, (dbus.ByteArray, bytes)) or (isinstance(v, dbus.Array) and v.signature == "y"):
        return {"bytes": len(v)}
    if isinstance(v, dict):
        return {str(k): plain(x) for k, x in v.items()}
    if isinstance(v, (list, tuple)):
        return [plain(x) for x in v]
    return v


def serve(bus, name, handle):
    """Owns `name`, then answers requests until stdin closes.

    `handle(req, done)` answers by calling done(ok, value), now or later (for
    requests that wait on the bus); an exception it raises becomes the error
    answer. Returns the process's exit status.
    """
    reply = bus.request_name(name, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    if reply not in (dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER, dbus.bus.REQUEST_NAME_REPLY_ALREADY_OWNER):
        emit({"event": "error", "error": "could not own %s (reply %d)" % (name, reply)})
        return 2
    loop = GLib.MainLoop()
    buf = [b""]

    def answer(req_id):
        def done(ok, value):
            emit({"id": req_id, "ok": True, "result": value} if ok else {"id": req_id, "ok": False, "error": value})
        return done

    def on_stdin(fd, cond):
        if cond & (GLib.IO_HUP | GLib.IO_ERR) and not cond & GLib.IO_IN:
            loop.quit()
            return False
        chunk = os.read(fd, 65536)
        if not chunk:
            loop.quit()
            return False
        buf[0] += chunk
        while b"\n" in buf[0]:
            line, buf[0] = buf[0].split(b"\n", 1)
            if not line.strip():
                continue
            req_id = None
            try:
                req = json.loads(line)
                req_id = req.get("id")
                handle(req, answer(req_id))
            except Exception as e:  # a bad request must not stop the service
                emit({"id": req_id, "ok": False, "error": "%s: %s" % (type(e).__name__, e)})
        return True

    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP | GLib.IO_ERR, on_stdin)
    emit({"event": "ready", "name": name, "unique": bus.get_unique_name()})
    loop.run()
    return 0
