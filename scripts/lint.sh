#!/usr/bin/env bash
# The lint suite: type checks of the page, the test server, the tests and the
# benchmarks; ESLint (with the page's floors); Prettier's check; and the C++
# checks of scripts/lint-cpp.sh where it exists. Runs every check even after a
# failure and ends with "lint: N passed, N failed" (one count per check).
set -uo pipefail
cd "$(dirname "$0")/.."

passed=0
failed=0

# check <name> <command...>
check() {
  local name=$1; shift
  echo "--- $name: $*"
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "lint: $name failed"
    failed=$((failed + 1))
  fi
}

check typecheck-web npx tsc -p web
check typecheck-testserver npx tsc -p testserver
check typecheck-tests npx tsc -p tests
check typecheck-bench npx tsc -p bench
check eslint npx eslint --max-warnings 0 web testserver tests bench eslint.config.mjs
check prettier npx prettier --check web testserver tests bench eslint.config.mjs
[ -f scripts/lint-cpp.sh ] && check cpp bash scripts/lint-cpp.sh

echo "lint: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
