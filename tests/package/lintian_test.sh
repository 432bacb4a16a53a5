#!/bin/sh
# Debian's package checker, at its most particular (--pedantic, the
# experimental checks and the hardening tags with the rest), has nothing at
# all to say about what install_test.sh's dpkg-buildpackage made: the
# package, its debug symbols and the build information, through the
# .changes file.
#
#   lintian_test.sh OUT_DIR       (exit 77: lintian is not installed)
set -eu
if ! command -v lintian >/dev/null 2>&1; then
  echo "lintian is not installed (apt-get install lintian)"
  exit 77
fi
changes=$1/deb-src/fenlimar_1.0_$(dpkg --print-architecture).changes
# As root lintian says it would rather not be: that line on standard error is no tag.
lintian --pedantic --display-info --display-experimental --show-overrides --fail-on error,warning,info,pedantic,experimental,override \
  "$changes" >"$1/lintian.log" || { cat "$1/lintian.log" >&2; exit 1; }
if [ -s "$1/lintian.log" ]; then
  cat "$1/lintian.log" >&2
  echo "lintian_test: lintian has something to say" >&2
  exit 1
fi
