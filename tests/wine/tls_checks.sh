#!/usr/bin/env bash
# TLS on Windows (Schannel) under Wine, against Debian's ser2net and its ssl
# gensio on 127.0.0.1, serving the Linux simulator; the certificates made by
# tests/tls/make_certificates.sh. vmtr-cli.exe programs and reads over
# rfc2217+tls:// and socket+tls:// with the test's CA in the system's trust
# store (the prefix's, for the checks only), and the line's opening with
# the TLS settings that have no option of vmtr-cli's yet (a CA file, a
# pinned fingerprint, a client certificate) is tried through
# tests/open_probe.cpp, which opens a port as the programs do. Run inside
# scripts/wine-env (scripts/test-windows does):
#   bash tests/wine/tls_checks.sh LINUX_BUILD
# Prints each failure and a last line "N passed, N failed"; exits 1 when
# any failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
linux=$(cd "$1" && pwd)
[ -n "${VMTR_WINE_ENV:-}" ] || { echo "run inside scripts/wine-env" >&2; exit 2; }
exe=$root/build-windows/vmtr-cli.exe
probe=$root/build-windows/tests/open_probe.exe
work=$root/build-windows/tls-checks
rm -rf "$work"
mkdir -p "$work"

# shellcheck source=tests/wine/checks.bash
source "$(dirname "$0")/checks.bash"
# Runs a Windows program; its output (CR LF as LF) in $out, status in $status.
run() {
  out=$(wine "$@" 2>&1 | tr -d '\r')
  status=${PIPESTATUS[0]}
}

certs=$work/certs
bash "$root/tests/tls/make_certificates.sh" "$certs"
cert() { win "$certs/$1"; }

listening() {  # PORT
  awk -v p="$(printf ':%04X' "$1")" '$4 == "0A" && substr($2, length($2) - 4) == p { found = 1 } END { exit !found }' \
    /proc/net/tcp /proc/net/tcp6
}
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 20000))
    listening "$port" || { echo "$port"; return; }
  done
}

# One simulated device, served by ser2net on every port below.
"$linux/vmtr-sim" --link "$work/device" --dump "$work/device.dump" >"$work/sim.log" 2>&1 &
sim=$!
for _ in $(seq 100); do [ -L "$work/device" ] && break; sleep 0.05; done
names=(rfc raw auth selfsigned rack8 expired telnet)
declare -A port accepter
for name in "${names[@]}"; do port[$name]=$(free_port); done
ssl() { echo "ssl(key=$certs/$1.key,cert=$certs/$1.pem${2:-})"; }
accepter[rfc]="telnet(rfc2217),$(ssl server)"
accepter[raw]="$(ssl server)"
accepter[auth]="telnet(rfc2217),$(ssl server ,clientauth)"
accepter[selfsigned]="telnet(rfc2217),$(ssl selfsigned)"
accepter[rack8]="telnet(rfc2217),$(ssl rack8)"
accepter[expired]="telnet(rfc2217),$(ssl expired)"
accepter[telnet]="telnet(rfc2217)"
{
  printf '%%YAML 1.1\n---\n'
  for name in "${names[@]}"; do
    printf 'connection: &%s\n    accepter: %s,tcp,127.0.0.1,%s\n    enable: on\n' "$name" "${accepter[$name]}" "${port[$name]}"
    [ "$name" = auth ] && printf '    options:\n        authdir: %s\n' "$certs/auth"
    printf '    connector: serialdev,%s,9600n81,local\n' "$work/device"
  done
} >"$work/ser2net.yaml"
ser2net -n -d -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >"$work/ser2net.log" 2>&1 &
ser2net=$!
# The CA trusted as a root for the vmtr-cli.exe checks, by its SHA-1
# thumbprint, which names its registry key.
thumbprint=$(openssl x509 -in "$certs/ca.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
untrust() { wine reg delete "HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$thumbprint" /f >/dev/null 2>&1; }
finish() {
  untrust
  kill "$sim" "$ser2net" 2>/dev/null
  wait "$sim" "$ser2net" 2>/dev/null
}
trap finish EXIT
for name in "${names[@]}"; do
  for _ in $(seq 100); do listening "${port[$name]}" && break; sleep 0.05; done
done
at() { echo "$1://127.0.0.1:${port[$2]}"; }
advice="give its CA with --tls-ca or pin it with --tls-fingerprint"

# ------------------------------------------- vmtr-cli.exe, the system's store
untrust
run "$exe" read "$(win "$work/untrusted.cfg")" --port "$(at rfc2217+tls rfc)"
check "vmtr-cli.exe: a CA the system does not trust" \
  "3 vmtr-cli: Error opening port $(at rfc2217+tls rfc): the server's certificate is not trusted (its issuer \"vmtr test CA\" is not a CA trusted here; $advice)" \
  "$status $out"
# The CA given for the run instead: its certificates are trusted for it alone.
run "$exe" read "$(win "$work/by-ca.img")" --port "$(at rfc2217+tls rfc)" --tls-ca "$(cert ca.pem)"
check "vmtr-cli.exe read --tls-ca" 0 "$status"
run "$probe" --add-root "$(cert ca.pem)"
check "the CA trusted as a root of the prefix" "0 done" "$status $out"
run "$exe" program "$(win "$root/examples/site.cfg")" --verify --port "$(at rfc2217+tls rfc)"
check "vmtr-cli.exe: program --verify over rfc2217+tls://" \
  "0 $(at rfc2217+tls rfc): programmed $(win "$root/examples/site.cfg") in s and verified it in s" \
  "$status $(echo "$out" | grep ": programmed" | sed 's/ in [0-9.]* s/ in s/g')"
run "$exe" read "$(win "$work/read.cfg")" --port "$(at socket+tls raw)"
check "vmtr-cli.exe: read over socket+tls://" 0 "$status"
cmp -s <(tr -d '\r' <"$work/read.cfg") <(tr -d '\r' <"$root/examples/site.cfg") && same=yes || same=no
check "vmtr-cli.exe: what was read over TLS is what was programmed" yes "$same"
untrust

# ------------------------------------------------- the opening's settings
# Opens ADDRESS with the probe and, when it opens, reads the device's first
# 8 bytes (programmed above from examples/site.cfg).
opens() {  # WHAT ADDRESS [SETTINGS...]
  local what=$1
  shift
  run "$probe" "$@" --send EE027000 --receive 8
  check "$what" "0 opened received $first8" "$status $(echo "$out" | sed 's/ in [0-9]* ms//' | tr '\n' ' ' | sed 's/ $//')"
}
refused() {  # WHAT CAUSE ADDRESS [SETTINGS...]
  local what=$1 cause=$2 address=$3
  shift 3
  run "$probe" "$address" "$@"
  check "$what" "1 failed: Error opening port $address: $cause" "$status $(echo "$out" | sed 's/ in [0-9]* ms//')"
}
kill -USR1 "$sim"  # the simulator's memory into device.dump
sleep 0.2
first8=$(head -c 8 "$work/device.dump" | od -An -tx1 | tr -d ' \n' | tr a-f A-F)
ca=(--tls-ca "$(cert ca.pem)")
opens "a CA file, rfc2217+tls://" "$(at rfc2217+tls rfc)" "${ca[@]}"
opens "a CA file, socket+tls://" "$(at socket+tls raw)" "${ca[@]}"
opens "a self-signed certificate pinned as openssl prints it" "$(at rfc2217+tls selfsigned)" \
  --tls-fingerprint "$(openssl x509 -in "$certs/selfsigned.pem" -noout -fingerprint -sha256)"
opens "a client certificate and its RSA key in PEM files" "$(at rfc2217+tls auth)" "${ca[@]}" \
  --tls-cert "$(cert client.pem)" --tls-key "$(cert client.key)"
opens "a client certificate in a PFX file" "$(at rfc2217+tls auth)" "${ca[@]}" --tls-cert "$(cert client.pfx)"
refused "self-signed" "the server's certificate is not trusted (self-signed; $advice)" \
  "$(at rfc2217+tls selfsigned)" "${ca[@]}"
refused "another name" "the server's certificate is for rack8, not localhost" \
  "rfc2217+tls://localhost:${port[rack8]}" "${ca[@]}"
refused "expired" "the server's certificate has expired (2020-11-30)" "$(at rfc2217+tls expired)" "${ca[@]}"
server_fingerprint=$(openssl x509 -in "$certs/server.pem" -noout -fingerprint -sha256 | sed 's/.*=//')
refused "pinned to another certificate" \
  "the server's certificate is not the one pinned (its SHA-256 fingerprint is $server_fingerprint)" \
  "$(at rfc2217+tls rfc)" --tls-fingerprint "$(openssl x509 -in "$certs/selfsigned.pem" -noout -fingerprint -sha256)"
refused "a TLS address to a plain RFC 2217 port" "this port speaks plain Telnet, not TLS" \
  "$(at rfc2217+tls telnet)" "${ca[@]}"
refused "a plain address to a TLS port" "the server speaks TLS here: use rfc2217+tls://" "$(at rfc2217 rfc)"
# Wine does not tell that the server asked for a client certificate (no
# SEC_I_INCOMPLETE_CREDENTIALS, no issuer list): the words say what is
# known.
refused "no client certificate where one is asked for" \
  "closed by the server after the TLS handshake, before a word (does it ask for a client certificate? give --tls-cert and --tls-key)" \
  "$(at rfc2217+tls auth)" "${ca[@]}"
refused "a client certificate the server does not allow" "the server ended the connection in the TLS handshake" \
  "$(at rfc2217+tls auth)" "${ca[@]}" --tls-cert "$(cert stranger.pem)" --tls-key "$(cert stranger.key)"
# What Wine cannot do: an EC client key, from PEM files or a PFX file.
refused "an EC client key in PEM files" \
  "the client key $(cert client-ec.key) is not an RSA key, the only kind taken from a PEM file here (give a PFX file)" \
  "$(at rfc2217+tls auth)" "${ca[@]}" --tls-cert "$(cert client-ec.pem)" --tls-key "$(cert client-ec.key)"
refused "an EC client key in a PFX file (Wine imports none)" \
  "the client certificate $(cert client-ec.pfx) cannot be imported (a PFX file without a password)" \
  "$(at rfc2217+tls auth)" "${ca[@]}" --tls-cert "$(cert client-ec.pfx)"

# ------------------------------------------ the opening's time, and Ctrl+C
# A server that takes the connection and says nothing: the handshake is
# waited for as long as the opening's time, and no longer.
silent=$(free_port)
socat "TCP-LISTEN:$silent,bind=127.0.0.1,reuseaddr,fork" EXEC:"sleep 30" 2>/dev/null &
socat=$!
for _ in $(seq 100); do listening "$silent" && break; sleep 0.05; done
run "$probe" "socket+tls://127.0.0.1:$silent" --timeout 700
took=$(echo "$out" | sed -E 's/^failed in ([0-9]+) ms.*/\1/')
check "a silent server: the handshake's time" "1 failed: Error opening port socket+tls://127.0.0.1:$silent: timed out waiting for the server's part of the TLS handshake (does it speak TLS on this port?)" \
  "$status $(echo "$out" | sed 's/ in [0-9]* ms//')"
check "a silent server: within the opening's 700 ms" yes "$([ "$took" -ge 690 ] && [ "$took" -lt 1500 ] && echo yes || echo "no: $took ms")"
# Ctrl+C (Wine turns SIGINT into the console's Ctrl+C) stops the opening at
# once, in the handshake or while connecting to a port whose queue is full
# (a host that does not answer), and says that it was interrupted.
hole=$(free_port)
python3 -c "
import socket, time
l = socket.socket(); l.bind(('127.0.0.1', $hole)); l.listen(0)
f = [socket.socket() for i in range(3)]
for s in f:
    s.setblocking(False)
    try: s.connect(('127.0.0.1', $hole))
    except BlockingIOError: pass
time.sleep(60)
" &
python=$!
for _ in $(seq 100); do listening "$hole" && break; sleep 0.05; done
for address in "socket+tls://127.0.0.1:$silent" "socket://127.0.0.1:$hole"; do
  wine "$probe" "$address" --timeout 10000 >"$work/interrupted.out" 2>&1 &
  opening=$!
  sleep 2
  kill -INT $opening
  wait $opening
  status=$?
  said=$(tr -d '\r' <"$work/interrupted.out")
  check "Ctrl+C while opening $address" "130 interrupted: Error opening port $address: interrupted" \
    "$status $(echo "$said" | sed 's/ in [0-9]* ms//')"
  took=$(echo "$said" | sed -E 's/^interrupted in ([0-9]+) ms.*/\1/')
  check "Ctrl+C while opening $address: at once" yes "$([ "$took" -lt 300 ] 2>/dev/null && echo yes || echo "no: $said")"
done
kill "$socat" "$python" 2>/dev/null

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
