#!/usr/bin/python3
# A borderless window of one colour, kept above the others at a chosen place
# on the X screen: what a screen capture should show. Arguments: x y width
# height #rrggbb. Prints "ready <window id>" once shown. Each line read from
# stdin is a new colour; once the X server has it on screen the window prints
# "shown #rrggbb <epoch ms>" (what a latency measurement starts from).
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: E402,F401

x, y, width, height = (int(v) for v in sys.argv[1:5])
colour = [sys.argv[5]]
announce_next = [False]

window = Gtk.Window(title="velko-colour-patch")
window.set_decorated(False)
window.set_keep_above(True)
window.set_default_size(width, height)
window.move(x, y)
# The colour is the window's background through CSS (no cairo bindings needed).
css = Gtk.CssProvider()
Gtk.StyleContext.add_provider_for_screen(Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_USER)


def paint():
    css.load_from_data(("window { background: %s; }" % colour[0]).encode())


def after_paint(_clock):
    if not announce_next[0]:
        return
    announce_next[0] = False
    # The drawing is on the X server once it answered a round trip after the frame.
    Gdk.Display.get_default().sync()
    print("shown", colour[0], round(time.time() * 1000, 1), flush=True)


def on_line(source, _condition):
    line = source.readline()
    if not line:
        Gtk.main_quit()
        return False
    colour[0] = line.strip()
    announce_next[0] = True
    paint()
    window.queue_draw()
    return True


paint()
window.connect("destroy", Gtk.main_quit)
window.show_all()
window.get_window().get_frame_clock().connect("after-paint", after_paint)
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, on_line)


def announce():
    print("ready", window.get_window().get_xid(), flush=True)
    return False


GLib.timeout_add(300, announce)
Gtk.main()
