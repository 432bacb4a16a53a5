#!/bin/sh
# Without an installed GoogleTest the tests build from the source tree that
# Debian's googletest package puts in /usr/src/googletest, and run.
#
#   gtest_source_test.sh SOURCE_DIR WORK_DIR CXX GENERATOR   (exit 77: no source tree)
#       configures SOURCE_DIR in WORK_DIR with the installed GoogleTest
#       hidden, builds the test program there and runs some of it;
#   gtest_source_test.sh --this-build BUILD_DIR GTEST_DIR TEST_PROGRAM
#       the build that runs the check took GoogleTest from the tree GTEST_DIR
#       itself (the test command's build-test does): that build and its test
#       program are checked instead of being made once more.
set -eu
if [ "$1" = --this-build ]; then
  build=$2 gtest=$3 program=$4
  # GoogleTest's own project records in the cache where it was configured from.
  grep -qx "gtest_SOURCE_DIR:STATIC=$gtest/googletest" "$build/CMakeCache.txt" || {
    echo "$build did not take GoogleTest from $gtest:" >&2
    grep '^gtest_SOURCE_DIR' "$build/CMakeCache.txt" >&2 || true
    exit 1
  }
else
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
  program=$work/tests/fenlimar_tests
fi
"$program" --gtest_filter='ProgramRun.HelpAndVersion:CommandLine.*' --gtest_brief=1
