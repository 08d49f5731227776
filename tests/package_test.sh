#!/usr/bin/env bash
# The Debian package made from this build folder: its control fields, every program, the desktop
# entry, icon, service unit, the example config and Debian's documents are in it; the unit passes
# systemd-analyze verify and holds no secret; every program unpacked from it prints its usage;
# lintian reports no error.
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
  usr/share/doc/rollmere/examples/sync.toml.example usr/lib/systemd/system/rollmere-sync.service; do
  [ -f "$root/$path" ] || fail "the package lacks /$path"
done
unit="$root/usr/lib/systemd/system/rollmere-sync.service"
grep -q "/usr/bin/rollmere-sync" "$unit" || fail "the unit does not start /usr/bin/rollmere-sync: $(cat "$unit")"
! grep -q "@[A-Z_]*@" "$unit" || fail "the unit keeps a placeholder: $(grep "@[A-Z_]*@" "$unit")"
for line in "Type=notify" "WatchdogSec=" "DynamicUser=yes" "ProtectSystem=strict" "Restart=on-failure" \
  "LoadCredential=sync.toml:/etc/rollmere/sync.toml" "LoadCredential=api-token:" "LoadCredential=front-door.key:" \
  "ExecStart=/usr/bin/rollmere-sync --config %d/sync.toml"; do
  grep -q "^$line" "$unit" || fail "the unit has no line \"$line\": $(cat "$unit")"
done
# A secret is handed over as a credential, never written in the unit.
! grep -Eiq "^[^#]*(--comm-key[ =]|comm_key *=|--api-token[ =]|Environment=.*(KEY|TOKEN))" "$unit" ||
  fail "the unit holds a secret: $(grep -Ei "comm.key|token" "$unit")"
if command -v systemd-analyze >/dev/null; then
  # verify wants the program where ExecStart names it: the unpacked one stands in.
  sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$unit" >"$work/rollmere-sync.service"
  systemd-analyze verify "$work/rollmere-sync.service" >"$work/verify.txt" 2>&1 ||
    fail "systemd-analyze verify failed: $(cat "$work/verify.txt")"
  [ ! -s "$work/verify.txt" ] || fail "systemd-analyze verify warns: $(cat "$work/verify.txt")"
fi

for program in rollmere rollmere-sync vantrel vantrel-sim rollmere-server; do
  status=0
  timeout 30 "$root/usr/bin/$program" --help >"$work/out.txt" 2>"$work/err.txt" </dev/null || status=$?
  [ "$status" -eq 0 ] || fail "$program --help exited with $status: $(cat "$work/err.txt")"
  grep -q "^Usage: .*$program" "$work/out.txt" || fail "$program --help printed no usage: $(cat "$work/out.txt")"
done
for program in rollmere rollmere-sync vantrel vantrel-sim; do
  status=0
  timeout 30 "$root/usr/bin/$program" --version >"$work/out.txt" 2>"$work/err.txt" </dev/null || status=$?
  [ "$status" -eq 0 ] || fail "$program --version exited with $status: $(cat "$work/err.txt")"
  grep -q "^$program [0-9]" "$work/out.txt" || fail "$program --version printed no version: $(cat "$work/out.txt")"
done

lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1 || { cat "$work/lintian.txt" >&2; fail "lintian reports errors"; }
