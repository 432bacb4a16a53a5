#!/usr/bin/env bash
# Builds and runs every test: the normal build with the packaging tests, the
# address and undefined-behaviour sanitizer build, then the fuzzers for a
# bounded time (FUZZ_SECONDS, default 20 per target). Installs the Debian
# packages it needs first when it can (tools/packages.sh). Warnings are
# errors here. Build directories of its own: build-test, build-test-sanitize
# and build-fuzz; build/ is left to the user.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

tools/packages.sh install

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFENLIMAR_WERROR=ON
cmake --build build-test -j "$jobs"
ctest --test-dir build-test --output-on-failure --no-tests=error -j "$jobs" -LE soak

# The packaging tests ran above; the sanitizers add nothing to them.
cmake -S . -B build-test-sanitize -DCMAKE_BUILD_TYPE=Debug -DFENLIMAR_SANITIZE=ON -DFENLIMAR_WERROR=ON
cmake --build build-test-sanitize -j "$jobs"
ctest --test-dir build-test-sanitize --output-on-failure --no-tests=error -j "$jobs" -LE 'soak|package'

tools/run-fuzz.sh
