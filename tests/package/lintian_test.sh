#!/bin/sh
# Debian's package checker finds no error and no warning in the package
# install_test.sh built; its notes are printed for the reader.
#
#   lintian_test.sh OUT_DIR       (exit 77: lintian is not installed)
set -eu
if ! command -v lintian >/dev/null 2>&1; then
  echo "lintian is not installed (apt-get install lintian)"
  exit 77
fi
deb=$1/deb/fenlimar_1.0_$(dpkg --print-architecture).deb
lintian --fail-on error,warning --display-info --pedantic "$deb"
