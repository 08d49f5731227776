#!/usr/bin/env bash
# vantrel as another project uses it: `cmake --install` of the libvantrel-dev component into a fresh
# prefix, then examples/ configured and built out of the tree with find_package(vantrel) alone, and
# built once more with nothing but pkg-config's flags; the program then reads a simulated terminal on
# 127.0.0.1 and must print the terminal's counters and every punch, as `vantrel logs` reads them.
set -euo pipefail
build=$(cd "${BUILD_DIR:?BUILD_DIR names the build folder}" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "library example test: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$work/prefix" --component libvantrel-dev >"$work/install.log" ||
  fail "cmake --install failed: $(cat "$work/install.log")"
[ -z "$(find "$work/prefix" -name '*.cpp')" ] || fail "the install holds sources"

# The compiled objects of one run serve the next: paths under $work are taken relative to it.
launcher=()
compiler=(c++)
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER="env;CCACHE_BASEDIR=$work;CCACHE_NOHASHDIR=1;ccache")
  compiler=(env CCACHE_BASEDIR="$work" CCACHE_NOHASHDIR=1 ccache c++)
fi
cmake -S "$source_dir/examples" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$work/prefix" "${launcher[@]}" >"$work/configure.log" 2>&1 ||
  fail "configuring the example failed: $(cat "$work/configure.log")"
cmake --build "$work/build" >"$work/build.log" 2>&1 || fail "building the example failed: $(cat "$work/build.log")"
grep -q "vantrel" "$work/build/CMakeCache.txt" && grep -q "^vantrel_DIR:PATH=$work/prefix/" "$work/build/CMakeCache.txt" ||
  fail "find_package(vantrel) did not take the installed package: $(grep vantrel_DIR "$work/build/CMakeCache.txt")"

pc=$(find "$work/prefix" -name vantrel.pc)
[ -n "$pc" ] || fail "no vantrel.pc installed"
cp "$source_dir/examples/terminal_report.cpp" "$work/terminal_report.cpp"
(cd "$work" && PKG_CONFIG_PATH=$(dirname "$pc") "${compiler[@]}" -std=c++20 -o terminal-report-pc terminal_report.cpp \
  $(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs vantrel)) >"$work/pc.log" 2>&1 ||
  fail "building the example with pkg-config failed: $(cat "$work/pc.log")"

# A simulated terminal on a port the system chooses; its standard input stays open while it runs.
mkfifo "$work/sim.in"
"$build/tools/vantrel-sim/vantrel-sim" --port 0 --users 7 --punches 53 --seed 23 <"$work/sim.in" >"$work/sim.out" 2>&1 &
sim_pid=$!
exec 3>"$work/sim.in"
for _ in $(seq 100); do
  grep -q "ready on" "$work/sim.out" && break
  sleep 0.05
done
port=$(sed -n 's/^vantrel-sim ready on 127.0.0.1:\([0-9]*\)$/\1/p' "$work/sim.out" | head -n 1)
[ -n "$port" ] || fail "the simulator did not start: $(cat "$work/sim.out")"

"$build/tools/vantrel/vantrel" --port "$port" --format csv --no-debug-log 127.0.0.1 logs >"$work/logs.csv" ||
  fail "vantrel logs failed"
# uid,id,state,timestamp,type as id, time, state, type.
tail -n +2 "$work/logs.csv" | tr -d '"' | awk -F, -v OFS='\t' '{ print $2, $4, $3, $5 }' >"$work/expected.txt"
[ "$(wc -l <"$work/expected.txt")" -eq 53 ] || fail "vantrel logs read $(wc -l <"$work/expected.txt") punches"
for program in "$work/build/terminal-report" "$work/terminal-report-pc"; do
  "$program" 127.0.0.1 "$port" >"$work/out.txt" 2>"$work/err.txt" || fail "$program failed: $(cat "$work/err.txt")"
  [ "$(head -n 1 "$work/out.txt")" = "users 7, punches 53" ] || fail "$program printed: $(head -n 3 "$work/out.txt")"
  tail -n +2 "$work/out.txt" | diff "$work/expected.txt" - >"$work/diff.txt" ||
    fail "$program's punches differ from vantrel logs': $(head -n 20 "$work/diff.txt")"
done
echo "library example: built from the installed package (CMake and pkg-config), printed 53 punches"
