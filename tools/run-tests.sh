#!/usr/bin/env bash
# Builds and runs every test: the normal build, then the address and
# undefined-behaviour sanitizer build, then the fuzzers for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" -LE soak

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DFENLIMAR_SANITIZE=ON
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -LE soak

# The fuzzers need clang and its libFuzzer runtime (.ci/run installs both).
if command -v clang++ >/dev/null 2>&1; then
  tools/run-fuzz.sh
else
  echo "run-tests: clang++ not found, fuzzers not run (apt-get install clang libclang-rt-14-dev)" >&2
fi
