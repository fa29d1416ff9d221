#!/usr/bin/env bash
# How long Enter on a serial server's address leaves the Qt window without a
# repaint, and when the outcome comes (bench/port_open_bench.cpp), with
#  - a server on 127.0.0.1 that accepts and never speaks;
#  - a name to look up, in a network namespace of its own whose name server
#    (a UDP socket on 127.0.0.1:53) reads and never answers.
# Prints figures, asserts nothing. As root (or with user namespaces):
#   bash bench/port_open.sh BUILD
set -euo pipefail
bench=$(cd "$1" && pwd)/bench/port_open_bench
if [ -z "${VMTR_PORT_OPEN_NS:-}" ]; then
  echo "== a serial server that accepts and never speaks (127.0.0.1)"
  "$bench"
  echo
  echo "== a name server that never answers (a network namespace of its own)"
  map=()
  [ "$(id -u)" -eq 0 ] || map=(--map-root-user)
  VMTR_PORT_OPEN_NS=1 exec unshare "${map[@]}" --net --mount --propagation private bash "$0" "$1"
fi
# ---- in the namespace
# shellcheck source=bench/netns.bash
source "$(dirname "$0")/netns.bash"
namespace_network
resolv=$(mktemp)
echo "nameserver 127.0.0.1" >"$resolv"
mount --bind "$resolv" /etc/resolv.conf
python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
print("silent name server up", flush=True)
while True:
    s.recvfrom(512)  # read, never answered
' &
dns=$!
trap 'kill $dns 2>/dev/null; rm -f "$resolv"' EXIT
sleep 0.5
"$bench" rfc2217://rack7.example.net:2001
