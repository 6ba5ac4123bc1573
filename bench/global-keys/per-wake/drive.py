# Sends N key edges (presses and releases of a, s, d in turn) at R edges a second
# through ../inject.py, on the display in $DISPLAY.
import os
import subprocess
import sys
import time

n, rate = int(sys.argv[1]), float(sys.argv[2])
inject = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "inject.py")
p = subprocess.Popen(["/usr/bin/python3", inject], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
keys = [38, 39, 40]
t0 = time.monotonic()
for i in range(n):
    p.stdin.write("key %d %d\n" % (keys[(i // 2) % 3], 1 - i % 2))
    p.stdin.flush()
    p.stdout.readline()
    time.sleep(max(0, t0 + (i + 1) / rate - time.monotonic()))
p.stdin.close()
p.wait()
