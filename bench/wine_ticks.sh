#!/usr/bin/env bash
# What Wine does with the calls the Windows programs' ticks rest on
# (bench/windows_waits.cpp: the timers, the thread priorities, SIO_TCP_INFO)
# and the window's own ticks through its TickTimer and a message loop
# (bench/tick_timer_win32.cpp), on a quiet machine and with two busy loops
# beside them, all of it (Wine's server too) on the same two cores
# (bench/two_cores.bash). Prints figures, asserts nothing. Run inside
# scripts/with-display and scripts/wine-env (scripts/bench does):
#   bash bench/wine_ticks.sh [WAITS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
waits=${1:-30}
[ -n "${VMTR_WINE_ENV:-}" ] || { echo "run inside scripts/wine-env" >&2; exit 2; }
work=$(mktemp -d)
busy=()
source "$root/bench/two_cores.bash"
trap 'kill "${busy[@]}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT
for program in windows_waits tick_timer_win32; do
  [ -f "$root/build-windows/bench/$program.exe" ] ||
    { echo "wine_ticks.sh: could not measure: build-windows/bench/$program.exe is not there (bash scripts/build-windows)"; exit 1; }
done
pin_wineserver "$work/wineserver.log"
for load in quiet busy; do
  if [ "$load" = busy ]; then
    start_busy_loops
    echo "with two busy loops beside them on $cpus_said:"
  else
    echo "quiet, on $cpus_said (load average $(cut -d' ' -f1-3 /proc/loadavg)):"
  fi
  "${pin[@]}" wine "$root/build-windows/bench/windows_waits.exe" "$waits" | tr -d '\r' | sed 's/^/  /'
  "${pin[@]}" wine "$root/build-windows/bench/tick_timer_win32.exe" 64 | tr -d '\r' | sed 's/^/  /'
done
