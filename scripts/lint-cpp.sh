#!/usr/bin/env bash
# Checks the shell's C++ (src/): formatting against .clang-format and the
# checks of .clang-tidy, using the compile commands of the build in build/
# (run the shell build first). Prints each finding and one summary line;
# exits non-zero when any file fails. Extra arguments limit the run to those
# files, e.g. scripts/lint-cpp.sh src/core/bridge.cpp.
set -uo pipefail
cd "$(dirname "$0")/.."

build=${VELKO_BUILD_DIR:-build}
jobs=${VELKO_LINT_JOBS:-4}
for tool in clang-format clang-tidy; do
  command -v "$tool" >/dev/null || { echo "lint-cpp: $tool is missing (apt package $tool)" >&2; exit 2; }
done
if [ ! -f "$build/compile_commands.json" ]; then
  echo "lint-cpp: $build/compile_commands.json is missing; build the shell first" >&2
  exit 2
fi

if [ "$#" -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.h')
fi
sources=()
for f in "${files[@]}"; do [[ $f == *.cpp ]] && sources+=("$f"); done

format_failed=0
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" || format_failed=$((format_failed + 1))
done

# Headers are checked through the sources that include them (HeaderFilterRegex).
# GCC-only warning flags in the compile commands are not findings.
tidy_log=$(mktemp)
trap 'rm -f "$tidy_log"' EXIT
printf '%s\0' "${sources[@]}" | xargs -0 -n 1 -P "$jobs" sh -c '
  out=$(clang-tidy -p "$0" --quiet --extra-arg=-Wno-unknown-warning-option "$1" 2>/dev/null) || { printf "%s\n" "$out"; echo "TIDY-FAILED $1"; }
' "$build" >"$tidy_log"
grep -v '^TIDY-FAILED ' "$tidy_log"
tidy_failed=$(grep -c '^TIDY-FAILED ' "$tidy_log")

echo "lint-cpp: ${#files[@]} files; clang-format: $format_failed failed; clang-tidy: $tidy_failed of ${#sources[@]} sources failed"
[ "$format_failed" -eq 0 ] && [ "$tidy_failed" -eq 0 ]
