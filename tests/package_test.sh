#!/usr/bin/env bash
# The Debian packages made from this build folder, as a Debian maintainer would check them: each
# package's files and dependencies (rollmere-sync pulls in no graphics library), the version from
# the repository and its changelog entry, the maintainer scripts debhelper writes, the units
# (systemd-analyze verify and an exposure of at most 2.5), the programs' hardening, lintian
# --pedantic with no warning, the manual pages (they render and name every option of --help), and
# --help and --version of every program unpacked from the packages, without a display.
set -euo pipefail
build=${BUILD_DIR:?BUILD_DIR names the build folder}
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package test: $*" >&2
  exit 1
}

# The packages stay in the build folder for the install test.
out="$build/test-packages"
rm -rf "$out"
"$source_dir/packaging/build-debs" "$build" "$out"
# The version of the commit checked out, which the build folder was configured with.
upstream=$(sed -n 's/^version=//p' "$build/packaging/package-settings")
project_version=$(sed -n 's/^project(rollmere VERSION \([0-9.]*\) .*/\1/p' "$source_dir/CMakeLists.txt")
[ "$upstream" = "$("$source_dir/packaging/version" "$project_version" "$source_dir")" ] ||
  fail "the build folder has version $upstream, the commit checked out $("$source_dir/packaging/version" "$project_version" "$source_dir")"
version="$upstream-1"
declare -A deb
for package in rollmere rollmere-sync rollmere-tools libvantrel-dev; do
  deb[$package]="$out/${package}_${version}_$(dpkg --print-architecture).deb"
  [ -f "${deb[$package]}" ] || fail "no package $package $version among: $(ls "$out")"
  dpkg-deb -x "${deb[$package]}" "$work/$package"
  dpkg-deb -e "${deb[$package]}" "$work/$package.control"
  zcat "$work/$package/usr/share/doc/$package/changelog.Debian.gz" | head -n 1 | grep -qF "rollmere ($version) " ||
    fail "$package: the changelog's first entry is not $version"
done
[ "$(ls "$out" | wc -l)" -eq 4 ] || fail "more than the four packages: $(ls "$out")"

# Each program in its package, and nothing of one package in another.
expect_files() {
  local package=$1
  shift
  for path in "$@"; do
    [ -f "$work/$package/$path" ] || fail "$package lacks /$path"
  done
}
expect_files rollmere usr/bin/rollmere usr/share/man/man1/rollmere.1.gz usr/share/applications/rollmere.desktop \
  usr/share/icons/hicolor/scalable/apps/rollmere.svg usr/share/doc/rollmere/copyright
expect_files rollmere-sync usr/bin/rollmere-sync usr/share/man/man1/rollmere-sync.1.gz \
  lib/systemd/system/rollmere-sync.service lib/systemd/system/rollmere-sync@.service \
  usr/lib/sysusers.d/rollmere-sync.conf usr/share/rollmere-sync/sync.toml.example usr/share/doc/rollmere-sync/copyright
expect_files rollmere-tools usr/bin/vantrel usr/bin/vantrel-sim usr/bin/rollmere-server usr/share/man/man1/vantrel.1.gz \
  usr/share/man/man1/vantrel-sim.1.gz usr/share/man/man1/rollmere-server.1.gz usr/share/doc/rollmere-tools/copyright
for package in rollmere rollmere-sync rollmere-tools; do
  programs=$(ls "$work/$package/usr/bin" | tr '\n' ' ')
  case "$package:$programs" in
    "rollmere:rollmere " | "rollmere-sync:rollmere-sync " | "rollmere-tools:rollmere-server vantrel vantrel-sim ") ;;
    *) fail "$package holds the programs $programs" ;;
  esac
done
# libvantrel-dev holds vantrel's public headers (each of include/vantrel/ and nothing else), its static
# libraries, its CMake package with a version file, and its pkg-config file, in the multiarch folder.
dev="$work/libvantrel-dev"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
expected_headers=$(cd "$source_dir/vantrel/include" && find vantrel -name '*.h' | sort)
packaged_headers=$(cd "$dev/usr/include" && find vantrel -type f | sort)
[ "$packaged_headers" = "$expected_headers" ] ||
  fail "libvantrel-dev's headers are not those of vantrel/include: $(diff <(echo "$expected_headers") <(echo "$packaged_headers"))"
for library in libvantrel_codec.a libvantrel_session.a libvantrel_operations.a librollmere_debug_log.a; do
  expect_files libvantrel-dev "usr/lib/$multiarch/$library"
done
expect_files libvantrel-dev "usr/lib/$multiarch/cmake/vantrel/vantrelConfig.cmake" \
  "usr/lib/$multiarch/cmake/vantrel/vantrelConfigVersion.cmake" "usr/lib/$multiarch/cmake/vantrel/vantrelTargets.cmake" \
  "usr/lib/$multiarch/pkgconfig/vantrel.pc" usr/share/doc/libvantrel-dev/copyright
grep -q "^Version: $project_version$" "$dev/usr/lib/$multiarch/pkgconfig/vantrel.pc" ||
  fail "vantrel.pc does not give version $project_version"
includedir=$(PKG_CONFIG_PATH="$dev/usr/lib/$multiarch/pkgconfig" pkg-config --variable=includedir vantrel)
[ "$(realpath "$includedir")" = "$dev/usr/include" ] ||
  fail "vantrel.pc takes its headers from $includedir, not from where it is unpacked"
for program in vantrel vantrel-sim rollmere-server rollmere rollmere-sync; do
  [ -z "$(find "$dev" -name "$program" -type f)" ] || fail "libvantrel-dev holds the program $program"
done

# The window asks for the platform plugins Qt needs to open it; the agent's whole dependency tree
# holds no graphics library.
depends_of() { dpkg-deb --field "${deb[$1]}" Depends; }
for expected in qt6-qpa-plugins libqt6widgets6; do
  depends_of rollmere | grep -qw "$expected" || fail "rollmere does not depend on $expected: $(depends_of rollmere)"
done
for expected in libqt6network6 libsystemd0; do
  depends_of rollmere-sync | grep -qw "$expected" || fail "rollmere-sync does not depend on $expected"
done
depends_of rollmere-tools | grep -qw libsqlite3-0 || fail "rollmere-tools does not depend on libsqlite3-0"
readelf -d "$work/rollmere-sync/usr/bin/rollmere-sync" | grep -E "NEEDED.*(Gui|Widgets|libX|xcb|GL)" &&
  fail "rollmere-sync links a graphics library"
direct=$(depends_of rollmere-sync | sed 's/([^)]*)//g; s/|/,/g' | tr ',' '\n' | tr -d ' ' | grep .)
# shellcheck disable=SC2086
apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces --no-enhances \
  $direct >"$work/tree.txt" 2>&1 || fail "apt-cache cannot resolve rollmere-sync's dependencies: $(cat "$work/tree.txt")"
tree=$(grep -v '^ ' "$work/tree.txt" | sort -u)
grep -E "^(libx11|libxcb|libxkb|libgl1|libglx|libopengl|libegl|libwayland|libqt6gui|libqt6widgets|qt6-qpa-plugins|libfontconfig)" <<<"$tree" &&
  fail "rollmere-sync pulls in a graphics package"

# The copyright file names, for each program, the packages of the shared libraries it links
# (readelf -d; the C and C++ runtime aside), no more and no fewer.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
copyright="$work/rollmere-sync/usr/share/doc/rollmere-sync/copyright"
for program in rollmere rollmere-sync vantrel vantrel-sim rollmere-server; do
  binary=$(ls "$work"/*/usr/bin/"$program")
  linked=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | while read -r soname; do
    owner=$(dpkg -S "*/$multiarch/$soname" 2>/dev/null | sed 's/:.*//' | head -n 1)
    echo "${owner:-no package holds $soname}"
  done | { grep -vxE 'libc6|libstdc\+\+6|libgcc-s1' || true; } | sort -u | tr '\n' ' ')
  # Its entry runs from "  - PROGRAM:" to the next entry or the end of the list; the packages are
  # in brackets.
  named=$(awk -v entry=" - $program:" 'index($0, entry) == 2 { on = 1; print; next }
    on && /^ +(- |\.$)/ { exit } on' "$copyright" | tr '\n' ' ' | { grep -oE '\([^)]*\)' || true; } |
    tr -d '()' | tr ',' '\n' | tr -d ' ' | { grep . || true; } | sort -u | tr '\n' ' ')
  [ "$linked" = "$named" ] || fail "the copyright file names \"$named\" for $program, which links \"$linked\""
done

# The maintainer scripts debhelper writes: the system user is made, the service is enabled only when
# it was before, systemd reads the units again, the service stops on remove and a restart follows an
# upgrade, the enable links go on purge; the same for the sites' instances.
scripts="$work/rollmere-sync.control"
for check in "postinst:systemd-sysusers .*rollmere-sync.conf" "postinst:daemon-reload" \
  "postinst:deb-systemd-helper debian-installed 'rollmere-sync.service'" "postinst:deb-systemd-helper update-state 'rollmere-sync.service'" "postinst:try-restart 'rollmere-sync@\*.service'" \
  "prerm:deb-systemd-invoke stop 'rollmere-sync.service'" "prerm:systemctl stop 'rollmere-sync@\*.service'" \
  "postrm:daemon-reload" "postrm:deb-systemd-helper purge 'rollmere-sync.service'" \
  "postrm:/etc/systemd/system/\*.wants/rollmere-sync@\*.service"; do
  grep -q -- "${check#*:}" "$scripts/${check%%:*}" || fail "rollmere-sync's ${check%%:*} lacks \"${check#*:}\""
done
for package in rollmere rollmere-tools libvantrel-dev; do
  for script in preinst postinst prerm postrm; do
    [ ! -e "$work/$package.control/$script" ] || fail "$package runs a $script script"
  done
done

# The units: the program where it is installed, the config per site, reload, no restart after a
# config error, no secret, and what systemd-analyze says of them.
units="$work/rollmere-sync/lib/systemd/system"
for unit in rollmere-sync.service rollmere-sync@.service; do
  ! grep -q "@[A-Z_]*@" "$units/$unit" || fail "$unit keeps a placeholder"
  config=/etc/rollmere/sync.toml
  [ "$unit" = rollmere-sync.service ] || config=/etc/rollmere/%i/sync.toml
  for line in "ExecStart=/usr/bin/rollmere-sync --config $config" 'ExecReload=/bin/kill -HUP $MAINPID' \
    "Type=notify" "WatchdogSec=" "User=rollmere-sync" "Restart=on-failure" "RestartPreventExitStatus=2" \
    "UMask=0077" "CapabilityBoundingSet=$" "NoNewPrivileges=yes" "SystemCallFilter=@system-service" \
    "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6$"; do
    grep -q "^$line" "$units/$unit" || fail "$unit has no line \"$line\""
  done
  ! grep -Eiq "^[^#]*(comm.key|token|LoadCredential=|Environment=)" "$units/$unit" ||
    fail "$unit names a secret: $(grep -Ei "comm.key|token|LoadCredential|Environment" "$units/$unit")"
  # verify wants the program where ExecStart names it, and the manual page Documentation= names.
  mkdir -p "$work/verify"
  sed "s|^ExecStart=/usr/bin/|ExecStart=$work/rollmere-sync/usr/bin/|" "$units/$unit" >"$work/verify/$unit"
  instance=$unit
  [ "$unit" = rollmere-sync.service ] || instance=rollmere-sync@north.service
  MANPATH="$work/rollmere-sync/usr/share/man" systemd-analyze verify "$work/verify/$instance" >"$work/verify.txt" 2>&1 ||
    fail "systemd-analyze verify $instance failed: $(cat "$work/verify.txt")"
  [ ! -s "$work/verify.txt" ] || fail "systemd-analyze verify $instance warns: $(cat "$work/verify.txt")"
  systemd-analyze security --offline=true --threshold=25 "$work/verify/$instance" >"$work/security.txt" 2>&1 ||
    fail "$instance is exposed above 2.5: $(grep -E "Overall|✗" "$work/security.txt")"
done
grep -q "^u rollmere-sync " "$work/rollmere-sync/usr/lib/sysusers.d/rollmere-sync.conf" ||
  fail "the sysusers file makes no user rollmere-sync"

# Debian's hardening, as hardening-check reads it from every program: PIE, stack protector, fortify,
# relro and bindnow. Debian 12's dpkg-buildflags asks for no control-flow protection.
for program in rollmere rollmere-sync vantrel vantrel-sim rollmere-server; do
  binary=$(ls "$work"/*/usr/bin/"$program")
  hardening-check --nocfprotection "$binary" >"$work/hardening.txt" 2>&1 || fail "$program lacks hardening: $(cat "$work/hardening.txt")"
done

# One main category in the desktop entry.
categories=$(sed -n 's/^Categories=//p' "$work/rollmere/usr/share/applications/rollmere.desktop" | tr ';' '\n' |
  grep -cxE "AudioVideo|Audio|Video|Development|Education|Game|Graphics|Network|Office|Science|Settings|System|Utility")
[ "$categories" -eq 1 ] || fail "the desktop entry has $categories main categories"

"$source_dir/packaging/lint-debs" "$out" >"$work/lintian.txt" 2>&1 ||
  fail "lintian --pedantic: $(cat "$work/lintian.txt")"

# Every program unpacked from its package answers --help (and --version, where its usage offers it)
# on a host without a display, and its manual page renders without a warning and names every
# option of its usage.
for program in rollmere rollmere-sync vantrel vantrel-sim rollmere-server; do
  root=$(dirname "$(dirname "$(dirname "$(ls "$work"/*/usr/bin/"$program")")")")
  run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 30 "$root/usr/bin/$program" "$@" </dev/null; }
  status=0
  run --help >"$work/help.txt" 2>"$work/err.txt" || status=$?
  [ "$status" -eq 0 ] || fail "$program --help exited with $status: $(cat "$work/err.txt")"
  grep -q "^Usage: .*$program" "$work/help.txt" || fail "$program --help printed no usage: $(cat "$work/help.txt")"
  if grep -q -- "--version" "$work/help.txt"; then
    status=0
    run --version >"$work/version.txt" 2>"$work/err.txt" || status=$?
    [ "$status" -eq 0 ] || fail "$program --version exited with $status: $(cat "$work/err.txt")"
    [ "$(cat "$work/version.txt")" = "$program $upstream" ] ||
      fail "$program --version printed \"$(cat "$work/version.txt")\", its package is $version"
  fi
  page="$root/usr/share/man/man1/$program.1.gz"
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >"$work/page.txt" 2>"$work/man-warnings.txt" ||
    fail "man -l $program.1 failed: $(cat "$work/man-warnings.txt")"
  [ ! -s "$work/man-warnings.txt" ] || fail "$program.1 renders with warnings: $(cat "$work/man-warnings.txt")"
  for option in $(grep -oE "^ +(-[a-zA-Z?], )?--[a-z][a-z-]*" "$work/help.txt" | grep -oE -- "--[a-z-]+"); do
    grep -q -- "$option" "$work/page.txt" || fail "the manual page of $program does not name $option"
  done
done
