#!/usr/bin/python3
"""A stand-in for the desktop's tray host, for tests on a private session bus.

Owns org.kde.StatusNotifierWatcher, says a host is registered (Qt only uses
the StatusNotifier protocol when one is), records every item that registers,
and lets the test look at and poke those items.

Line protocol (bus_fake.py):
  request  {"id": 1, "op": "items"}                       -> {"id": 1, "ok": true, "result": [...]}
           {"id": 2, "op": "props", "item": "<service>"}   -> all org.kde.StatusNotifierItem properties
           {"id": 3, "op": "layout", "item": "<service>"}  -> the dbusmenu tree {id, props, children}
           {"id": 4, "op": "click", "item": "<service>", "menuId": 3}   (dbusmenu Event "clicked")
           {"id": 5, "op": "activate", "item": "<service>", "x": 0, "y": 0}
           {"id": 6, "op": "context_menu", "item": "<service>", "x": 0, "y": 0}
           {"id": 7, "op": "pixmaps", "item": "<service>"}  -> IconPixmap as [{width, height, argb}],
               argb being the pixels (ARGB32, network byte order) in base64
  failure  {"id": n, "ok": false, "error": "..."}
  events   {"event": "ready"} once the name is owned,
           {"event": "registered", "item": "<service>"} for each registration,
           {"event": "unregistered", "item": "<service>"} when its owner leaves the bus.
"<service>" is "<bus name><object path>", as the protocol's watchers report it.

Must run under the system python (/usr/bin/python3), which has python3-dbus.
"""
import base64
import sys
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop

from bus_fake import emit, plain, serve

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
WATCHER_IFACE = "org.kde.StatusNotifierWatcher"
ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"
PROPS_IFACE = "org.freedesktop.DBus.Properties"
CALL_TIMEOUT_S = 5.0


def layout_tree(node):
    """A dbusmenu layout node (ia{sv}av) as {id, props, children}."""
    node_id, props, children = node
    return {
        "id": int(node_id),
        "props": plain(props),
        "children": [layout_tree(c) for c in children],
    }


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        self.bus = bus
        self.items = []  # "<bus name><path>" in registration order
        self.owners = {}  # item -> bus name
        super().__init__(bus, WATCHER_PATH)
        bus.add_signal_receiver(
            self._name_owner_changed,
            signal_name="NameOwnerChanged",
            dbus_interface="org.freedesktop.DBus",
            path="/org/freedesktop/DBus",
        )

    def _name_owner_changed(self, name, old, new):
        if new:
            return
        for item, owner in list(self.owners.items()):
            if owner == name or item.startswith(name + "/"):
                self.items.remove(item)
                del self.owners[item]
                self.StatusNotifierItemUnregistered(item)
                emit({"event": "unregistered", "item": item})

    @dbus.service.method(WATCHER_IFACE, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # Items pass either a bus name (their object sits at the usual path)
        # or an object path on their own connection.
        if service.startswith("/"):
            name, path = sender, service
        else:
            name, path = service, "/StatusNotifierItem"
        item = name + path
        if item not in self.items:
            self.items.append(item)
            self.owners[item] = sender
            self.StatusNotifierItemRegistered(item)
            emit({"event": "registered", "item": item, "sender": sender})

    @dbus.service.method(WATCHER_IFACE, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.signal(WATCHER_IFACE, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER_IFACE, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(WATCHER_IFACE, signature="s")
    def StatusNotifierHostRegistered(self, service):
        pass

    def _props(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPS_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        props = self._props()
        if interface != WATCHER_IFACE or prop not in props:
            raise dbus.exceptions.DBusException(
                "no property %s.%s" % (interface, prop), name="org.freedesktop.DBus.Error.InvalidArgs"
            )
        return props[prop]

    @dbus.service.method(PROPS_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self._props() if interface == WATCHER_IFACE else {}

    @dbus.service.method(PROPS_IFACE, in_signature="ssv", out_signature="")
    def Set(self, interface, prop, value):
        raise dbus.exceptions.DBusException("read-only", name="org.freedesktop.DBus.Error.PropertyReadOnly")

    # Qt reads IsStatusNotifierHostRegistered through a proxy built from
    # introspection data, so the properties must be listed there too
    # (dbus-python's own introspection only knows methods and signals).
    @dbus.service.method("org.freedesktop.DBus.Introspectable", in_signature="", out_signature="s")
    def Introspect(self):
        return INTROSPECTION


INTROSPECTION = """<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg direction="out" type="s"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="out" type="v"/></method>
    <method name="GetAll"><arg direction="in" type="s"/><arg direction="out" type="a{sv}"/></method>
    <method name="Set"><arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="v"/></method>
  </interface>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" direction="in" type="s"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" direction="in" type="s"/></method>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"><arg type="s"/></signal>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>
"""


def split_item(item):
    slash = item.index("/")
    return item[:slash], item[slash:]


class Commands:
    def __init__(self, bus, watcher):
        self.bus = bus
        self.watcher = watcher

    def call(self, req, done):
        op = req.get("op")
        handler = getattr(self, "op_" + str(op), None)
        if handler is None:
            raise ValueError("unknown op %r" % (op,))
        handler(req, done)

    def _async(self, name, path, iface, method, args, signature, done, shape=lambda r: r):
        self.bus.call_async(
            name, path, iface, method, signature, args,
            reply_handler=lambda *r: done(True, shape(r)),
            error_handler=lambda e: done(False, "%s: %s" % (e.get_dbus_name(), e.get_dbus_message())),
            timeout=CALL_TIMEOUT_S,
        )

    def op_items(self, req, done):
        done(True, list(self.watcher.items))

    def op_props(self, req, done):
        name, path = split_item(req["item"])
        self._async(name, path, PROPS_IFACE, "GetAll", (ITEM_IFACE,), "s", done,
                    shape=lambda r: plain(r[0]))

    def _menu_path(self, item, then, done):
        name, path = split_item(item)

        def got(ok, value):
            if not ok:
                done(False, value)
            else:
                then(name, str(value))

        self._async(name, path, PROPS_IFACE, "Get", (ITEM_IFACE, "Menu"), "ss", got, shape=lambda r: r[0])

    def op_layout(self, req, done):
        def with_menu(name, menu_path):
            def fetch(*_):
                self._async(name, menu_path, MENU_IFACE, "GetLayout", (0, -1, dbus.Array([], signature="s")),
                            "iias", done, shape=lambda r: {"revision": int(r[0]), "root": layout_tree(r[1])})

            # Hosts announce a menu before showing it; some items fill it on demand.
            self._async(name, menu_path, MENU_IFACE, "AboutToShow", (0,), "i",
                        lambda ok, v: fetch(), shape=lambda r: r)

        self._menu_path(req["item"], with_menu, done)

    def op_click(self, req, done):
        menu_id = int(req["menuId"])

        def with_menu(name, menu_path):
            self._async(name, menu_path, MENU_IFACE, "Event",
                        (dbus.Int32(menu_id), "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(int(time.time()) & 0xFFFFFFFF)),
                        "isvu", done, shape=lambda r: None)

        self._menu_path(req["item"], with_menu, done)

    def op_pixmaps(self, req, done):
        name, path = split_item(req["item"])

        def shape(r):
            return [{"width": int(w), "height": int(h), "argb": base64.b64encode(bytes(bytearray(data))).decode("ascii")}
                    for (w, h, data) in r[0]]

        self._async(name, path, PROPS_IFACE, "Get", (ITEM_IFACE, "IconPixmap"), "ss", done, shape=shape)

    def op_activate(self, req, done):
        name, path = split_item(req["item"])
        self._async(name, path, ITEM_IFACE, "Activate", (int(req.get("x", 0)), int(req.get("y", 0))), "ii", done,
                    shape=lambda r: None)

    def op_context_menu(self, req, done):
        name, path = split_item(req["item"])
        self._async(name, path, ITEM_IFACE, "ContextMenu", (int(req.get("x", 0)), int(req.get("y", 0))), "ii", done,
                    shape=lambda r: None)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    watcher = Watcher(bus)
    commands = Commands(bus, watcher)
    return serve(bus, WATCHER_NAME, commands.call)


if __name__ == "__main__":
    sys.exit(main())
