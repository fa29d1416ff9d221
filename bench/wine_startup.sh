#!/usr/bin/env bash
# Start-up of vmtr-config.exe under Wine against the same form in plain
# Win32 (bench/plain_form_win32.cpp, built from the same layout) and a bare
# Win32 window of the same size (the same program built bare): from just
# before each start to the line "first-paint-ns" that each prints once its
# window is painted, as new processes taking turns. COM1 is the Linux simulator, so that opening
# it succeeds. Prints figures, asserts nothing. Run inside
# scripts/with-display and scripts/wine-env (scripts/bench does):
#   bash bench/wine_startup.sh LINUX_BUILD [STARTS]
# The line's own figure is Wine's performance counter, whose clock is not
# quite the one Linux reads; the line's arrival is timed here instead. A
# program that is not there, or a start that painted no window, is said, and
# no figure is given for that program.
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

# The form in plain Win32 is the one to match; the bare window shows what
# any window costs.
programs=("$root/build-windows/bench/plain_form_win32.exe" "$root/build-windows/bench/bare_window_win32.exe"
  "$root/build-windows/vmtr-config.exe")
names=("the form in plain Win32" "a bare Win32 window" "vmtr-config.exe")
for p in "${programs[@]}"; do
  [ -f "$p" ] || { echo "wine_startup.sh: could not measure: $p is not there (bash scripts/build-windows)"; exit 1; }
  start_once "$p" >/dev/null  # into the page cache; not counted
done
samples=$(mktemp -d)
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null || true; rm -rf "$samples"' EXIT
for i in $(seq "$starts"); do
  # Each goes first in turn, which evens out drift between them.
  for j in 0 1 2; do
    k=$(((i + j) % 3))
    start_once "${programs[$k]}" >>"$samples/$k"
  done
done
# Every start of a program must have painted its window, or its figure
# would stand on fewer starts than it says.
measured() { [ "$(grep -c . "$samples/$1" 2>/dev/null)" = "$starts" ]; }
echo "start-up under Wine, exec of wine to the first painted window, $starts starts each, taking turns:"
plain=
measured 0 && plain=$(median <"$samples/0")
for k in 0 1 2; do
  if ! measured "$k"; then
    printf '  %-26s could not measure: %d of %d starts painted a window\n' "${names[$k]}" \
      "$(grep -c . "$samples/$k" 2>/dev/null || true)" "$starts"
    continue
  fi
  ms=$(median <"$samples/$k")
  if [ -n "$plain" ]; then
    printf '  %-26s median %7.1f ms  %.2f x the form in plain Win32\n' "${names[$k]}" "$ms" "$(awk "BEGIN { print $ms / $plain }")"
  else
    printf '  %-26s median %7.1f ms  (no ratio: the form in plain Win32 could not be measured)\n' "${names[$k]}" "$ms"
  fi
done
