#!/bin/sh
# The tree's habits that no compiler checks: every C++ source formatted as .clang-format
# says, and the program's sources (app/, runtime/, scan/, screen/) clean under the checks
# .clang-tidy names. clang-tidy reads the compile commands of a clang build configured for
# it (build-tidy, nothing compiled), which gives clang 14 the source_location shim as the
# fuzz build does. Exits non-zero on a source out of format or a finding.
#
#   tools/run-lint.sh            # both (the test command)
#   tools/run-lint.sh --fix      # formats the tree in place instead of checking it
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TIDY_BUILD_DIR:-$root/build-tidy}
jobs=${JOBS:-$(nproc)}
cd "$root"

sources() {
  find app bench runtime scan screen tests tools \( -name '*.cpp' -o -name '*.h' \) -type f | sort
}

if [ "${1:-}" = --fix ]; then
  # Twice: a table's alignment can settle only on the second pass.
  sources | xargs clang-format -i
  sources | xargs clang-format -i
  exit 0
fi

mkdir -p "$build"
failed=
# shellcheck disable=SC2046 # one word per file
if ! clang-format --dry-run --Werror $(sources) 2>"$build/format.log"; then
  grep -o '^[^:]*:[0-9]*:[0-9]*: error' "$build/format.log" | cut -d: -f1 | sort -u |
    sed 's/$/: not formatted as .clang-format says; run tools\/run-lint.sh --fix/; s/^/run-lint: /' >&2
  failed=1
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DFENLIMAR_TESTS=OFF >/dev/null
if ! run-clang-tidy -p "$build" -j "$jobs" -quiet "$root/(app|runtime|scan|screen)/" >"$build/tidy.log" 2>&1; then
  grep -E '(warning|error): ' "$build/tidy.log" | sed 's/\x1b\[[0-9;]*m//g' | sort -u >&2 || cat "$build/tidy.log" >&2
  failed=1
fi
[ -z "$failed" ] && echo "lint: formatted, and clang-tidy clean"
[ -z "$failed" ]
