#!/bin/sh
# Builds the fuzz targets with clang, address and undefined-behaviour
# sanitizers on, and runs each for a bounded time from its seed corpus
# (tests/fuzz/corpus/<target>), the targets side by side when there is more
# than one CPU. Exits non-zero when a target crashes, hangs or reports; the
# input that did it is kept as build-fuzz/<target>-crash-*, the target's
# output as build-fuzz/fuzz_<target>.log.
#
#   tools/run-fuzz.sh            # about 20 s per target (the test command)
#   FUZZ_SECONDS=300 tools/run-fuzz.sh
#
# FUZZ_NICE raises the build's niceness (the test command builds other
# stages meanwhile, and gives the fuzzers the CPU first).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-20}

CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S "$root" -B "$build" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENLIMAR_FUZZ=ON -DFENLIMAR_SANITIZE=ON -DFENLIMAR_TESTS=OFF -DFENLIMAR_WERROR=ON >/dev/null
nice -n "${FUZZ_NICE:-0}" cmake --build "$build" -j "${JOBS:-$(nproc)}" --target fuzz_scan fuzz_text fuzz_plain

# The keywords for a target that has them (tests/fuzz/<target>.dict).
dict() { [ ! -f "$root/tests/fuzz/$1.dict" ] || echo "-dict=$root/tests/fuzz/$1.dict"; }

# fuzz TARGET: one target's bounded run; new inputs go to a scratch corpus
# (build-fuzz/corpus-<target>, emptied first), the committed seeds stay as
# they are.
fuzz() {
  rm -rf "$build/corpus-$1"
  mkdir "$build/corpus-$1"
  "$build/tests/fuzz/fuzz_$1" -max_total_time="$seconds" -timeout=10 -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$build/$1-" $(dict "$1") "$build/corpus-$1" "$root/tests/fuzz/corpus/$1" \
    >"$build/fuzz_$1.log" 2>&1
}

targets="scan text plain"
failed=
if [ "$(nproc)" -gt 1 ]; then
  pids=
  for target in $targets; do
    fuzz "$target" &
    pids="$pids $target:$!"
  done
  for entry in $pids; do
    wait "${entry#*:}" || failed="$failed ${entry%%:*}"
  done
else
  for target in $targets; do fuzz "$target" || failed="$failed $target"; done
fi
for target in $targets; do cat "$build/fuzz_$target.log"; done
for target in $failed; do echo "run-fuzz: fuzz_$target failed" >&2; done
[ -z "$failed" ]
