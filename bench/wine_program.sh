#!/usr/bin/env bash
# vmtr-cli.exe's runs under Wine against the Linux simulator on COM1:
# programming (program --no-verify) against the protocol's floor of
# 64 x 110 ms = 7.04 s, and reading (read: two readings, 64 requests each)
# against its floor of 130 x 110 ms = 14.30 s; first on a quiet machine, then
# with two busy loops beside them; all of it (the simulator, Wine's server,
# the program, the loops) on the same two cores where the machine has more
# (VMTR_BENCH_CPUS, default 0,1; bench/two_cores.bash). Prints, for each,
# the time of a run against the floor (exec of wine to its end; Wine's
# start-up, printed first, is in it, and the ratio without it follows), and
# the gaps between the ticks' frames as vmtr-cli.exe sent them (from
# --trace: min, median, p99, max, and how many were under 110 ms) and, for
# programming, as the simulator received them (its clock shows
# milliseconds, and it is as busy as the rest). Goals: on a quiet machine a
# median gap of at most 110.5 ms; with the loops a run of at most 1.03 x the
# floor; never a gap under 110 ms as sent. Prints figures, asserts nothing;
# says so instead where a run could not be measured. Run inside
# scripts/wine-env (scripts/bench does):
#   bash bench/wine_program.sh LINUX_BUILD [RUNS]
# VMTR_BENCH_EXE=FILE measures another vmtr-cli.exe (an older build, say).
set -euo pipefail
export LC_NUMERIC=C  # figures with a decimal point, whatever the locale Wine is given
root=$(cd "$(dirname "$0")/.." && pwd)
linux=$(cd "$1" && pwd)
runs=${2:-5}
exe=${VMTR_BENCH_EXE:-$root/build-windows/vmtr-cli.exe}
[ -n "${VMTR_WINE_ENV:-}" ] || { echo "run inside scripts/wine-env" >&2; exit 2; }
[ -f "$exe" ] || { echo "wine_program.sh: could not measure: $exe is not there (bash scripts/build-windows)" >&2; exit 1; }
# A folder of its own: the build's folders hold programs other benchmarks run.
work=$(mktemp -d)
link=$VMTR_WINE_COM1
source "$root/bench/two_cores.bash"
sim='' busy=()
cleanup() {
  kill $sim "${busy[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

pin_wineserver "$work/wineserver.log"

# The start-up settings with the line code AMI, a whole file as the
# configurator saves one.
{
  printf '/Версия\n1.0\n\n/Кодировка\nAMI\n\n/Сигнализация\nПрямая\n\n/Кварц\n16.384\n\n'
  printf '/Чувствительность\n-10 дБ\n\n/Заворот\nНет\n\n/Комплекты\n'
  for _ in $(seq 32); do echo Нет; done
  printf '\n/Дополнительно\n\n'
} | iconv -f UTF-8 -t CP1251 >"$work/start.cfg"
rm -f "$link"
"${pin[@]}" "$linux/vmtr-sim" --link "$link" --trace >"$work/sim.log" 2>&1 &
sim=$!
for _ in $(seq 100); do [ -L "$link" ] && break; sleep 0.05; done
[ -L "$link" ] || { echo "wine_program.sh: could not measure: vmtr-sim did not make $link" >&2; exit 1; }
cfg=$(winepath -w "$work/start.cfg")
read_cfg=$(winepath -w "$work/read.cfg")

# min, median, p99, max of the numbers on stdin: "min A ms, median B ms, ...".
figures() {
  sort -n | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "none"; exit }
    under = 0; for (i = 1; i <= NR; i++) if (v[i] < 110) under++
    printf "min %.1f ms, median %.1f ms, p99 %.1f ms, max %.1f ms, %d under 110 ms (%d gaps)",
      v[1], v[int((NR + 1) / 2)], v[int(NR * 0.99 + 0.5)], v[NR], under, NR }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "%.3f", v[int((NR + 1) / 2)] }'; }

# RUNS runs of one kind (program or read); prints its lines.
measure() {  # KIND FLOOR
  local kind=$1 floor=$2 dir=$work/$1 start end ok=0
  rm -rf "$dir"
  mkdir -p "$dir"
  for run in $(seq "$runs"); do
    : >"$work/sim.log"
    rm -f "$work/read.cfg"
    local args=(program "$cfg" --no-verify)
    [ "$kind" = read ] && args=(read "$read_cfg")
    start=$(date +%s.%N)
    if ! "${pin[@]}" wine "$exe" "${args[@]}" --trace >"$dir/out" 2>"$dir/trace"; then
      echo "  $kind run $run failed: $(tr -d '\r' <"$dir/trace" | grep -m1 'vmtr-cli:' || echo 'no message')"
      continue
    fi
    end=$(date +%s.%N)
    ok=$((ok + 1))
    echo "$end - $start" | bc -l >>"$dir/times"
    # Frames as sent: "COM1  MS ms  +GAP ms -> BYTES". A reading's first
    # request (70 00) follows the hand-over from the first reading, not a
    # tick: its gap is counted apart.
    tr -d '\r' <"$dir/trace" | awk -v handover="$dir/handover" '$6 == "->" {
        if (n++ && !($9 == "70" && $10 == "00")) print $2 - last; else if (n > 1) print $2 - last >handover
        last = $2 }' >>"$dir/sent"
    # Packets as the simulator received them (hh:mm:ss.mmm).
    tr -d '\000' <"$work/sim.log" | { grep '  program' || true; } | awk '{ split($1, t, ":"); s = t[1] * 3600 + t[2] * 60 + t[3];
        if (NR > 1) print (s - last) * 1000; last = s }' >>"$dir/received"
  done
  if [ "$ok" -eq 0 ]; then
    echo "  $kind: could not measure: no run ended well"
    return
  fi
  local time
  time=$(median <"$dir/times")
  printf '  %-7s %d runs: median %.2f s (min %.2f, max %.2f), floor %.2f s: median/floor %.3f, %.3f without the start-up%s\n' \
    "$kind" "$ok" "$time" "$(sort -n "$dir/times" | head -1)" "$(sort -n "$dir/times" | tail -1)" "$floor" \
    "$(echo "$time / $floor" | bc -l)" "$(echo "($time - $startup) / $floor" | bc -l)" "$goal"
  echo "          gaps as sent:     $(figures <"$dir/sent")"
  [ -s "$dir/received" ] && echo "          gaps as received: $(figures <"$dir/received")"
  [ -s "$dir/handover" ] && echo "          hand-over between the readings, first reading's last request to the second's first: median $(median <"$dir/handover") ms"
  return 0
}

echo "vmtr-cli.exe under Wine, $runs runs of each, on $cpus_said (load average $(cut -d' ' -f1-3 /proc/loadavg)): $exe"
startup=$(for _ in $(seq "$runs"); do
  start=$(date +%s.%N)
  "${pin[@]}" wine "$exe" --version >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
done | median)
printf 'Wine start-up (vmtr-cli.exe --version): median %.2f s, in each time below\n' "$startup"
echo "quiet (goal: a median gap as sent of 110.5 ms at most):"
goal=
measure program 7.04
measure read 14.30
start_busy_loops
echo "with two busy loops beside them on the same cores:"
goal=" (goal: 1.03 at most)"
measure program 7.04
measure read 14.30
