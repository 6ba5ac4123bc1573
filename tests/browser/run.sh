#!/usr/bin/env bash
# Builds the pages the browser tests need (each once, side by side, shared by
# every suite of this run) and runs the suites in Debian's chromium: every
# suite, or the suite files given as arguments.
set -euo pipefail
cd "$(dirname "$0")/../.."

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export VELKO_PAGE_CACHE="$work/pages"

# A bare Qt WebEngine window: the UI kit is also checked in the shell's engine.
bash tests/browser/fixtures/qt-viewer/build.sh "$work/qt-viewer" >"$work/qt-viewer.log" 2>&1 &
viewer=$!

if ! (cd tests && node --import tsx browser/prebuild.ts) >"$work/pages.log" 2>&1 </dev/null; then
  cat "$work/pages.log" >&2
  wait "$viewer" || true
  exit 1
fi

if wait "$viewer"; then
  export QT_VIEWER="$work/qt-viewer"
else
  echo "browser tests: Qt WebEngine viewer not built; its suite will be skipped" >&2
  cat "$work/qt-viewer.log" >&2
fi

cd tests
# Suite files given as arguments (e.g. tests/browser/calls.test.ts), else all.
suites=()
for f in "$@"; do suites+=("browser/$(basename "$f")"); done
[ "${#suites[@]}" -gt 0 ] || suites=(browser/*.test.ts)
status=0
node --import tsx --test --test-concurrency=1 "${suites[@]}" || status=$?
exit "$status"
