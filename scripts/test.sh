#!/usr/bin/env bash
# Sets everything up and runs every test suite: the shell's C++ units, the lint
# suite (type checks, ESLint, Prettier, C++ checks), the page's units, the test
# server's contract suite, the browser end-to-end suite and the real shell
# under Xvfb. Prints one "<suite>: N passed, N failed" line per suite
# and exits non-zero when any suite failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup-deps.sh || exit 1

export NO_COLOR=1 FORCE_COLOR=0
logs="$root/build/test-logs"
mkdir -p "$logs"
summary=()
timings=()
failed_suites=0
total_pass=0
total_fail=0

# count <log> <kind> → "passed failed"
count() {
  local kind=$2 p=0 f=0 line log
  log=$(mktemp)
  sed -E 's/\x1b\[[0-9;]*m//g' "$1" >"$log"   # colour codes would hide the counts
  case $kind in
    ctest)
      line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
      if [ -n "$line" ]; then
        f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
        p=$(( $(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line") - f ))
      fi ;;
    vitest)
      line=$(grep -E '^ *Tests +' "$log" | tail -1)
      p=$(grep -oE '[0-9]+ passed' <<<"$line" | grep -oE '[0-9]+' || echo 0)
      f=$(grep -oE '[0-9]+ failed' <<<"$line" | grep -oE '[0-9]+' || echo 0) ;;
    node)
      p=$(grep -E '^(# |ℹ )pass [0-9]+' "$log" | awk '{s+=$3} END{print s+0}')
      f=$(grep -E '^(# |ℹ )fail [0-9]+' "$log" | awk '{s+=$3} END{print s+0}') ;;
    plain)   # a closing "name: N passed, N failed" line
      line=$(grep -E '^([A-Za-z0-9_-]+: )?[0-9]+ passed, [0-9]+ failed' "$log" | tail -1)
      p=$(grep -oE '[0-9]+ passed' <<<"$line" | grep -oE '[0-9]+' || echo 0)
      f=$(grep -oE '[0-9]+ failed' <<<"$line" | grep -oE '[0-9]+' || echo 0) ;;
  esac
  rm -f "$log"
  echo "${p:-0} ${f:-0}"
}

# suite <name> <kind> <command...>
suite() {
  local name=$1 kind=$2; shift 2
  local log="$logs/$name.log" start rc p f
  echo "=== $name: $*"
  start=$(date +%s)
  "$@" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  read -r p f < <(count "$log" "$kind")
  if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then f=1; fi   # a suite that broke before counting still fails
  summary+=("$name: $p passed, $f failed")
  timings+=("$name $(( $(date +%s) - start ))s")
  total_pass=$((total_pass + p)); total_fail=$((total_fail + f))
  [ "$rc" -eq 0 ] || failed_suites=$((failed_suites + 1))
}

# At most 4 compile jobs (the machine may be shared); VELKO_BUILD_JOBS sets another limit.
build_jobs=${VELKO_BUILD_JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}
build_shell() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null && cmake --build build --parallel "$build_jobs"
}

echo "=== build: shell and embedded page"
if ! build_shell 2>&1 | tee "$logs/build.log" | tail -n 30; then :; fi
if [ ! -x build/src/velko ]; then
  echo "build: the shell did not build (see $logs/build.log)"
  summary+=("build: 0 passed, 1 failed")
  total_fail=$((total_fail + 1)); failed_suites=$((failed_suites + 1))
else
  suite cpp-units ctest ctest --test-dir build --output-on-failure
fi

suite lint plain bash scripts/lint.sh
suite page-units vitest npx -w web vitest run
suite testserver-contract node npm -w testserver test --silent
[ -f tests/browser/run.sh ] && suite browser-e2e node bash tests/browser/run.sh
[ -x build/src/velko ] && [ -f tests/shell/run.sh ] && suite shell-e2e node bash tests/shell/run.sh

echo
echo "=== summary"
printf '%s\n' "${summary[@]}"
echo "(time per suite: ${timings[*]})"
echo "all: $total_pass passed, $total_fail failed"
[ "$failed_suites" -eq 0 ] && [ "$total_fail" -eq 0 ]
