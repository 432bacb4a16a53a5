#!/bin/sh
# Builds the fuzz targets with clang, address and undefined-behaviour
# sanitizers on, and runs each for a bounded time from its seed corpus
# (tests/fuzz/corpus/<target>). Exits non-zero when a target crashes, hangs
# or reports; the input that did it is kept as build-fuzz/<target>-crash-*.
#
#   tools/run-fuzz.sh            # about 20 s per target (the test command)
#   FUZZ_SECONDS=300 tools/run-fuzz.sh
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-20}

CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$root" -B "$build" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENLIMAR_FUZZ=ON -DFENLIMAR_SANITIZE=ON -DFENLIMAR_TESTS=OFF -DFENLIMAR_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target fuzz_scan fuzz_text

status=0
for target in scan text; do
  # New inputs go to a scratch corpus; the committed seeds stay as they are.
  work=$(mktemp -d)
  if ! "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -max_len=8192 \
       -print_final_stats=1 -artifact_prefix="$build/$target-" "$work" "$root/tests/fuzz/corpus/$target"; then
    echo "run-fuzz: fuzz_$target failed" >&2
    status=1
  fi
  rm -rf "$work"
done
exit $status
