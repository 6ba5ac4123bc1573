#!/usr/bin/env bash
# Builds the pages the browser tests need and runs them in Debian's chromium.
set -euo pipefail
cd "$(dirname "$0")/../.."

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

if ! node node_modules/vite/bin/vite.js build --config tests/browser/fixtures/ui-kit/vite.config.ts \
  --outDir "$work/ui-kit" >"$work/ui-kit.log" 2>&1 </dev/null; then
  cat "$work/ui-kit.log" >&2
  exit 1
fi
export UI_KIT_DIST="$work/ui-kit"

# A bare Qt WebEngine window: the UI kit is also checked in the shell's engine.
if bash tests/browser/fixtures/qt-viewer/build.sh "$work/qt-viewer" >"$work/qt-viewer.log" 2>&1; then
  export QT_VIEWER="$work/qt-viewer"
else
  echo "browser tests: Qt WebEngine viewer not built; its suite will be skipped" >&2
  cat "$work/qt-viewer.log" >&2
fi

cd tests
status=0
node --import tsx --test --test-concurrency=1 browser/*.test.ts || status=$?
exit "$status"
