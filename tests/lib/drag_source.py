#!/usr/bin/python3
# A small GTK window that offers one file for dragging over XDND, as a file
# manager does: a test presses the mouse on it with xdotool and drags to the
# target window. Prints "ready <window id>" once shown, "drag-end" when the
# drag is over, and "sent <uri>" when the target asked for the data.
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, Gio, GLib, Gtk  # noqa: E402,F401

uri = Gio.File.new_for_path(sys.argv[1]).get_uri()
x, y = int(sys.argv[2]), int(sys.argv[3])

window = Gtk.Window(title="velko-drag-source")
window.set_default_size(160, 80)
window.move(x, y)
window.set_keep_above(True)
button = Gtk.Button(label="file")
button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
button.drag_source_add_uri_targets()


def on_data_get(_widget, _context, data, _info, _time):
    data.set_uris([uri])
    print("sent", uri, flush=True)


button.connect("drag-data-get", on_data_get)
button.connect("drag-end", lambda *_: print("drag-end", flush=True))
window.add(button)
window.connect("destroy", Gtk.main_quit)
window.show_all()


def announce():
    print("ready", window.get_window().get_xid(), flush=True)
    return False


GLib.timeout_add(300, announce)
Gtk.main()
