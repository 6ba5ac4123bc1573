#!/usr/bin/env bash
# Runs the end-to-end suite of the real shell (build/src/velko, or $VELKO_BIN)
# under private Xvfb/openbox/D-Bus worlds. Call it after the shell is built.
# Exits non-zero when a prerequisite is missing or a test fails.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
cd "$root"

bin=${VELKO_BIN:-$root/build/src/velko}
missing=()
[ -x "$bin" ] || missing+=("the shell executable $bin (build it first)")
for tool in Xvfb openbox xdotool xprop xclip gnome-keyring-daemon dbus-daemon dbus-send import convert node pulseaudio pactl pacat; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
/usr/bin/python3 -c 'import dbus, dbus.mainloop.glib; from gi.repository import GLib' 2>/dev/null \
  || missing+=("python3-dbus and python3-gi for /usr/bin/python3")
/usr/bin/python3 -c 'import gi; gi.require_version("Gtk", "3.0"); from gi.repository import Gtk' 2>/dev/null \
  || missing+=("GTK 3 for /usr/bin/python3 (gir1.2-gtk-3.0: the drag source of the file drop)")
[ -d "$root/node_modules/tsx" ] || missing+=("npm workspaces (npm ci)")
if [ "${#missing[@]}" -gt 0 ]; then
  echo "shell-e2e: missing prerequisites:" >&2
  printf '  - %s\n' "${missing[@]}" >&2
  echo "  (apt packages: xvfb openbox xdotool xclip x11-utils gnome-keyring dbus dbus-bin python3-dbus python3-gi gir1.2-gtk-3.0 imagemagick pulseaudio pulseaudio-utils)" >&2
  exit 2
fi

mkdir -p "$root/tests/artifacts"
export VELKO_BIN="$bin"
cd "$root/tests"
# Each test file runs in a node process of its own, directly (not under
# `node --test`, which would put it in a child that an interrupted runner can
# leave behind with its X servers and shells): the file's exit hooks then
# always end every process it started. Suites in a file run in order; each
# test has its own time bound. Extra arguments are node options, e.g.
# --test-name-pattern='^shell: tray'. Arguments that name test files (from the
# project's root, e.g. tests/shell/tray.test.ts) run those files alone.
files=()
options=()
for arg in "$@"; do
  case "$arg" in
    *.test.ts) files+=("$(realpath --relative-to="$root/tests" "$root/$arg")") ;;
    *) options+=("$arg") ;;
  esac
done
[ "${#files[@]}" -gt 0 ] || files=(shell/*.test.ts)

# Pages the files open in chromium (a peer on the frame page) are built here,
# once for the run, before any test's time bound starts: built inside a suite,
# a slow build ate its set-up's bound.
pages=$(grep -ohE 'PAGES\.[A-Za-z]+' "${files[@]}" 2>/dev/null | sed 's/^PAGES\.//' | sort -u)
if [ -n "$pages" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  export VELKO_PAGE_CACHE="$work/pages"
  # shellcheck disable=SC2086 # one page name a word
  if ! node --import tsx browser/prebuild.ts $pages >"$work/pages.log" 2>&1 </dev/null; then
    echo "shell-e2e: building the pages $pages failed:" >&2
    cat "$work/pages.log" >&2
    exit 1
  fi
fi

status=0
child=
# A signal to this script is passed on to the running test file, whose hooks clean up.
trap '[ -n "$child" ] && kill -TERM "$child" 2>/dev/null; wait "$child" 2>/dev/null; exit 143' TERM
trap '[ -n "$child" ] && kill -TERM "$child" 2>/dev/null; wait "$child" 2>/dev/null; exit 130' INT
for file in "${files[@]}"; do
  echo "=== $file"
  [ -f "$file" ] || { echo "shell-e2e: no such test file: $file" >&2; status=1; continue; }
  node --import tsx --test-reporter=spec ${options[@]+"${options[@]}"} "$file" &
  child=$!
  wait "$child" || status=1
  child=
done
exit $status
