#!/usr/bin/env bash
# What one wake of the key watcher costs, against the floor for a wake from the
# X server (floor.cpp), in the same run on a private Xvfb: user-space
# instructions per key edge (callgrind, counted from after start-up), system
# calls per wake (strace -c) and the thread's CPU per edge (the scheduler's ns;
# depends on the load, printed beside it). This machine's virtual CPUs have no
# hardware counters, so callgrind stands in for perf's instructions.
#
#   bash bench/global-keys/per-wake/run.sh [--against <other checkout>] [--edges 400]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../../.." && pwd)
against=""
edges=400
while [ $# -gt 0 ]; do
  case $1 in
    --against) against=$(cd "$2" && pwd); shift 2 ;;
    --edges) edges=$2; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
work=$(mktemp -d)
display=":$((200 + RANDOM % 300))"
cleanup() { [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

flags="-O2 -std=c++20 $(pkg-config --cflags Qt6Core)"
libs="$(pkg-config --libs x11 x11-xcb xi xcb Qt6Core) -lpthread"
g++ $flags "$here/floor.cpp" -o "$work/floor" $libs
build_watcher() { # <checkout> <output>
  g++ $flags -I"$1/src" "$here/watcher.cpp" "$1/src/platform/linux/key_watcher_x11.cpp" \
    "$1/src/platform/linux/xkb_key_codes.cpp" -o "$2" $libs
}
build_watcher "$repo" "$work/this"
probes=(floor this)
if [ -n "$against" ]; then build_watcher "$against" "$work/reference"; probes+=(reference); fi

Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb=$!
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done

start() { # <probe> [wrapper…]: starts it, waits for "ready", sets pid and tid (its watching thread)
  local probe=$1; shift
  "$@" "$work/$probe" 2>"$work/$probe.err" &
  pid=$!
  for _ in $(seq 300); do grep -qs ready "$work/$probe.err" && break; sleep 0.1; done
  tid=$(grep -l keybinds-input /proc/$pid/task/*/comm 2>/dev/null | head -1 | cut -d/ -f5 || true)
  tid=${tid:-$pid}
}
stop() { kill -TERM "$pid"; wait "$pid" || true; }

for probe in "${probes[@]}"; do
  # Instructions: callgrind's count of the watching thread over the edges alone.
  start "$probe" valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$work/cg.$probe.%p"
  sleep 1
  callgrind_control -z "$pid" >/dev/null 2>&1
  python3 "$here/drive.py" "$edges" 20
  sleep 0.5
  callgrind_control -d "$pid" >/dev/null 2>&1
  stop
  ir=$(for f in "$work"/cg."$probe".*.1-*; do grep -E '^summary:' "$f" | awk '{print $2}'; done | sort -n | tail -1)
  # System calls and CPU per wake, without valgrind.
  start "$probe"
  strace -c -p "$tid" -o "$work/strace.$probe" 2>/dev/null &
  tracer=$!
  sleep 0.5
  python3 "$here/drive.py" "$edges" 40
  sleep 0.3
  kill -INT "$tracer"; wait "$tracer" || true
  stop
  polls=$(awk '$NF=="poll"{print $4}' "$work/strace.$probe")
  calls=$(awk '$NF=="total"{print $4}' "$work/strace.$probe")
  start "$probe"
  ns0=$(cut -d' ' -f1 "/proc/$pid/task/$tid/schedstat")
  python3 "$here/drive.py" "$edges" 40
  ns1=$(cut -d' ' -f1 "/proc/$pid/task/$tid/schedstat")
  stop
  printf '%-9s  instructions/edge %6d   syscalls/wake %.2f (%d wakes)   CPU/edge %5.1f us   (%s)\n' \
    "$probe" $((ir / edges)) "$(echo "$calls / $polls" | bc -l)" "$polls" "$(echo "($ns1 - $ns0) / $edges / 1000" | bc -l)" \
    "$(uptime | sed 's/.*load/load/')"
done
