#!/usr/bin/env bash
# rollmere-sync as deployed: installed from its package on a host whose service manager is systemd,
# started by its units, under their limits. A terminal (vantrel-sim) and the attendance server
# (rollmere-server), both from rollmere-tools, run on loopback; the server stores the terminal's
# punches. The test reads from /proc what the agent runs with (its user, no capability, no new
# privileges, a system call filter), sees a site's instance of the template start from its own
# folder, sees a config that cannot be used end the service without a restart, and sees a site
# whose config names a private CA sync with the server behind TLS. It then upgrades the package
# while the sites run (systemd reads the changed unit again, every running unit restarts on the
# new program) and removes it (every unit stops, and systemd forgets the units).
# systemd boots in a copy of this machine's root that lives only as long as the test (an overlay
# over / in a mount, PID and network namespace of the test's own): the machine's packages and
# services are not touched, and nothing in there reaches any address but loopback, since the
# namespace has no other interface. That needs root; elsewhere the test is skipped.
#   PACKAGES_DIR names the folder of the packages made by the package test; TLS_FRONT the program
#   tls-front of this build (tests/tls_front_main.cpp).
set -euo pipefail
packages=${PACKAGES_DIR:?PACKAGES_DIR names the folder of the packages}
fail() {
  echo "package service test: $*" >&2
  exit 1
}

if [ "${1:-}" = --boot ]; then
  # PID 1 of the namespaces: the root is made, the packages installed, then systemd takes over.
  scratch=$2
  source "$(dirname "$0")/package_root.sh"
  make_throwaway_root "$scratch"
  root="$scratch/root"
  cp "$packages"/rollmere-sync_*.deb "$packages"/rollmere-tools_*.deb "$root/tmp/"
  # The build folder may lie under /tmp, which the root hides: the TLS front goes in with the packages.
  install -m 755 "${TLS_FRONT:?TLS_FRONT names the program tls-front}" "$root/usr/local/bin/tls-front"
  chroot "$root" sh -c 'dpkg -i /tmp/*.deb' >"$scratch/dpkg.log" 2>&1 || {
    cat "$scratch/dpkg.log" >&2
    exit 1
  }
  # systemd hands the units' credentials and mounts on to their namespaces through shared mounts.
  mount --make-rshared "$root"
  cd "$root"
  exec chroot "$root" /usr/bin/env -i container=rollmere-test /lib/systemd/systemd --system --log-target=null
fi

if [ "$(id -u)" -ne 0 ] || ! unshare --mount --net --pid --fork true 2>/dev/null || [ ! -x /lib/systemd/systemd ]; then
  echo "package service test: needs root, namespaces and systemd; skipped"
  exit 77
fi
work=$(mktemp -d)
mkdir "$work/scratch"
boot_pid=
cleanup() {
  if [ -n "$boot_pid" ]; then
    # systemd is PID 1 of its namespace: when it goes, every process in there goes.
    pkill -KILL -P "$boot_pid" 2>/dev/null || true
    wait "$boot_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
unshare --mount --net --pid --fork --kill-child bash "$0" --boot "$work/scratch" </dev/null >"$work/boot.log" 2>&1 &
boot_pid=$!

# Every command below runs in there, as root of that host.
init=
for _ in $(seq 600); do
  init=$(pgrep -P "$boot_pid" || true)
  [ -n "$init" ] && [[ "$(readlink "/proc/$init/exe" 2>/dev/null)" == */lib/systemd/systemd ]] && break
  kill -0 "$boot_pid" 2>/dev/null || fail "the host did not boot: $(cat "$work/boot.log")"
  sleep 0.1
done
inside() { nsenter --target "$init" --mount --net --pid --root --wd -- "$@"; }
for _ in $(seq 600); do
  inside test -S /run/systemd/private && break
  sleep 0.1
done
state=$(timeout 120 nsenter --target "$init" --mount --net --pid --root --wd -- systemctl is-system-running --wait || true)
case $state in running | degraded) ;; *) fail "systemd did not come up: \"$state\" $(readlink "/proc/$init/exe") $(cat "$work/boot.log")" ;; esac

# The terminal and the server, on loopback. The terminal demands a comm key.
exec {terminal}> >(inside /usr/bin/vantrel-sim --port 4370 --comm-key 4242 --punches 40 >"$work/sim.log" 2>&1)
inside /usr/bin/rollmere-server --listen 127.0.0.1:8000 >"$work/server.log" 2>&1 &
for log in sim server; do
  for _ in $(seq 300); do
    grep -q "ready on" "$work/$log.log" && break
    sleep 0.1
  done
  grep -q "ready on" "$work/$log.log" || fail "$log did not start: $(cat "$work/$log.log")"
done

# One site's config and its key file, the admin's way: the user's own, mode 600. A third argument
# is the base URL (default the server's own), a fourth a line of the config before the terminal.
write_site() {
  local folder=$1 host=$2 base_url=${3:-http://127.0.0.1:8000} extra=${4:-}
  inside sh -euc "
    install -d -o rollmere-sync -g rollmere-sync -m 700 $folder
    printf '%s\n' 'base_url = \"$base_url\"' '$extra' '[[terminal]]' 'name = \"front-door\"' \
      'host = \"$host\"' 'port = 4370' 'comm_key_file = \"front-door.key\"' >$folder/sync.toml
    echo 4242 >$folder/front-door.key
    chown rollmere-sync:rollmere-sync $folder/sync.toml $folder/front-door.key
    chmod 600 $folder/sync.toml $folder/front-door.key"
}
start() {
  timeout 120 nsenter --target "$init" --mount --net --pid --root --wd -- systemctl start "$1" ||
    fail "$1 did not start: $(inside journalctl -u "$1" --no-pager | tail -n 20)"
}

# What the agent runs with, under the unit for one site (it keeps running: the sites below share
# the terminal, and its rows are read at the end).
write_site /etc/rollmere 127.0.0.1
start rollmere-sync.service
pid=$(inside systemctl show -P MainPID rollmere-sync.service)
status=$(inside cat "/proc/$pid/status")
uid=$(inside id -u rollmere-sync)
for expected in "Uid:	$uid	$uid	$uid	$uid" "CapEff:	0000000000000000" "CapBnd:	0000000000000000" \
  "NoNewPrivs:	1" "Seccomp:	2"; do
  grep -qF "$expected" <<<"$status" || fail "the agent does not run with \"$expected\": $status"
done

# A site of its own: the template's instance reads /etc/rollmere/north. It keeps running through
# the upgrade and the removal below.
write_site /etc/rollmere/north 127.0.0.1
start rollmere-sync@north.service

# A config that cannot be used ends the service with status 2, and it is not restarted.
write_site /etc/rollmere/south 127.0.0.1
inside sh -c 'echo "timout = 5" >>/etc/rollmere/south/sync.toml'
inside systemctl start rollmere-sync@south.service 2>/dev/null && fail "a bad config started"
shown=$(inside systemctl show -p ActiveState -p Result -p ExecMainStatus -p NRestarts rollmere-sync@south.service)
for expected in ActiveState=failed ExecMainStatus=2 NRestarts=0; do
  grep -qx "$expected" <<<"$shown" || fail "after a bad config: $shown"
done

# Stored: the server's own word, its attendance rows.
stored=
for _ in $(seq 600); do
  stored=$(inside curl -sf "http://127.0.0.1:8000/api/attendance-list?page=1" | grep -o '"total":[0-9]*' || true)
  [ -n "$stored" ] && [ "$stored" != '"total":0' ] && break
  sleep 0.1
done
[ -n "$stored" ] && [ "$stored" != '"total":0' ] ||
  fail "the server stored nothing: $stored $(inside journalctl -u rollmere-sync --no-pager | tail -n 20)"

# A site whose server is behind TLS with a certificate of a private CA, which the site's config
# names (ca_file, beside the config, the service user's own): the unit reads it and the agent
# trusts the server; without it the handshake fails, since no CA of the system signed it.
inside mkdir -m 700 /run/tls-front
inside /usr/local/bin/tls-front /run/tls-front 8000 >"$work/tls-front.log" 2>&1 &
for _ in $(seq 300); do
  grep -q "ready on" "$work/tls-front.log" && break
  sleep 0.1
done
tls_url=$(sed -n 's/^tls-front ready on //p' "$work/tls-front.log")
[ -n "$tls_url" ] || fail "the TLS front did not start: $(cat "$work/tls-front.log")"
write_site /etc/rollmere/private-ca 127.0.0.1 "$tls_url" 'ca_file = "server-ca.pem"'
inside install -o rollmere-sync -g rollmere-sync -m 600 /run/tls-front/ca.pem /etc/rollmere/private-ca/server-ca.pem
start rollmere-sync@private-ca.service
said=
for _ in $(seq 600); do
  said=$(inside journalctl -u rollmere-sync@private-ca.service -o cat --no-pager)
  grep -q "^front-door synced " <<<"$said" && break
  sleep 0.1
done
grep -q "^front-door synced " <<<"$said" || fail "the site behind TLS did not sync: $(tail -n 20 <<<"$said")"
inside systemctl stop rollmere-sync@private-ca.service

# An upgrade while the units run: systemd reads the changed unit again (daemon-reload), and the
# service and the site's instance restart on the new program.
main_before=$(inside systemctl show -P MainPID rollmere-sync.service)
north_before=$(inside systemctl show -P MainPID rollmere-sync@north.service)
first=$(ls "$packages"/rollmere-sync_*.deb)
later_version="$(dpkg-deb --field "$first" Version)+1"
dpkg-deb -R "$first" "$work/later"
sed -i "s/^Version: .*/Version: $later_version/" "$work/later/DEBIAN/control"
sed -i 's/^Description=.*/& (later)/' "$work/later/lib/systemd/system/rollmere-sync.service"
dpkg-deb -Zgzip -z1 --root-owner-group -b "$work/later" "$work/later.deb" >/dev/null
inside sh -c 'cat >/tmp/later.deb' <"$work/later.deb"
inside dpkg -i /tmp/later.deb >"$work/upgrade.log" 2>&1 || fail "the upgrade failed: $(cat "$work/upgrade.log")"
shown=$(inside systemctl show -p NeedDaemonReload -p Description -p ActiveState rollmere-sync.service)
for expected in NeedDaemonReload=no "Description=.* (later)" ActiveState=active; do
  grep -qx "$expected" <<<"$shown" || fail "after the upgrade: $shown"
done
for unit in rollmere-sync.service rollmere-sync@north.service; do
  before=$main_before
  [ "$unit" = rollmere-sync.service ] || before=$north_before
  after=$(inside systemctl show -P MainPID "$unit")
  [ "$after" != 0 ] && [ "$after" != "$before" ] || fail "$unit was not restarted by the upgrade ($before, then $after)"
done

# Removing the package while the units run stops them all, and systemd forgets the units.
main_pid=$(inside systemctl show -P MainPID rollmere-sync.service)
north_pid=$(inside systemctl show -P MainPID rollmere-sync@north.service)
inside dpkg -r rollmere-sync >"$work/remove.log" 2>&1 || fail "the removal failed: $(cat "$work/remove.log")"
for unit in rollmere-sync.service rollmere-sync@north.service; do
  shown=$(inside systemctl show -p ActiveState -p LoadState "$unit")
  for expected in ActiveState=inactive LoadState=not-found; do
    grep -qx "$expected" <<<"$shown" || fail "after the removal, $unit: $shown"
  done
done
for pid in "$main_pid" "$north_pid"; do
  ! inside kill -0 "$pid" 2>/dev/null || fail "the agent $pid still runs after the removal"
done

exec {terminal}>&-
