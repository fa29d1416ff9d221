#!/usr/bin/env bash
# vmtr-cli.exe under Wine, against the Linux simulator on COM1 and COM2 and
# beside the Linux vmtr-cli; then the installer and the .zip. Run inside
# scripts/wine-env (scripts/test-windows does):
#   bash tests/wine/cli_checks.sh LINUX_BUILD
# Prints each failure and a last line "N passed, N failed"; exits 1 when
# any failed.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
linux=$(cd "$1" && pwd)
[ -n "${VMTR_WINE_ENV:-}" ] || { echo "run inside scripts/wine-env" >&2; exit 2; }
exe=$root/build-windows/vmtr-cli.exe
work=$root/build-windows/checks
rm -rf "$work"
mkdir -p "$work"
com1=$VMTR_WINE_COM1 com2=$VMTR_WINE_COM2  # and VMTR_WINE_COM12

passed=0 failed=0
check() {  # WHAT EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAILED: %s\n  expected: %q\n  actual:   %q\n' "$1" "$2" "$3"
  fi
}
check_file() {  # WHAT EXPECTED_FILE ACTUAL_FILE
  if cmp -s "$2" "$3"; then passed=$((passed + 1)); else
    failed=$((failed + 1))
    echo "FAILED: $1: $3 is not $2 byte for byte"
  fi
}
# A Linux path as Windows names it (Wine's drive Z: is /).
win() { local path=$1; printf 'Z:%s' "${path//\//\\}"; }
# Runs vmtr-cli.exe; its stdout and stderr (CR LF as LF) in $out, status in $status.
# vmtr-cli.exe says something whenever it fails; status 1 with nothing said is
# Wine failing to start it (seen once in CI; not reproduced here):
# said on the log and run once more. A program that never started has not
# touched a device, so the second run is the first the checks see.
run() {
  out=$(wine "$exe" "$@" 2>&1 | tr -d '\r')
  status=${PIPESTATUS[0]}
  if [ "$status" = 1 ] && [ -z "$out" ]; then
    echo "note: Wine ended vmtr-cli.exe $* with status 1 and no output; running it again"
    out=$(wine "$exe" "$@" 2>&1 | tr -d '\r')
    status=${PIPESTATUS[0]}
  fi
}
cp1251() { iconv -f UTF-8 -t CP1251; }

sims=()
# A simulator behind the link LINK (COM1's or COM2's), memory dumped to
# LINK.dump when it ends.
start_sim() {  # LINK [OPTIONS]
  local link=$1
  shift
  rm -f "$link" "$link.dump"
  "$linux/vmtr-sim" --link "$link" --dump "$link.dump" --trace "$@" >"$link.log" 2>&1 &
  sims+=($!)
  for _ in $(seq 100); do [ -L "$link" ] && return; sleep 0.05; done
  echo "vmtr-sim did not make $link" >&2
}
stop_sims() {
  [ ${#sims[@]} -eq 0 ] && return
  kill "${sims[@]}" 2>/dev/null
  wait "${sims[@]}" 2>/dev/null
  sims=()
}
trap stop_sims EXIT
programmed() { grep -c '  program' "$1.log"; }  # packets a simulator stored

# ---------------------------------------------------------------- inputs
# A whole configuration file, as the configurator saves one (the commands
# take no other): KITS is the kit of channel k % 4, EXTRA the extra lines.
configuration() {  # CODE SIGNAL QUARTZ ATTEN LOOP KITS EXTRA...
  local code=$1 signal=$2 quartz=$3 atten=$4 loop=$5 kits=$6
  shift 6
  printf '/Версия < >\n1.0\n\n/Кодировка < HDB3 | AMI | >\n%s\n\n' "$code"
  printf '/Сигнализация < Прямая | Инверсная | >\n%s\n\n/Кварц < 16.384 | 12.288 | >\n%s\n\n' "$signal" "$quartz"
  printf '/Чувствительность < -10 дБ | -43 дБ | >\n%s\n\n/Заворот < Нет | Да | >\n%s\n\n' "$atten" "$loop"
  printf '/Комплекты < Нет | ИК | ВК | ДКИ | >\n'
  for k in $(seq 0 31); do
    if [ "$kits" = mixed ]; then case $((k % 4)) in 0) echo Нет ;; 1) echo ИК ;; 2) echo ВК ;; 3) echo ДКИ ;; esac
    else echo Нет; fi
  done
  printf '\n/Дополнительно < >\n'
  for line in "$@"; do printf '%s\n' "$line"; done
  printf '\n'
}
configuration AMI Прямая 12.288 '-10 дБ' Да mixed '01 02 03' 'FF EE' | cp1251 >"$work/site.cfg"
configuration HDB3 Инверсная 16.384 '-43 дБ' Нет none | cp1251 >"$work/other.cfg"
for name in site other; do
  "$linux/vmtr-cli" encode "$work/$name.cfg" "$work/$name.linux.img" >/dev/null
  "$linux/vmtr-cli" decode "$work/$name.linux.img" "$work/$name.linux.cfg" >/dev/null
done

# ------------------------------------------- files: byte for byte as on Linux
folder="$work/Папка ВМТ-Р"
mkdir -p "$folder"
cp "$work/site.cfg" "$folder/узел №1.cfg"
run encode "$(win "$folder/узел №1.cfg")" "$(win "$folder/образ.img")"
check "encode: status" 0 "$status"
check "encode: what it says" "wrote $(win "$folder/образ.img"): the 512-byte image of $(win "$folder/узел №1.cfg")" "$out"
check_file "encode into a Cyrillic name" "$work/site.linux.img" "$folder/образ.img"
run decode "$(win "$folder/образ.img")" "$(win "$folder/назад")"
check "decode: status" 0 "$status"
check_file "decode adds .cfg, as on Linux" "$work/site.linux.cfg" "$folder/назад.cfg"
run encode "$(win "$work/other.cfg")" "$(win "$work/other.img")"
check_file "encode: another file" "$work/other.linux.img" "$work/other.img"
run show "$(win "$work/site.cfg")"
check "show prints UTF-8 as Linux does" "$("$linux/vmtr-cli" show "$work/site.cfg" | sed "s|$work/||g")" "$out"
run diff "$(win "$work/site.cfg")" "$(win "$work/other.img")"
check "diff: status" 1 "$status"
check "diff: names the settings" "  Кодировка: AMI in $(win "$work/site.cfg"), HDB3 in $(win "$work/other.img")" \
  "$(echo "$out" | grep Кодировка)"
run show "$(win "$work/missing.cfg")"
check "a missing file" "1 vmtr-cli: $(win "$work/missing.cfg"): File not found" "$status $out"
run encode "$(win "$work/site.cfg")" "$(win "$work/no folder/x.img")"
check "a missing folder" "1 vmtr-cli: $(win "$work/no folder/x.img"): Invalid filename" "$status $out"
# A file that may be written in a folder that takes no new file (here a
# read-only mount with a writable file mounted into it) is written in place;
# a new file there is refused.
closed=$work/closed
mkdir -p "$closed"
echo old >"$closed/mine.cfg"
echo old >"$work/mine-writable.cfg"
mount --bind "$closed" "$closed" && mount -o remount,bind,ro "$closed" &&
  mount --bind "$work/mine-writable.cfg" "$closed/mine.cfg"
run decode "$(win "$work/site.linux.img")" "$(win "$closed/mine.cfg")"
check "a closed folder: written in place" 0 "$status"
check_file "a closed folder: the file's content" "$work/site.linux.cfg" "$work/mine-writable.cfg"
run decode "$(win "$work/site.linux.img")" "$(win "$closed/new.cfg")"
check "a closed folder: no new file" "1 vmtr-cli: $(win "$closed/new.cfg"): File access denied" "$status $out"
umount "$closed/mine.cfg" "$closed"
# The console: Russian through a terminal, whose console code page is
# given back afterwards.
console=$(script -qec "wine '$exe' show '$(win "$work/site.cfg")'" /dev/null | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g')
check "show on a console" "1" "$(echo "$console" | grep -c 'Кодировка: AMI')"

# ------------------------------------------------------- usage on Windows
run program x.cfg --port /dev/ttyS0
check "a device path is no port on Windows" \
  "2 vmtr-cli: not a port: /dev/ttyS0 (give a COM number, COMn, rfc2217://HOST:PORT or socket://HOST:PORT)
Try 'vmtr-cli --help'." "$status $out"
run ports --set COM1 x
check "ports --set" "2 vmtr-cli: option --set is for Linux: on Windows the COM names are Windows' own (Device Manager)
Try 'vmtr-cli --help'." "$status $out"
run ports
check "ports lists COM1, COM2 and COM12" "0 COM1
    driver \\Device\\Serial0
COM2
    driver \\Device\\Serial1
COM12
    driver \\Device\\Serial11
The configurator's port choice:  COM1  COM2  COM12
3 COM ports found" "$status $out"

# ------------------------------------------------------------ the device
start_sim "$com1"
run program "$(win "$work/site.cfg")" --verify
check "program --verify: status" 0 "$status"
check "program --verify: result" "COM1: programmed and verified $(win "$work/site.cfg") in" \
  "$(echo "$out" | grep '^COM1: programmed' | sed 's/ in .*/ in/')"
run read "$(win "$folder/прочитано")" --port COM1
check "read: status" 0 "$status"
check_file "read into a Cyrillic name, as Linux decodes the device" "$work/site.linux.cfg" "$folder/прочитано.cfg"
run verify "$(win "$work/other.cfg")" --port 1
check "verify another file: status" 1 "$status"
check "verify another file: says so" "COM1: the device differs from $(win "$work/other.cfg"):" \
  "$(echo "$out" | grep '^COM1: the device')"
stop_sims
check_file "the device holds the image Linux encodes" "$work/site.linux.img" "$com1.dump"

# Two devices at once, each with its own port.
start_sim "$com1"
start_sim "$com2"
run program "$(win "$work/other.cfg")" --port COM1 --port 2
check "two ports: status" 0 "$status"
check "two ports: summary" 1 "$(echo "$out" | grep -c '^all 2 devices programmed in')"
stop_sims
check_file "two ports: COM1" "$work/other.linux.img" "$com1.dump"
check_file "two ports: COM2" "$work/other.linux.img" "$com2.dump"
# COM10 and above: only \\.\COM12 reaches it.
start_sim "$VMTR_WINE_COM12"
run program "$(win "$work/site.cfg")" --port 12
check "COM12: status" "0" "$status"
stop_sims
check_file "COM12: the device holds the image" "$work/site.linux.img" "$VMTR_WINE_COM12.dump"

# Failures: a port that is not there, a device that does not answer, a
# line that goes away.
run program "$(win "$work/site.cfg")" --port COM9
check "a missing port: status" 1 "$status"
check "a missing port: message" "vmtr-cli: Error opening port COM9: There is no COM9 on this computer now." \
  "$(echo "$out" | sed 's/COM9: .* There/COM9: There/')"
start_sim "$com2" --silent
run read "$(win "$work/silent.cfg")" --port COM2
check "a silent device" "1 vmtr-cli: No answer from the device on COM2 at offset 0" \
  "$status $(echo "$out" | grep '^vmtr-cli')"
check "a silent device: no file" "no file" "$([ -e "$work/silent.cfg" ] && echo file || echo no file)"
stop_sims
start_sim "$com1"
wine "$exe" read "$(win "$work/lost.cfg")" >"$work/lost.out" 2>&1 &
reader=$!
sleep 2
stop_sims
wait $reader
status=$?
lost=$(tr -d '\r' <"$work/lost.out" | grep '^vmtr-cli')
check "a lost line: status" 1 "$status"
check "a lost line: said once" 1 "$(echo "$lost" | grep -c .)"
# Whichever notices first: the next request's write, or the receive thread
# (in its wait for bytes, or in its read).
check "a lost line: what" "vmtr-cli: Error port COM1: " \
  "$(echo "$lost" | sed -E 's/Error (reading|writing) port COM1/Error port COM1/; s/Error waiting port COM1 event/Error port COM1/' | cut -c1-27)"

# Ctrl+C (Wine turns SIGINT into the console's Ctrl+C): the run stops, the
# port is released, the status is 1.
start_sim "$com1"
wine "$exe" program "$(win "$work/site.cfg")" >"$work/interrupted.out" 2>&1 &
cli=$!
sleep 2
kill -INT $cli
wait $cli
status=$?
check "Ctrl+C: status and message" "1 vmtr-cli: interrupted" "$status $(tr -d '\r' <"$work/interrupted.out" | tail -1)"
packets=$(programmed "$com1")
check "Ctrl+C: the run stopped halfway" "yes" "$([ "$packets" -gt 0 ] && [ "$packets" -lt 64 ] && echo yes || echo "no: $packets packets")"
run program "$(win "$work/other.cfg")"
check "Ctrl+C: the port can be opened again" 0 "$status"
stop_sims

# ------------------------------------------- devices behind a serial server
# Debian's ser2net on 127.0.0.1, serving the simulators on COM1 (RFC 2217)
# and COM2 (raw TCP); scripts/wine-env preloads tests/wine/pty_modem.c into
# it too, for the modem lines RFC 2217 sets.
free_port() {  # a TCP port nothing listens on
  local port
  while :; do
    port=$((20000 + RANDOM % 20000))
    awk -v p="$(printf ':%04X' "$port")" '$4 == "0A" && substr($2, length($2) - 4) == p { found = 1 } END { exit !found }' \
      /proc/net/tcp /proc/net/tcp6 || { echo "$port"; return; }
  done
}
rfc_port=$(free_port) raw_port=$(free_port)
start_sim "$com1"
start_sim "$com2"
cat >"$work/ser2net.yaml" <<YAML
%YAML 1.1
---
connection: &rfc
    accepter: telnet(rfc2217),tcp,127.0.0.1,$rfc_port
    enable: on
    connector: serialdev,$com1,9600n81,local
connection: &raw
    accepter: tcp,127.0.0.1,$raw_port
    enable: on
    connector: serialdev,$com2,9600n81,local
YAML
ser2net -n -d -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >"$work/ser2net.log" 2>&1 &
ser2net=$!
for _ in $(seq 100); do
  awk -v p="$(printf ':%04X' "$raw_port")" '$4 == "0A" && substr($2, length($2) - 4) == p { found = 1 } END { exit !found }' \
    /proc/net/tcp && break
  sleep 0.05
done
rfc=rfc2217://127.0.0.1:$rfc_port raw=socket://127.0.0.1:$raw_port
run program "$(win "$work/site.cfg")" --verify --port "$rfc"
check "RFC 2217: program --verify" "0 $rfc: programmed and verified $(win "$work/site.cfg") in" \
  "$status $(echo "$out" | grep "^$rfc: programmed" | sed 's/ in .*/ in/')"
run program "$(win "$work/site.cfg")" --port "$raw"
check "raw TCP: program" 0 "$status"
run read "$(win "$work/over-tcp")" --port "$raw"
check "raw TCP: read" 0 "$status"
run program "$(win "$work/site.cfg")" --port "socket://127.0.0.1:$(free_port)"
check "a refused connection" "1 vmtr-cli: Error opening port socket://127.0.0.1:N: connection refused" \
  "$status $(echo "$out" | sed -E 's/127\.0\.0\.1:[0-9]+/127.0.0.1:N/')"
# A name looked up where there is no network (a namespace with only the
# loopback): said at once, and nothing leaves the machine.
out=$(unshare --net wine "$exe" read "$(win "$work/nowhere.cfg")" --port rfc2217://vmtr-nowhere:2001 2>&1 | tr -d '\r')
check "a name lookup without a network" \
  "vmtr-cli: Error opening port rfc2217://vmtr-nowhere:2001: name lookup failed (no network?)" "$out"
kill "$ser2net"
wait "$ser2net" 2>/dev/null
stop_sims
check_file "RFC 2217: the device holds the image Linux encodes" "$work/site.linux.img" "$com1.dump"
check_file "raw TCP: read as Linux decodes the device" "$work/site.linux.cfg" "$work/over-tcp.cfg"
check_file "raw TCP: the device holds the image Linux encodes" "$work/site.linux.img" "$com2.dump"

# ---------------------------------------------------- the installer and zip
version=$(wine "$exe" --version | tr -d '\r')
version=${version#vmtr-cli }
setup=$root/build-windows/vmtr-config-$version-setup.exe
zip=$root/build-windows/vmtr-config-$version-windows-x64.zip
unzip -q -o "$zip" -d "$work/zip"
check_file "the zip holds vmtr-cli.exe" "$exe" "$work/zip/vmtr-config-$version/vmtr-cli.exe"
users="$WINEPREFIX/drive_c/users/$(id -un)"
programs="$users/AppData/Local/Programs/vmtr-config"
menu="$users/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Конфигуратор ВМТ-Р"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\vmtr-config'
wine "$setup" /S
check "installed: the programs" "uninstall.exe vmtr-cli.exe vmtr-config.exe" "$(ls "$programs" 2>&1 | tr '\n' ' ' | sed 's/ $//')"
check_file "installed: vmtr-cli.exe" "$exe" "$programs/vmtr-cli.exe"
check_file "installed: vmtr-config.exe" "$root/build-windows/vmtr-config.exe" "$programs/vmtr-config.exe"
check "installed: the Start-menu entries" "vmtr-cli (командная строка).lnk|Конфигуратор ВМТ-Р.lnk" "$(ls "$menu" 2>&1 | paste -sd'|')"
check "installed: it runs" "vmtr-cli $version" "$(wine "$programs/vmtr-cli.exe" --version | tr -d '\r')"
entry=$(wine reg query "$key" 2>/dev/null | iconv -f CP866 -t UTF-8 | tr -d '\r')  # the console's code page
check "installed: listed for uninstalling" \
  "DisplayName REG_SZ Конфигуратор ВМТ-Р|UninstallString REG_SZ \"C:\\users\\$(id -un)\\AppData\\Local\\Programs\\vmtr-config\\uninstall.exe\"" \
  "$(echo "$entry" | grep -E 'DisplayName|  UninstallString' | sed 's/^ *//; s/  */ /g' | paste -sd'|')"
# The Start-menu entry starts the window: it comes up, and goes at Alt+F4.
start_sim "$com1"
wine start /unix "$menu/Конфигуратор ВМТ-Р.lnk"
window=$(timeout 60 xdotool search --sync --name 'Конфигуратор ВМТ-Р версия 2.0' | head -1)
check "installed: the Start-menu entry starts the window" "yes" "$([ -n "$window" ] && echo yes || echo no)"
[ -n "$window" ] && xdotool key --window "$window" alt+F4
for _ in $(seq 100); do xdotool search --name 'Конфигуратор ВМТ-Р версия 2.0' >/dev/null 2>&1 || break; sleep 0.1; done
stop_sims
wine "$programs/uninstall.exe" /S
# The uninstaller copies itself away and removes the files after it returns.
for _ in $(seq 100); do [ -e "$programs" ] || [ -e "$menu" ] || break; sleep 0.1; done
check "uninstalled: the programs" "gone" "$([ -e "$programs" ] && echo there || echo gone)"
check "uninstalled: the Start-menu entry" "gone" "$([ -e "$menu" ] && echo there || echo gone)"
wine reg query "$key" >/dev/null 2>&1
check "uninstalled: the uninstall entry" 1 "$?"

echo "Windows checks under Wine: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
