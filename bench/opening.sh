#!/usr/bin/env bash
# How long a network line's opening takes where it used to hang, measured
# in a network namespace of its own (root; nothing leaves the machine): a
# name server on 127.0.0.1 that never answers, a name "twofam" with two
# addresses (::1, whose port's queue is full so that nothing answers, and
# 127.0.0.1, where the simulated device is served raw by socat).
#   bash bench/opening.sh BUILD [ROUNDS]
# Prints, for vmtr-cli and for tests/open_probe (the opening with its
# OpeningCancel, as the CLI's Ctrl+C and the window's Escape will use it):
# the time from SIGINT to the end of the process while connecting and
# while looking a name up, and the time to open twofam. Figures only.
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${2:-5}
if [ -z "${VMTR_BENCH_NAMESPACE:-}" ]; then
  export VMTR_BENCH_NAMESPACE=1
  exec unshare --net --mount bash "$0" "$@"
fi

# shellcheck source=bench/netns.bash
source "$(dirname "$0")/netns.bash"
namespace_network
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
echo "nameserver 127.0.0.1" >"$work/resolv.conf"
printf '127.0.0.1 localhost\n::1 localhost\n::1 twofam\n127.0.0.1 twofam\n' >"$work/hosts"
mount --make-rprivate /
mount --bind "$work/resolv.conf" /etc/resolv.conf
mount --bind "$work/hosts" /etc/hosts
socat -u UDP-RECV:53,bind=127.0.0.1 /dev/null &
port=7001
python3 -c "
import socket, time
l = socket.socket(socket.AF_INET6); l.bind(('::1', $port)); l.listen(0)
f = []
for i in range(3):
    s = socket.socket(socket.AF_INET6); s.setblocking(False)
    try: s.connect(('::1', $port))
    except BlockingIOError: pass
    f.append(s)
time.sleep(100000)
" &
"$build/vmtr-sim" --link "$work/device" >/dev/null 2>&1 &
for _ in $(seq 100); do [ -L "$work/device" ] && break; sleep 0.05; done
socat "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork" "FILE:$work/device,raw,echo=0" &
sleep 0.5

now() { date +%s%N; }
ms() { echo $((($2 - $1) / 1000000)); }
# Median of the numbers on stdin.
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

interrupt() {  # COMMAND...: ms from SIGINT, 1 s after the start, to the end
  "$@" >"$work/out" 2>&1 &
  local pid=$! t0 t1
  sleep 1
  t0=$(now)
  kill -INT "$pid"
  wait "$pid" || true
  t1=$(now)
  ms "$t0" "$t1"
}
opening() {  # ADDRESS: ms to open with the probe
  "$build/tests/open_probe" "$1" | sed -n 's/^opened in \([0-9]*\) ms$/\1/p'
}

for what in connecting "looking up"; do
  [ "$what" = connecting ] && address="socket://[::1]:$port" || address="socket://vmtr-nowhere.test:$port"
  for program in vmtr-cli open_probe; do
    times=()
    for _ in $(seq "$rounds"); do
      if [ "$program" = vmtr-cli ]; then
        times+=("$(interrupt "$build/vmtr-cli" read "$work/x.cfg" --port "$address")")
      else
        times+=("$(interrupt "$build/tests/open_probe" "$address" --timeout 10000)")
      fi
    done
    echo "Ctrl+C to exit while $what ($address), $program: median $(printf '%s\n' "${times[@]}" | median) ms" \
         "of ${times[*]}; said: $(tail -1 "$work/out")"
  done
done
times=()
for _ in $(seq "$rounds"); do times+=("$(opening "socket://twofam:$port")"); done
echo "opening twofam (::1 dead, 127.0.0.1 served): median $(printf '%s\n' "${times[@]}" | median) ms of ${times[*]}"
times=()
for _ in $(seq "$rounds"); do times+=("$(opening "socket://127.0.0.1:$port")"); done
echo "opening 127.0.0.1 itself: median $(printf '%s\n' "${times[@]}" | median) ms of ${times[*]}"
