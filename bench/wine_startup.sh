#!/usr/bin/env bash
# Start-up of vmtr-config.exe under Wine against a bare Win32 window of the
# same size (bench/bare_window_win32.cpp): from just before each start to
# the line "first-paint-ns" that each prints once its window is painted, as
# new processes taking turns. COM1 is the Linux simulator, so that opening
# it succeeds. Prints figures, asserts nothing. Run inside
# scripts/with-display and scripts/wine-env (scripts/bench does):
#   bash bench/wine_startup.sh LINUX_BUILD [STARTS]
# The line's own figure is Wine's performance counter, whose clock is not
# quite the one Linux reads; the line's arrival is timed here instead.
set -euo pipefail
export LC_NUMERIC=C
root=$(cd "$(dirname "$0")/.." && pwd)
linux=$(cd "$1" && pwd)
starts=${2:-10}
link=$VMTR_WINE_COM1
"$linux/vmtr-sim" --link "$link" >/dev/null 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -L "$link" ] && break; sleep 0.05; done

# Milliseconds from the start of `wine PROGRAM` to its first painted window.
start_once() {
  local begun line
  begun=$(date +%s%N)
  while IFS= read -r line; do
    if [[ $line == first-paint-ns* ]]; then
      echo $((($(date +%s%N) - begun) / 1000))
      break
    fi
  done < <(VMTR_EXIT_AFTER_FIRST_PAINT=1 wine "$1" 2>&1)
  wait $! 2>/dev/null || true
}
median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] / 1000 }'; }

programs=("$root/build-windows/bench/bare_window_win32.exe" "$root/build-windows/vmtr-config.exe")
for p in "${programs[@]}"; do start_once "$p" >/dev/null; done  # into the page cache; not counted
samples=$(mktemp -d)
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null || true; rm -rf "$samples"' EXIT
for i in $(seq "$starts"); do
  # Each goes first in turn.
  if [ $((i % 2)) -eq 0 ]; then order=(0 1); else order=(1 0); fi
  for k in "${order[@]}"; do
    if [ "$k" -eq 0 ]; then start_once "${programs[0]}" >>"$samples/bare"
    else start_once "${programs[1]}" >>"$samples/config"; fi
  done
done
bare=$(median <"$samples/bare")
config=$(median <"$samples/config")
echo "start-up under Wine, exec of wine to the first painted window, $starts starts each, taking turns:"
printf '  %-26s median %7.1f ms\n' "a bare Win32 window" "$bare"
printf '  %-26s median %7.1f ms  %.2f x the bare window\n' "vmtr-config.exe" "$config" "$(awk "BEGIN { print $config / $bare }")"
