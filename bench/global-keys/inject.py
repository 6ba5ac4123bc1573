# Fake input on the X server through XTest, one command a line on standard
# input, each answered with the epoch time (ms) just before it was sent:
#   key <keycode> <1|0>    button <n> <1|0>    motion <x> <y>
# A long-lived process, so a measured press costs no program start.
import ctypes
import sys
import time

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("no X display")

for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    sent = time.time() * 1000
    if words[0] == "key":
        xtst.XTestFakeKeyEvent(display, int(words[1]), int(words[2]), 0)
    elif words[0] == "button":
        xtst.XTestFakeButtonEvent(display, int(words[1]), int(words[2]), 0)
    elif words[0] == "motion":
        xtst.XTestFakeMotionEvent(display, -1, int(words[1]), int(words[2]), 0)
    # XSync waits until the server has processed the request, so the next command comes after it.
    x11.XSync(display, 0)
    sys.stdout.write("%.3f\n" % sent)
    sys.stdout.flush()
