#!/usr/bin/env bash
# Builds the pages the browser tests need (each once, side by side, shared by
# every suite of this run) and runs the suites in Debian's chromium.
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
status=0
# A suite file whose tests are done ends even if something it started (a
# browser's pipe) still holds its event loop: a leak must not hang the run.
node --import tsx --test --test-force-exit --test-concurrency=1 browser/*.test.ts || status=$?
exit "$status"
