#!/bin/sh
# The package's maintainer scripts in a scratch root, as a sysop meets them:
# install, enable a watch for two boards with systemctl, reinstall (the
# watches stay), remove (the watches go with the package: no link is left
# dangling in paths.target.wants/, the sysop's drop-in and other units' links
# stay), purge, and install, enable and purge in one go. dpkg runs the scripts
# outside a chroot with DPKG_ROOT set, so they never touch this machine's own
# units and never ask its service manager to stop anything.
#
#   maintainer_scripts_test.sh OUT_DIR    (the package install_test.sh built;
#                                          exit 77: dpkg or systemctl missing)
set -eu
for tool in dpkg systemctl; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is not installed"
    exit 77
  fi
done
# dpkg wants to own what it unpacks; without root, fakeroot pretends it does.
as_root=
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v fakeroot >/dev/null 2>&1; then
    echo "not root, and fakeroot is not installed (apt-get install fakeroot)"
    exit 77
  fi
  as_root=fakeroot
fi

out=$1
deb=$out/deb/fenlimar_1.0_$(dpkg --print-architecture).deb
root=$out/scripts-root
units=$root/etc/systemd/system

fail() {
  echo "maintainer_scripts_test: $*" >&2
  exit 1
}

# The package's dependencies are not in the scratch root's database, and need
# not be: nothing runs the program here. dpkg's own log stays in OUT_DIR, out
# of this machine's /var/log.
pkg() {
  $as_root dpkg --root="$root" --log="$out/dpkg-history.log" --force-script-chrootless --force-depends \
    "$@" >"$out/dpkg.log" 2>&1 ||
    { cat "$out/dpkg.log" >&2; fail "dpkg $* failed"; }
}

# enable BOARD_DIR...: what the sysop types for each board.
enable() {
  for dir in "$@"; do
    systemctl --root="$root" --quiet enable "fenlimar@$(systemd-escape --path "$dir").path" 2>/dev/null ||
      fail "systemctl enable for $dir failed"
  done
}

# no_fenlimar_links: no link to the package's units anywhere under the
# scratch root's /etc/systemd, and no dangling link in the whole root.
no_fenlimar_links() {
  found=$(find "$root/etc/systemd" -type l -name 'fenlimar@*' 2>/dev/null)
  [ -z "$found" ] || fail "links to the removed units were left: $found"
  # Links name their targets as seen from inside the root.
  find "$root" -type l | while IFS= read -r link; do
    target=$(readlink "$link")
    case $target in
    /*) target=$root$target ;;
    *) target=${link%/*}/$target ;;
    esac
    [ -e "$target" ] || fail "a dangling link was left: $link -> $(readlink "$link")"
  done
}

rm -rf "$root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" "$units"
: >"$root/var/lib/dpkg/status"
: >"$root/var/lib/dpkg/available"

# Another package's watch, enabled: its link must outlive fenlimar's removal.
cat >"$units/other.path" <<'EOF'
[Path]
PathExists=/srv/other
[Install]
WantedBy=paths.target
EOF
systemctl --root="$root" --quiet enable other.path 2>/dev/null
# The sysop's drop-in for one board: the sysop's file, kept on purge too.
mkdir -p "$units/fenlimar@srv-bbs.service.d"
printf '[Service]\nUser=bbs\n' >"$units/fenlimar@srv-bbs.service.d/board.conf"

pkg --install "$deb"
[ -x "$root/usr/bin/fenlimar" ] || fail "the install put no program in place"
enable /srv/bbs "/srv/node 2"
wants=$units/paths.target.wants
for name in fenlimar@srv-bbs.path 'fenlimar@srv-node\x202.path'; do
  [ -L "$wants/$name" ] || fail "systemctl enable made no $wants/$name"
done

# A reinstall is an upgrade for the scripts: the watches must stay enabled.
pkg --install "$deb"
[ -L "$wants/fenlimar@srv-bbs.path" ] || fail "a reinstall disabled the board's watch"

pkg --remove fenlimar
[ ! -e "$root/usr/bin/fenlimar" ] || fail "the program is still there after the removal"
no_fenlimar_links
[ -L "$wants/other.path" ] || fail "the removal took another unit's link"
[ -f "$units/fenlimar@srv-bbs.service.d/board.conf" ] || fail "the removal took the sysop's drop-in"
pkg --purge fenlimar
no_fenlimar_links

# Straight to purge from an installed package with an enabled watch.
pkg --install "$deb"
enable /srv/bbs
pkg --purge fenlimar
no_fenlimar_links
if $as_root dpkg --root="$root" --status fenlimar >/dev/null 2>&1; then
  fail "dpkg still knows the package after the purge"
fi
left=$(find "$root" -path "$root/var/lib/dpkg" -prune -o -path "$root/etc" -prune -o -print | sed "s|^$root||" |
  grep -v -x -e '' -e /var -e /var/lib || true)
[ -z "$left" ] || fail "the purge left: $left"
[ -L "$wants/other.path" ] || fail "the purge took another unit's link"
[ -f "$units/fenlimar@srv-bbs.service.d/board.conf" ] || fail "the purge took the sysop's drop-in"
