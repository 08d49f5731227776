#!/usr/bin/env bash
# The demo without a display: a whole run syncs, writes both pictures and leaves nothing running,
# and Ctrl-C in the middle of it stops everything it started too. BUILD_DIR names the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
unset DISPLAY WAYLAND_DISPLAY

fail() {
  echo "demo test: $*" >&2
  [ -f "$out/demo.log" ] && tail -n 40 "$out/demo.log" >&2
  exit 1
}

descendants() {
  local child
  for child in $(pgrep -P "$1" || true); do
    echo "$child"
    descendants "$child"
  done
}

# Starts the demo in a process group of its own, as a shell starts a job, and records every
# program it starts while it runs. Sets demo and seen.
run_demo() {
  setsid "$root/scripts/demo" --picture "$out/window.png" >"$out/demo.log" 2>&1 &
  demo=$!
  seen=()
}

# By the program's own name, so that a shell whose script path holds one of the names doesn't count.
is_demo_program() {
  grep -qx -e vantrel-sim -e 'rollmere.*' "/proc/$1/comm" 2>/dev/null
}

# Adds each running program of the demo (the simulator, the server, the sync or the window) to
# seen, once.
record_programs() {
  local pid
  for pid in $(descendants "$demo"); do
    [[ " ${seen[*]} " == *" $pid "* ]] && continue
    is_demo_program "$pid" 2>/dev/null && seen+=("$pid")
  done
  return 0
}

# Until the log shows `until` or, with "", until the demo has ended; a demo that takes longer than
# two minutes fails.
watch_until() {
  local until=$1 started=$SECONDS
  while kill -0 "$demo" 2>/dev/null; do
    [ $((SECONDS - started)) -lt 120 ] || { kill -KILL -- "-$demo" 2>/dev/null; fail "the demo did not end"; }
    record_programs
    # The line may have come after this pass looked, so look once more after seeing it.
    [ -n "$until" ] && grep -q -- "$until" "$out/demo.log" && { record_programs; return 0; }
    sleep 0.1
  done
  return 0
}

expect_nothing_left() {
  local pid
  for pid in "${seen[@]}"; do
    for _ in $(seq 50); do
      is_demo_program "$pid" 2>/dev/null || continue 2
      sleep 0.1
    done
    fail "$(tr '\0' ' ' <"/proc/$pid/cmdline") (pid $pid) still runs after the demo ended"
  done
}

# A whole run.
run_demo
watch_until ""
wait "$demo" || fail "the demo ended with status $?"
[ -s "$out/window.png" ] && [ -s "$out/window-attendance.png" ] || fail "the pictures are missing"
grep -q "attendance rows on" "$out/demo.log" || fail "no summary of what the server holds"
[ "${#seen[@]}" -ge 3 ] || fail "saw only ${#seen[@]} programs of the demo"
expect_nothing_left

# Ctrl-C once the simulator and the server run and the sync has started.
run_demo
watch_until "== No display"
grep -q "== No display" "$out/demo.log" || fail "the demo ended before its sync"
[ "${#seen[@]}" -ge 2 ] || fail "saw only ${#seen[@]} programs of the demo"
kill -INT -- "-$demo"
watch_until ""
status=0
wait "$demo" || status=$?
[ "$status" -ne 0 ] || fail "the demo exited 0 after Ctrl-C"
expect_nothing_left
echo "demo test: passed"
