#!/usr/bin/env bash
# rollmere-sync installed, upgraded, removed and purged with dpkg, as on a Debian host: installing
# makes the system user and enables nothing; the enable links an admin made for the service and for
# a site's instance stay through an upgrade; after the purge none is left, and the admin's config
# in /etc/rollmere stays.
# dpkg runs in a copy of this machine's root that lives only as long as the test: an overlay over /
# in a mount and network namespace of the test's own, so the machine's packages are not touched.
# That needs root; elsewhere the test is skipped.
#   PACKAGES_DIR names the folder of the packages made by the package test.
set -euo pipefail
packages=${PACKAGES_DIR:?PACKAGES_DIR names the folder of the packages}
if [ "${1:-}" != --inside ]; then
  if [ "$(id -u)" -ne 0 ] || ! unshare --mount --net true 2>/dev/null; then
    echo "package install test: needs root and mount namespaces; skipped"
    exit 77
  fi
  exec unshare --mount --net --pid --fork --kill-child bash "$0" --inside
fi
fail() {
  echo "package install test: $*" >&2
  exit 1
}

# No service manager runs in there: the maintainer scripts do what they do on a host being set up.
source "$(dirname "$0")/package_root.sh"
scratch=$(mktemp -d)
make_throwaway_root "$scratch"
root="$scratch/root"

# The package as made, and the same one a version later.
first=$(ls "$packages"/rollmere-sync_*.deb)
version=$(dpkg-deb --field "$first" Version)
later_version="${version%-*}-$((${version##*-} + 1))"
dpkg-deb -R "$first" "$root/tmp/later"
sed -i "s/^Version: .*/Version: $later_version/" "$root/tmp/later/DEBIAN/control"
dpkg-deb -Zgzip -z1 --root-owner-group -b "$root/tmp/later" "$root/tmp/later.deb" >/dev/null
cp "$first" "$root/tmp/first.deb"

chroot "$root" /bin/bash -s "$version" "$later_version" <<'STEPS'
set -euo pipefail
version=$1
later_version=$2
fail() {
  echo "package install test: $*" >&2
  exit 1
}
dpkg_do() {
  dpkg "$@" >/tmp/dpkg.log 2>&1 || fail "dpkg $* failed: $(cat /tmp/dpkg.log)"
}
wants=/etc/systemd/system/multi-user.target.wants
links() { find /etc/systemd/system -name 'rollmere-sync*' | sort | tr '\n' ' '; }

dpkg_do -i /tmp/first.deb
getent passwd rollmere-sync >/dev/null || fail "installing made no user rollmere-sync"
[ -z "$(links)" ] || fail "installing enabled a unit: $(links)"

systemctl enable rollmere-sync.service rollmere-sync@north.service >/dev/null 2>&1
[ -L "$wants/rollmere-sync.service" ] && [ -L "$wants/rollmere-sync@north.service" ] ||
  fail "systemctl enable made no links: $(links)"

dpkg_do -i /tmp/later.deb
[ "$(dpkg-query -W -f='${Version}' rollmere-sync)" = "$later_version" ] || fail "the upgrade to $later_version did not happen"
[ -L "$wants/rollmere-sync.service" ] && [ -L "$wants/rollmere-sync@north.service" ] ||
  fail "the upgrade from $version lost an enable link: $(links)"

dpkg_do -r rollmere-sync
[ ! -e /usr/bin/rollmere-sync ] && [ ! -e /lib/systemd/system/rollmere-sync.service ] || fail "remove left the program or the unit"
install -d -m 700 /etc/rollmere/north
echo 'base_url = "http://127.0.0.1:9"' >/etc/rollmere/north/sync.toml
dpkg_do -P rollmere-sync
[ -z "$(links)" ] || fail "purge left enable links behind: $(links)"
[ -f /etc/rollmere/north/sync.toml ] || fail "purge removed the admin's config"
STEPS
