#!/bin/sh
# Builds fenlimar in Release and runs the benchmark:
#
#   bench/run.sh [--sizes 64m,1g] [--rounds 7] [--seed 1] [--scratch DIR] [--pin CPU] [--awk-runs 3] [--keep]
#                [--against OTHER_FENLIMAR]
#
# --sizes takes 64m (1,048,575 records), 1g (16,777,215 records) or record
# counts, comma-separated; a quick run: bench/run.sh --sizes 64m --rounds 3.
# The logs are generated in a scratch directory (default $TMPDIR or /tmp) and
# removed afterwards. Build directory: $FENLIMAR_BENCH_BUILD or build-release.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=${FENLIMAR_BENCH_BUILD:-$src/build-release}
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFENLIMAR_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target fenlimar gen_callers_log fenlimar_bench
exec "$build/bench/fenlimar_bench" --build "$build" --awk "$src/bench/uploads.awk" "$@"
