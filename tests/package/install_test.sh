#!/bin/sh
# Installs the build the two ways a sysop can, into scratch roots, and runs
# each installed program on the shipped sample with no terminal:
#   cmake --install BUILD --strip --prefix OUT/local
#   cpack -G DEB, then dpkg -x into OUT/deb-root
# Both must hold exactly the installed files and give the build's own result.
# The package and both trees stay in OUT for the lintian and unit checks.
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

# check_tree ROOT SUB PREFIX: ROOT holds the installed files under SUB and
# nothing else; the program there is stripped, and the service runs it as
# PREFIX/bin/fenlimar, where the install put it.
check_tree() {
  root=$1 sub=$2 prefix=$3
  for f in bin/fenlimar lib/systemd/system/fenlimar@.path lib/systemd/system/fenlimar@.service \
           share/doc/fenlimar/README.md share/doc/fenlimar/changelog.gz share/doc/fenlimar/copyright \
           share/doc/fenlimar/examples/path-dropin.conf share/doc/fenlimar/examples/service-dropin.conf \
           share/man/man1/fenlimar.1.gz; do
    echo "$sub$f"
  done >"$out/expected"
  (cd "$root" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$out/found"
  diff "$out/expected" "$out/found" >&2 || fail "$root does not hold exactly the installed files"
  tree=$root/$sub
  if readelf -S "${tree}bin/fenlimar" | grep -q '\.symtab'; then
    fail "${tree}bin/fenlimar is not stripped"
  fi
  gzip -t "${tree}share/man/man1/fenlimar.1.gz" "${tree}share/doc/fenlimar/changelog.gz"
  grep -qx "ExecStart=$prefix/bin/fenlimar \${CALLERS}" "${tree}lib/systemd/system/fenlimar@.service" ||
    fail "the service does not run $prefix/bin/fenlimar"
  [ "$("${tree}bin/fenlimar" --version)" = "fenlimar Version 1.0" ] || fail "${tree}bin/fenlimar --version"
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
check_tree "$out/local" "" "$out/local"

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out/deb" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log" >&2; exit 1; }
deb=$out/deb/fenlimar_1.0_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no $deb"
dpkg -x "$deb" "$out/deb-root"
check_tree "$out/deb-root" usr/ /usr

run_sample "$build/fenlimar" "$out/run-build"
run_sample "$out/local/bin/fenlimar" "$out/run-local"
run_sample "$out/deb-root/usr/bin/fenlimar" "$out/run-deb"
for installed in local deb; do
  for f in FENLIMAR.INF FENLIMAR.END stdout stderr; do
    cmp "$out/run-build/$f" "$out/run-$installed/$f" || fail "the $installed install's $f differs from the build's"
  done
done
