#!/bin/sh
# Installs the build the two ways a sysop can, into scratch roots, and runs
# each installed program on the shipped sample with no terminal:
#   cmake --install BUILD --strip --prefix OUT/local
#   the Debian package, built with dpkg-buildpackage -b in a copy of the
#   source tree (OUT/deb-src, where it also leaves what it makes), then
#   dpkg -x into OUT/deb-root
# Both must hold exactly the installed files and give the build's own result.
# The package and both trees stay in OUT for the lintian, unit, maintainer
# script and autopkgtest checks.
#
#   install_test.sh BUILD_DIR SOURCE_DIR OUT_DIR
set -eu
build=$1 src=$2 out=$3
rm -rf "$out"
mkdir -p "$out"

fail() {
  echo "install_test: $*" >&2
  exit 1
}

# check_tree ROOT SUB UNITS PREFIX README: ROOT holds the installed files, the
# program and the documentation under SUB, the units in UNITS and the README
# as README (the package compresses it), and nothing else; the program there
# is stripped, and the service runs it as PREFIX/bin/fenlimar, where the
# install put it.
check_tree() {
  root=$1 sub=$2 units=$3 prefix=$4 readme=$5
  for f in "${sub}bin/fenlimar" "$units/fenlimar@.path" "$units/fenlimar@.service" \
           "${sub}share/doc/fenlimar/$readme" "${sub}share/doc/fenlimar/changelog.gz" "${sub}share/doc/fenlimar/copyright" \
           "${sub}share/doc/fenlimar/examples/path-dropin.conf" "${sub}share/doc/fenlimar/examples/service-dropin.conf" \
           "${sub}share/man/man1/fenlimar.1.gz"; do
    echo "$f"
  done | LC_ALL=C sort >"$out/expected"
  (cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$out/found"
  diff "$out/expected" "$out/found" >&2 || fail "$root does not hold exactly the installed files"
  tree=$root/$sub
  if readelf -S "${tree}bin/fenlimar" | grep -q '\.symtab'; then
    fail "${tree}bin/fenlimar is not stripped"
  fi
  gzip -t "${tree}share/man/man1/fenlimar.1.gz" "${tree}share/doc/fenlimar/changelog.gz"
  grep -qx "ExecStart=$prefix/bin/fenlimar \${CALLERS}" "$root/$units/fenlimar@.service" ||
    fail "the service does not run $prefix/bin/fenlimar"
  [ "$("${tree}bin/fenlimar" --version)" = "fenlimar Version 1.0" ] || fail "${tree}bin/fenlimar --version"
}

# copy_source DIR: the project's source files, and no build directory, into
# DIR: the files git knows or would add when the tree is a checkout, else all
# but the build directories and the README's run/.
copy_source() {
  mkdir -p "$1"
  if git -C "$src" rev-parse --show-toplevel >/dev/null 2>&1; then
    # A file deleted but not yet committed is not there to copy.
    (cd "$src" && git ls-files -z --cached --others --exclude-standard | tar --null --ignore-failed-read -T - -cf - 2>/dev/null) |
      tar -C "$1" -xf -
  else
    tar -C "$src" --exclude='./build*' --exclude=./run --exclude=./obj-* -cf - . | tar -C "$1" -xf -
  fi
}

# run_sample BINARY DIR: one run on the sample in a new board directory, in
# a session of its own so that no terminal is there to draw on.
run_sample() {
  mkdir "$2"
  status=0
  (cd "$2" && exec setsid -w "$1" "$src/samples/callers.log" </dev/null >stdout 2>stderr) || status=$?
  [ "$status" -eq 0 ] || fail "$1 on the sample: exit status $status"
  [ -s "$2/FENLIMAR.INF" ] || fail "$1 wrote no upload list"
}

cmake --install "$build" --strip --prefix "$out/local" >/dev/null
check_tree "$out/local" "" lib/systemd/system "$out/local" README.md

# The package, built as Debian builds it: every compiler a CPU.
command -v dh >/dev/null 2>&1 || fail "debhelper is not installed (tools/packages.sh install)"
copy_source "$out/deb-src/fenlimar"
(cd "$out/deb-src/fenlimar" && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -b -us -uc) \
  >"$out/dpkg-buildpackage.log" 2>&1 || { cat "$out/dpkg-buildpackage.log" >&2; fail "dpkg-buildpackage failed"; }
arch=$(dpkg --print-architecture)
mkdir -p "$out/deb"
for f in "fenlimar_1.0_$arch.deb" "fenlimar_1.0_$arch.changes"; do
  [ -f "$out/deb-src/$f" ] || fail "dpkg-buildpackage made no $f"
done
cp "$out/deb-src/fenlimar_1.0_$arch.deb" "$out/deb/"
deb=$out/deb/fenlimar_1.0_$arch.deb
dpkg -x "$deb" "$out/deb-root"
check_tree "$out/deb-root" usr/ lib/systemd/system /usr README.md.gz
# Every hardening feature: the flags dpkg-buildflags gives reached the compiler and the linker.
program=$out/deb-root/usr/bin/fenlimar
readelf -d "$program" | grep -q 'FLAGS.*BIND_NOW' || fail "the package's program is not linked with -z now"
readelf -lW "$program" | grep -q GNU_RELRO || fail "the package's program is not linked with -z relro"
readelf -h "$program" | grep -q 'Type:.*DYN' || fail "the package's program is no position-independent executable"
nm -D "$program" | grep -q '_chk@' || fail "the package's program calls no checked function (_FORTIFY_SOURCE)"

run_sample "$build/fenlimar" "$out/run-build"
run_sample "$out/local/bin/fenlimar" "$out/run-local"
run_sample "$out/deb-root/usr/bin/fenlimar" "$out/run-deb"
for installed in local deb; do
  for f in FENLIMAR.INF FENLIMAR.END stdout stderr; do
    cmp "$out/run-build/$f" "$out/run-$installed/$f" || fail "the $installed install's $f differs from the build's"
  done
done
