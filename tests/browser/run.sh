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

cd tests
status=0
node --import tsx --test --test-concurrency=1 browser/*.test.ts || status=$?
exit "$status"
