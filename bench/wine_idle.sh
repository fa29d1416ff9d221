#!/usr/bin/env bash
# What an idle vmtr-config.exe costs under Wine with its port open and no
# run: wake-ups a second (context switches of all its threads) and CPU, for
# the program and for the wineserver, against a bare Win32 window
# (bench/plain_form_win32.cpp built bare) measured the same way. COM1 is the Linux
# simulator. Prints figures, asserts nothing. Run inside scripts/with-display
# and scripts/wine-env (scripts/bench does):
#   bash bench/wine_idle.sh LINUX_BUILD [SECONDS]
set -euo pipefail
export LC_NUMERIC=C
root=$(cd "$(dirname "$0")/.." && pwd)
linux=$(cd "$1" && pwd)
seconds=${2:-10}
link=$VMTR_WINE_COM1
"$linux/vmtr-sim" --link "$link" >/dev/null 2>&1 &
sim=$!
app=
trap 'kill $sim $app 2>/dev/null; wait $sim 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -L "$link" ] && break; sleep 0.05; done
hz=$(getconf CLK_TCK)

# Context switches of every thread of process $1, and its CPU ticks.
switches() { cat /proc/"$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ { n += $2 } END { print n + 0 }'; }
ticks() { awk '{ print $14 + $15 }' /proc/"$1"/stat; }

# This prefix's Wine server: others on the machine (other prefixes, other
# users' tests) are not this one.
our_wineserver() {
  local pid
  for pid in $(pgrep -x wineserver64; pgrep -x wineserver); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && { echo "$pid"; return; }
  done
}

# Starts `wine PROGRAM`, waits for its window to settle, and prints
# "wake-ups/s CPU% server-wake-ups/s server-CPU%" over `seconds`; or why it
# could not, when the program was not there or not running all along.
measure() {
  [ -f "$1" ] || { echo "could not measure: $1 is not there (bash scripts/build-windows)"; return; }
  # wine becomes the program: the same process.
  wine "$1" >/dev/null 2>&1 &
  app=$!
  local pid=$app
  sleep 3  # its window painted and its port opened
  local server
  server=$(our_wineserver)
  local status=0
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$app" 2>/dev/null || status=$?
    echo "could not measure: it ended within 3 s (status $status)"
    app=
    return
  fi
  if [ -z "$server" ]; then
    echo "could not measure: no Wine server of this prefix ($WINEPREFIX) is running"
    return
  fi
  local s0 t0 w0 v0 s1 t1 w1 v1
  s0=$(switches "$pid"); t0=$(ticks "$pid"); w0=$(switches "$server"); v0=$(ticks "$server")
  sleep "$seconds"
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$app" 2>/dev/null || status=$?
    echo "could not measure: it ended while it was measured (status $status)"
    app=
    return
  fi
  s1=$(switches "$pid"); t1=$(ticks "$pid"); w1=$(switches "$server"); v1=$(ticks "$server")
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  app=
  awk -v s=$((s1 - s0)) -v t=$((t1 - t0)) -v w=$((w1 - w0)) -v v=$((v1 - v0)) -v d="$seconds" -v hz="$hz" \
    'BEGIN { printf "%8.1f wake-ups/s %6.2f %% CPU;  wineserver %8.1f wake-ups/s %6.2f %% CPU\n", s / d, 100 * t / hz / d, w / d, 100 * v / hz / d }'
}

echo "idle under Wine, port open, no run, $seconds s each:"
printf '  %-26s %s\n' "a bare Win32 window" "$(measure "$root/build-windows/bench/bare_window_win32.exe")"
printf '  %-26s %s\n' "vmtr-config.exe" "$(measure "$root/build-windows/vmtr-config.exe")"
