#!/bin/sh
# The Debian packages the test command (tools/run-tests.sh, and so .ci/run)
# needs: the one list of them.
#
#   tools/packages.sh list       # every package, one line
#   tools/packages.sh missing    # those not installed
#   tools/packages.sh install    # installs the missing ones as root with
#                                # apt-get; otherwise names them and fails
set -eu

# The fuzzers link the libFuzzer runtime of the clang that builds them, so
# the runtime package follows the installed clang's major version. With no
# clang yet, Debian's unversioned runtime package goes with the clang that
# the "clang" package brings.
clang_runtime() {
  if command -v clang++ >/dev/null 2>&1; then
    major=$(clang++ --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
    echo "libclang-rt-$major-dev"
  else
    echo libclang-rt-dev
  fi
}

# googletest is GoogleTest's source tree, which the build uses when
# libgtest-dev is not installed; dpkg-dev and debhelper build the Debian
# package (dpkg-buildpackage, dh); lintian, and systemd-analyze (in systemd)
# with man-db for the manual page the units name, check the package;
# clang-format and clang-tidy (with its run-clang-tidy) check the sources.
# ncurses-base holds the terminfo entries the terminal tests' panes and pseudo
# terminals name (xterm, screen, tmux-256color, vt100, dumb).
list() {
  for p in cmake make g++ googletest tmux ncurses-base clang "$(clang_runtime)" clang-format clang-tidy dpkg-dev debhelper lintian systemd man-db; do
    echo "$p"
  done
}

missing() {
  for p in $(list); do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -qx 'install ok installed' || echo "$p"
  done
}

install() {
  need=$(missing | paste -sd ' ' -)
  [ -n "$need" ] || return 0
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    apt-get update
    # shellcheck disable=SC2086 # one word per package
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $need
  else
    echo "packages: not installed: $need" >&2
    echo "packages: install them as root with: apt-get install $need" >&2
    exit 1
  fi
}

case ${1:-} in
  list | missing | install) "$1" ;;
  *) echo "usage: tools/packages.sh list|missing|install" >&2; exit 2 ;;
esac
