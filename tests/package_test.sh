#!/usr/bin/env bash
# The Debian package made from this build folder: its control fields, every program, the desktop
# entry, icon, service unit and Debian's documents are in it; every program unpacked from it prints
# its usage; lintian reports no error.
set -euo pipefail
build=${BUILD_DIR:?BUILD_DIR names the build folder}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package test: $*" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}

fields=$(dpkg-deb --field "$deb")
for expected in "Package: rollmere" "Section: utils" "Priority: optional" "Maintainer: " "Description: " \
  "libqt6network6" "libsqlite3-0" "iputils-ping"; do
  grep -qF -- "$expected" <<<"$fields" || fail "the control fields lack \"$expected\": $fields"
done

# No maintainer script: installing enables and starts nothing; the unit waits for its command line.
dpkg-deb -e "$deb" "$work/control"
for script in preinst postinst prerm postrm; do
  [ ! -e "$work/control/$script" ] || fail "the package runs a $script script"
done

root="$work/root"
dpkg-deb -x "$deb" "$root"
for path in usr/bin/rollmere usr/bin/rollmere-sync usr/bin/vantrel usr/bin/vantrel-sim usr/bin/rollmere-server \
  usr/share/applications/rollmere.desktop usr/share/icons/hicolor/scalable/apps/rollmere.svg \
  usr/share/doc/rollmere/copyright usr/share/doc/rollmere/changelog.Debian.gz usr/share/doc/rollmere/README.md \
  usr/lib/systemd/system/rollmere-sync.service; do
  [ -f "$root/$path" ] || fail "the package lacks /$path"
done
unit="$root/usr/lib/systemd/system/rollmere-sync.service"
grep -q "/usr/bin/rollmere-sync" "$unit" || fail "the unit does not start /usr/bin/rollmere-sync: $(cat "$unit")"
! grep -q "@[A-Z_]*@" "$unit" || fail "the unit keeps a placeholder: $(grep "@[A-Z_]*@" "$unit")"

for program in rollmere rollmere-sync vantrel vantrel-sim rollmere-server; do
  status=0
  timeout 30 "$root/usr/bin/$program" --help >"$work/out.txt" 2>"$work/err.txt" </dev/null || status=$?
  [ "$status" -eq 0 ] || fail "$program --help exited with $status: $(cat "$work/err.txt")"
  grep -q "^Usage: .*$program" "$work/out.txt" || fail "$program --help printed no usage: $(cat "$work/out.txt")"
done

lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1 || { cat "$work/lintian.txt" >&2; fail "lintian reports errors"; }
