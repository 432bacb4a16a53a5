#!/bin/sh
# Without an installed GoogleTest the tests build from the source tree that
# Debian's googletest package puts in /usr/src/googletest, and run.
#
#   gtest_source_test.sh SOURCE_DIR WORK_DIR CXX GENERATOR   (exit 77: no source tree)
set -eu
src=$1 work=$2 cxx=$3 generator=$4
gtest=/usr/src/googletest
if [ ! -f "$gtest/CMakeLists.txt" ]; then
  echo "no GoogleTest source tree in $gtest (apt-get install googletest)"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"

cmake -S "$src" -B "$work" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" -DFENLIMAR_WERROR=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >"$work/configure.log"
grep -q "^-- Tests: GoogleTest built from $gtest\$" "$work/configure.log" || {
  echo "configure did not take GoogleTest from $gtest:" >&2
  cat "$work/configure.log" >&2
  exit 1
}
cmake --build "$work" -j "$(nproc)" --target fenlimar_tests >"$work/build.log" || { cat "$work/build.log" >&2; exit 1; }
"$work/tests/fenlimar_tests" --gtest_filter='ProgramRun.HelpAndVersion:CommandLine.*' --gtest_brief=1
