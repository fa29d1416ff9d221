#!/usr/bin/env bash
# Readings of a simulated device on a busy machine: READINGS verifications
# (one reading each), with two busy loops running beside them, by the Linux
# vmtr-cli or, with --wine, by vmtr-cli.exe (run inside scripts/wine-env).
# Prints how many found no answer although the device answers every request
# at once, and the gaps between read requests as they were sent (from
# --trace): min, median, p99. On a machine with more than two cores all of
# it, Wine's server too, runs on two of them (VMTR_BENCH_CPUS, default 0,1;
# bench/two_cores.bash), so that the loops keep both busy as on a two-core
# machine. Prints figures, asserts nothing; says so instead where nothing
# could be measured.
#   bash bench/reading_under_load.sh LINUX_BUILD [READINGS] [--wine]
# With --wine, VMTR_BENCH_EXE=FILE measures another vmtr-cli.exe.
set -euo pipefail
export LC_NUMERIC=C
root=$(cd "$(dirname "$0")/.." && pwd)
linux=$(cd "$1" && pwd)
readings=${2:-20}
wine=${3:-}
work=$(mktemp -d)
source "$root/bench/two_cores.bash"
busy=()
sim=
cleanup() {
  kill "${busy[@]}" $sim 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ "$wine" = --wine ]; then
  [ -n "${VMTR_WINE_ENV:-}" ] || { echo "run inside scripts/wine-env" >&2; exit 2; }
  pin_wineserver "$work/wineserver.log"
  link=$VMTR_WINE_COM1
  exe=${VMTR_BENCH_EXE:-$root/build-windows/vmtr-cli.exe}  # another build's, to compare
  [ -f "$exe" ] || { echo "reading_under_load.sh: could not measure: $exe is not there" >&2; exit 1; }
  cli=("${pin[@]}" wine "$exe")
  file=$(winepath -w "$work/blank.img")
else
  link=$work/com1
  cli=("${pin[@]}" env VMTR_COM1="$link" "$linux/vmtr-cli")
  file=$work/blank.img
fi
head -c 512 /dev/zero | tr '\0' '\377' >"$work/blank.img"  # what a blank device holds
"${pin[@]}" "$linux/vmtr-sim" --link "$link" >/dev/null 2>&1 &
sim=$!
for _ in $(seq 100); do [ -L "$link" ] && break; sleep 0.05; done
start_busy_loops

failed=0
for i in $(seq "$readings"); do
  if ! "${cli[@]}" verify "$file" --trace >"$work/out.$i" 2>&1; then
    failed=$((failed + 1))
    grep -m1 'vmtr-cli:' "$work/out.$i" >&2 || true
  fi
  # Each request's time since the run began; the gaps within one reading.
  awk '$6 == "->" && $7 == "EE" && $8 == "02" { t = $2; if (n++) print t - last; last = t }' "$work/out.$i" >>"$work/gaps"
done
touch "$work/gaps"
sort -n "$work/gaps" | awk -v readings="$readings" -v failed="$failed" -v who="${wine:+vmtr-cli.exe under Wine}" \
  -v cpus="$cpus_said" '
  { v[NR] = $1 }
  END {
    printf "%s: %d readings with two busy loops beside them on %s: %d found no answer\n", (who ? who : "vmtr-cli"),
      readings, cpus, failed
    if (NR == 0) { print "  gaps between read requests as sent: could not measure: no request was traced"; exit }
    printf "  gaps between read requests as sent: min %.1f ms, median %.1f ms, p99 %.1f ms (%d gaps)\n",
      v[1], v[int((NR + 1) / 2)], v[int(NR * 0.99 + 0.5)], NR
  }'
