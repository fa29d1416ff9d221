#!/usr/bin/env bash
# A programming run of vmtr-cli.exe under Wine against the Linux simulator
# on COM1, against the protocol's floor of 64 x 110 ms = 7.04 s, and the
# gaps between packets as the simulator received them. Prints figures,
# asserts nothing. Run inside scripts/wine-env (scripts/bench does):
#   bash bench/wine_program.sh LINUX_BUILD [RUNS]
set -euo pipefail
export LC_NUMERIC=C  # figures with a decimal point, whatever the locale Wine is given
root=$(cd "$(dirname "$0")/.." && pwd)
linux=$(cd "$1" && pwd)
runs=${2:-5}
work=$root/build-windows/bench
rm -rf "$work"
mkdir -p "$work"
link=$VMTR_WINE_COM1
# The start-up settings with the line code AMI, a whole file as the
# configurator saves one.
{
  printf '/Версия\n1.0\n\n/Кодировка\nAMI\n\n/Сигнализация\nПрямая\n\n/Кварц\n16.384\n\n'
  printf '/Чувствительность\n-10 дБ\n\n/Заворот\nНет\n\n/Комплекты\n'
  for _ in $(seq 32); do echo Нет; done
  printf '\n/Дополнительно\n\n'
} | iconv -f UTF-8 -t CP1251 >"$work/start.cfg"
"$linux/vmtr-sim" --link "$link" --trace >"$work/sim.log" 2>&1 &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -L "$link" ] && break; sleep 0.05; done

cfg="Z:${work//\//\\}\\start.cfg"
for run in $(seq "$runs"); do
  : >"$work/sim.log"
  start=$(date +%s.%N)
  wine "$root/build-windows/vmtr-cli.exe" program "$cfg" --no-verify --trace >/dev/null 2>"$work/trace"
  end=$(date +%s.%N)
  # Arrival times of the 64 packets (hh:mm:ss.mmm), as gaps in ms.
  tr -d '\000' <"$work/sim.log" | grep '  program' | awk '{ split($1, t, ":"); s = t[1] * 3600 + t[2] * 60 + t[3];
      if (NR > 1) print (s - last) * 1000; last = s }' >>"$work/gaps"
  # Gaps between packets as vmtr-cli.exe sent them: "COM1  MS ms  +GAP ms -> BYTES".
  tr -d '\r' <"$work/trace" | awk '$6 == "->" && n++ > 0 { print substr($4, 2) }' >>"$work/sent"
  echo "$end - $start" | bc -l >>"$work/times"
  echo "  run $run: $(printf '%.2f' "$(tail -1 "$work/times")") s, $(grep -ac '  program' "$work/sim.log") packets"
done
sort -n "$work/times" | awk -v floor=7.04 '{ t[NR] = $1 } END {
  printf "vmtr-cli.exe program --no-verify under Wine, %d runs (Wine start-up included): min %.2f s, median %.2f s, max %.2f s; floor %.2f s, median/floor %.3f\n",
    NR, t[1], t[int((NR + 1) / 2)], t[NR], floor, t[int((NR + 1) / 2)] / floor }'
for side in sent gaps; do
  sort -n "$work/$side" | awk -v side="$([ $side = sent ] && echo "as sent" || echo "as received")" '{ g[NR] = $1 } END {
    printf "gaps between packets %s: min %.1f ms, median %.1f ms, p99 %.1f ms, max %.1f ms (%d gaps)\n",
      side, g[1], g[int((NR + 1) / 2)], g[int(NR * 0.99)], g[NR], NR }'
done
