#!/bin/sh
# The program builds on a machine with no GoogleTest at all: configure says
# the tests are skipped, and the program is built and runs.
#
#   build_without_gtest.sh SOURCE_DIR WORK_DIR CXX GENERATOR
set -eu
src=$1 work=$2 cxx=$3 generator=$4
rm -rf "$work"
mkdir -p "$work"

cmake -S "$src" -B "$work" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" -DFENLIMAR_WERROR=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DFENLIMAR_GTEST_SOURCE_DIR="$work/no-such-dir" >"$work/configure.log"
grep -q '^-- Tests: skipped, GoogleTest not found' "$work/configure.log" || {
  echo "configure did not say the tests are skipped:" >&2
  cat "$work/configure.log" >&2
  exit 1
}
cmake --build "$work" -j "$(nproc)" >"$work/build.log" || { cat "$work/build.log" >&2; exit 1; }
[ "$("$work/fenlimar" --version)" = "fenlimar Version 1.0" ]
if [ -e "$work/tests" ]; then
  echo "the tests were configured although GoogleTest is absent" >&2
  exit 1
fi
