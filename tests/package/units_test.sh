#!/bin/sh
# systemd's own checker loads the installed template units for one board,
# with the example drop-ins in place, and finds nothing wrong: no unknown
# setting, the program and the manual page they name are there; and its score
# of the service's sandbox.
#
#   units_test.sh OUT_DIR       (exit 77: systemd-analyze is not installed)
set -eu
if ! command -v systemd-analyze >/dev/null 2>&1; then
  echo "systemd-analyze is not installed (apt-get install systemd)"
  exit 77
fi
out=$1
local=$out/local
units=$out/units
rm -rf "$units"
mkdir -p "$units/fenlimar@srv-bbs.service.d" "$units/fenlimar@srv-bbs.path.d"
cp "$local/lib/systemd/system/fenlimar@.service" "$local/lib/systemd/system/fenlimar@.path" "$units/"
cp "$local/share/doc/fenlimar/examples/service-dropin.conf" "$units/fenlimar@srv-bbs.service.d/board.conf"
cp "$local/share/doc/fenlimar/examples/path-dropin.conf" "$units/fenlimar@srv-bbs.path.d/log.conf"
# Every line the checker prints is a fault, whatever its exit status.
MANPATH=$local/share/man systemd-analyze verify --recursive-errors=no \
  "$units/fenlimar@srv-bbs.service" "$units/fenlimar@srv-bbs.path" >"$units/verify.log" 2>&1 || true
if [ -s "$units/verify.log" ]; then
  cat "$units/verify.log" >&2
  exit 1
fi

# The sandbox stays in place: systemd's own score of the service with the
# example drop-in (the board's user named) stays in its lowest band. The
# README gives the figure.
if ! systemd-analyze security --offline=yes --threshold=5 "$units/fenlimar@srv-bbs.service" >"$units/security.log" 2>&1; then
  cat "$units/security.log" >&2
  echo "units_test: the service's exposure rose above 0.5" >&2
  exit 1
fi
grep 'Overall exposure level' "$units/security.log"
