#!/bin/sh
# The package's autopkgtests (debian/tests/control) against the program
# install_test.sh's package holds, unpacked in a scratch root instead of
# installed: each test runs from the source tree, as autopkgtest runs it,
# with the unpacked program first in PATH and a scratch AUTOPKGTEST_TMP.
#
#   autopkgtest_test.sh SOURCE_DIR OUT_DIR
set -eu
src=$1 out=$2
root=$out/deb-root
[ -x "$root/usr/bin/fenlimar" ] || { echo "autopkgtest_test: no unpacked package in $root" >&2; exit 1; }
tests=$(sed -n 's/^Tests: *//p' "$src/debian/tests/control")
[ -n "$tests" ] || { echo "autopkgtest_test: debian/tests/control names no test" >&2; exit 1; }
for t in $tests; do
  tmp=$out/autopkgtest/$t
  rm -rf "$tmp"
  mkdir -p "$tmp"
  (cd "$src" && PATH=$root/usr/bin:$PATH AUTOPKGTEST_TMP=$tmp sh "debian/tests/$t") ||
    { echo "autopkgtest_test: debian/tests/$t failed" >&2; exit 1; }
done
