#!/usr/bin/env bash
# vmtr-cli.exe under Wine, against the Linux simulator on COM1 and COM2 and
# beside the Linux vmtr-cli; then the programs' file properties and icons,
# the installer (its pages with the keyboard, what it registers for .cfg
# files whether or not another program opens them, what uninstalling
# leaves) and the .zip. Run inside scripts/with-display and scripts/wine-env
# (scripts/test-windows does):
#   bash tests/wine/cli_checks.sh LINUX_BUILD
# VMTR_INSTALLER_SCREENSHOT=FILE.png keeps a screenshot of the welcome page.
# Prints each failure and a last line "N passed, N failed"; exits 1 when
# any failed.
set -uo pipefail
source "$(dirname "$0")/x_windows.sh"
root=$(cd "$(dirname "$0")/../.." && pwd)
linux=$(cd "$1" && pwd)
[ -n "${VMTR_WINE_ENV:-}" ] || { echo "run inside scripts/wine-env" >&2; exit 2; }
exe=$root/build-windows/vmtr-cli.exe
work=$root/build-windows/checks
rm -rf "$work"
mkdir -p "$work"
com1=$VMTR_WINE_COM1 com2=$VMTR_WINE_COM2  # and VMTR_WINE_COM12

# shellcheck source=tests/wine/checks.bash
source "$(dirname "$0")/checks.bash"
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
check "a missing file" "4 vmtr-cli: $(win "$work/missing.cfg"): File not found" "$status $out"
run encode "$(win "$work/site.cfg")" "$(win "$work/no folder/x.img")"
check "a missing folder" "4 vmtr-cli: $(win "$work/no folder/x.img"): Invalid filename" "$status $out"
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
check "a closed folder: no new file" "4 vmtr-cli: $(win "$closed/new.cfg"): File access denied" "$status $out"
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

# A port's name from the drivers' list, with control characters in it:
# shown escaped, never as they are.
wine reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "$(printf '\\Device\\Evil\033[2J\a')" /d COM7 /f >/dev/null 2>&1
run ports
check "ports: a driver's name with control characters, escaped" "    driver \\Device\\Evil\\x1b[2J\\x07" \
  "$(echo "$out" | grep -A1 '^COM7' | tail -1)"
check "ports: no control character reaches the console" 0 "$(printf '%s' "$out" | tr -d '\n' | grep -c $'[\x01-\x1f]')"
wine reg delete 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "$(printf '\\Device\\Evil\033[2J\a')" /f >/dev/null 2>&1

# ----------------------------------------------- device names are no files
# Windows opens the device for COM2.img, in any folder: the configuration
# went down COM2. Each is refused at once, and no byte reaches a device.
start_sim "$com1"
start_sim "$com2"
refusals=(
  "COM2.img|encode|$(win "$work/site.cfg")|COM2.img"
  "$(win "$work")\\aux.img|encode|$(win "$work/site.cfg")|$(win "$work")\\aux.img"
  "COM2|decode|$(win "$work/site.linux.img")|COM2"
  "CON.cfg|decode|$(win "$work/site.linux.img")|CON.cfg"
  "COM2.img|read|COM2.img|--port|COM1"
  "NUL.cfg|read|NUL|--port|COM1"
  "COM1|show|COM1"
  "\\\\.\\COM2|show|\\\\.\\COM2"
  "COM1.img|program|COM1.img|--port|COM2"
  "lpt1.cfg|verify|lpt1.cfg|--port|COM2"
  "NUL|diff|NUL|$(win "$work/site.cfg")"
)
for refusal in "${refusals[@]}"; do
  IFS='|' read -r -a args <<<"$refusal"
  named=${args[0]}
  out=$(timeout 20 wine "$exe" "${args[@]:1}" 2>&1 | tr -d '\r')
  status=${PIPESTATUS[0]}
  check "a device name is no file: ${args[*]:1}" "4 vmtr-cli: $named is a device name on Windows, not a file" "$status $out"
done
stop_sims
check "a device name is no file: nothing reached COM1" 0 "$(grep -c ' <- ' "$com1.log")"
check "a device name is no file: nothing reached COM2" 0 "$(grep -c ' <- ' "$com2.log")"
# Only an image the configurator writes is programmed; --raw sends any.
head -c 512 /dev/zero | tr '\0' '\377' >"$work/blank.img"
run program "$(win "$work/blank.img")" --port COM9
check "program: a blank image is refused" "4 vmtr-cli: $(win "$work/blank.img") is not an image the configurator writes: at offset 16 it holds FF, where the configurator would write 83 for the settings it decodes to; vmtr-cli program --raw $(win "$work/blank.img") sends it as it stands" "$status $out"
run program --raw "$(win "$work/blank.img")" --port COM9
check "program --raw: the blank image goes to the line" \
  "3 vmtr-cli: Error opening port COM9: \\\\.\\COM9 does not exist" "$status $out"
# NUL alone takes an output and keeps nothing.
run encode "$(win "$work/site.cfg")" nul
check "NUL as an output discards" "0 wrote nul: the 512-byte image of $(win "$work/site.cfg")" "$status $out"

# ------------------------------------------------------------ the device
start_sim "$com1"
run program "$(win "$work/site.cfg")" --verify
check "program --verify: status" 0 "$status"
check "program --verify: result" "COM1: programmed $(win "$work/site.cfg") in s and verified it in s" \
  "$(echo "$out" | grep '^COM1: programmed' | sed 's/ in [0-9.]* s/ in s/g')"
run read "$(win "$folder/прочитано")" --port COM1
check "read: status" 0 "$status"
check_file "read into a Cyrillic name, as Linux decodes the device" "$work/site.linux.cfg" "$folder/прочитано.cfg"
run verify "$(win "$work/other.cfg")" --port 1 --trace
check "verify another file: status" 1 "$status"
check "verify another file: says so" "COM1: the device differs from $(win "$work/other.cfg"):" \
  "$(echo "$out" | grep '^COM1: the device')"
# Two readings (the difference confirmed) with every frame traced: the
# run's thread ends cleanly (a timer kept per thread once spoilt the heap
# at its end).
check "verify --trace: both readings traced" 128 "$(echo "$out" | grep -c '^COM1 .* -> EE 02 ')"
stop_sims
check_file "the device holds the image Linux encodes" "$work/site.linux.img" "$com1.dump"

# Two devices at once, each with its own port.
start_sim "$com1"
start_sim "$com2"
run program "$(win "$work/other.cfg")" --port COM1 --port 2 --no-verify
check "two ports: status" 0 "$status"
check "two ports: --no-verify says so" "COM1: sent 64 packets of $(win "$work/other.cfg") in s; not verified: the device does not acknowledge" \
  "$(echo "$out" | grep '^COM1: sent' | sed 's/ in [0-9.]* s/ in s/')"
check "two ports: summary" 1 "$(echo "$out" | grep -c '^all 2 devices were sent 64 packets in .*; not verified: the devices do not acknowledge$')"
stop_sims
check_file "two ports: COM1" "$work/other.linux.img" "$com1.dump"
check_file "two ports: COM2" "$work/other.linux.img" "$com2.dump"
# For programs and fleets: --json on stdout alone (no CR added), a backup
# before writing, nothing sent to a device that holds the file, read - byte
# for byte, and every run in the journal of %LOCALAPPDATA%.
journal() { find "$WINEPREFIX/drive_c/users" -path '*/AppData/Local/vmtr/journal.jsonl' 2>/dev/null | head -1; }
records() { local j; j=$(journal); if [ -n "$j" ]; then grep -c . "$j"; else echo 0; fi; }
# Every line of stdout one JSON object: what jq reads as such, a line each.
json_lines() { jq -c -e 'objects' 2>/dev/null | wc -l; }
before=$(records)
mkdir -p "$work/backups"
start_sim "$com1"
start_sim "$com2"
wine "$exe" --json program --if-different --backup "$(win "$work/backups")" "$(win "$work/site.cfg")" --port COM1 --port 2 \
  >"$work/fleet.json" 2>"$work/fleet.err"
check "--json: status" 0 "$?"
check "--json: no CR on stdout" 0 "$(tr -cd '\r' <"$work/fleet.json" | wc -c)"
check "--json: a line per device, then the summary" "3 device device summary" \
  "$(json_lines <"$work/fleet.json") $(jq -r .type <"$work/fleet.json" | tr '\n' ' ' | sed 's/ $//')"
check "--json: lines as many as objects" 3 "$(grep -c . <"$work/fleet.json")"
check "--json: jq reads it" "ok ok ok" "$(jq -r .result <"$work/fleet.json" | tr '\n' ' ' | sed 's/ $//')"
check "--json: the text went to stderr" 1 "$(tr -d '\r' <"$work/fleet.err" | grep -c '^all 2 devices programmed and verified in ')"
check "--json: the image's SHA-256" "$(sha256sum <"$work/site.linux.img" | cut -c1-64)" \
  "$(jq -r 'select(.type == "device") | .image_sha256' <"$work/fleet.json" | sort -u)"
backup=$(jq -r 'select(.port == "COM1") | .backup' <"$work/fleet.json")
check "--backup: COM1's name" 1 "$(echo "$backup" | grep -cE '^Z:.*\\backups\\COM1-[0-9]{8}T[0-9]{6}Z\.img$')"
check "--backup: what the blank device held" "$(head -c 512 /dev/zero | tr '\0' '\377' | sha256sum)" \
  "$(sha256sum <"$work/backups/$(basename "${backup//\\//}")")"
packets=$(programmed "$com1")
wine "$exe" --json program --if-different "$(win "$work/site.cfg")" --port COM1 >"$work/same.json" 2>/dev/null
check "--if-different: status" 0 "$?"
check "--if-different: unchanged" "unchanged COM1 already holds $(win "$work/site.cfg")" \
  "$(jq -r '.result + " " + .message' <"$work/same.json")"
check "--if-different: nothing sent" "$packets" "$(programmed "$com1")"
wine "$exe" read - --port COM1 >"$work/stdout.cfg" 2>/dev/null
check "read -: status" 0 "$?"
check_file "read -: the .cfg file as Linux decodes the device, byte for byte" "$work/site.linux.cfg" "$work/stdout.cfg"
stop_sims
wine "$exe" --json show "$(win "$work/missing.cfg")" >"$work/missing.json" 2>/dev/null
check "--json: a missing file" "4 failed 4" "$? $(jq -r '.result + " " + (.exit_status | tostring)' <"$work/missing.json")"
check "journal: a record per device run" $((before + 4)) "$(records)"
check "journal: in %LOCALAPPDATA%\\vmtr" 1 "$(journal | grep -c '/AppData/Local/vmtr/journal.jsonl$')"
check "journal: the backup recorded" "$backup" "$(tail -4 "$(journal)" | jq -r 'select(.port == "COM1" and .backup) | .backup')"
# 20 programs at once, each a record, whole.
before=$(records)
for _ in $(seq 20); do wine "$exe" verify "$(win "$work/site.cfg")" --port COM9 >/dev/null 2>&1 & done
wait
check "journal: 20 programs at once, 20 records" $((before + 20)) "$(records)"
check "journal: every record whole" "$((before + 20))" "$(jq -c . <"$(journal)" | grep -c .)"
vmtr_history=$(wine "$exe" history -n 1 2>&1 | tr -d '\r')
check "history: the last record" "1 $vmtr_history" \
  "$(echo "$vmtr_history" | grep -c ' vmtr-cli verify  COM9 (\\\\\.\\COM9)  failed  Error opening port COM9: ') $vmtr_history"

# COM10 and above: only \\.\COM12 reaches it.
start_sim "$VMTR_WINE_COM12"
run program "$(win "$work/site.cfg")" --port 12 --no-verify
check "COM12: status" "0" "$status"
stop_sims
check_file "COM12: the device holds the image" "$work/site.linux.img" "$VMTR_WINE_COM12.dump"
# A port by the device namespace's name that the port list shows.
start_sim "$VMTR_WINE_COM12"
run program "$(win "$work/other.cfg")" --port '\\.\COM12' --no-verify
check "\\.\COM12: status and name" "0 COM12: sent 64 packets" "$status $(echo "$out" | grep -o '^COM12: sent 64 packets')"
stop_sims
check_file "\\.\COM12: the device holds the image" "$work/other.linux.img" "$VMTR_WINE_COM12.dump"

# Failures: a port that is not there, a device that does not answer, a
# line that goes away.
run program "$(win "$work/site.cfg")" --port COM9
check "a missing port: status" 3 "$status"
check "a missing port: message" "vmtr-cli: Error opening port COM9: \\\\.\\COM9 does not exist" "$out"
start_sim "$com2" --silent
run read "$(win "$work/silent.cfg")" --port COM2
check "a silent device" "3 vmtr-cli: No answer from the device on COM2 at offset 0" \
  "$status $(echo "$out" | grep '^vmtr-cli')"
check "a silent device: no file" "no file" "$([ -e "$work/silent.cfg" ] && echo file || echo no file)"
# program reads the device back: nothing answering is no success.
run program "$(win "$work/site.cfg")" --port COM2
check "program verifies: a silent device" "3 vmtr-cli: No answer from the device on COM2 at offset 0" \
  "$status $(echo "$out" | grep '^vmtr-cli')"
check "program verifies: the packets went" 64 "$(programmed "$com2")"
stop_sims
# Runs vmtr-cli.exe ARGS on COM1's simulator and ends the simulator 2 s in:
# `status`, and `lost` (the lines it said), tell how it took that.
lose_line_during() {  # OUT ARGS...
  local out=$1 cli
  shift
  start_sim "$com1"
  wine "$exe" "$@" >"$out" 2>&1 &
  cli=$!
  sleep 2
  stop_sims
  wait $cli
  status=$?
  lost=$(tr -d '\r' <"$out" | grep '^vmtr-cli')
}
lose_line_during "$work/lost.out" read "$(win "$work/lost.cfg")"
check "a lost line: status" 3 "$status"
check "a lost line: said once" 1 "$(echo "$lost" | grep -c .)"
# Whichever notices first: the next request's write, or the receive thread's
# read; either names the device path, as on Linux.
said="vmtr-cli: COM1: reading stopped: lost.cfg was not saved (Error port COM1: \\\\.\\COM1: "
lost_said=$(echo "$lost" | sed -E 's/: [^ ]*lost\.cfg was/: lost.cfg was/; s/Error (reading|writing) port COM1/Error port COM1/')
check "a lost line: what, where, and that nothing was saved" "$said" "${lost_said:0:${#said}}"
check "a lost line: no file" no "$([ -e "$work/lost.cfg" ] && echo yes || echo no)"

# A line lost while programming: said once, with what the device was left
# with.
lose_line_during "$work/lost-program.out" program "$(win "$work/site.cfg")"
check "a line lost while programming: status" 3 "$status"
check "a line lost while programming: said once, with what it left" "1 yes" \
  "$(echo "$lost" | grep -c .) $(echo "$lost" | grep -qE '^vmtr-cli: COM1: programming stopped after [0-9]+ of 64 packets: the device now holds part of the new setup; program it again \(Error (reading|writing) port COM1: \\\\\.\\COM1: ' && echo yes)"

# Ctrl+C (Wine turns SIGINT into the console's Ctrl+C): the run stops, the
# port is released, the status is 3.
start_sim "$com1"
wine "$exe" program "$(win "$work/site.cfg")" >"$work/interrupted.out" 2>&1 &
cli=$!
sleep 2
kill -INT $cli
wait $cli
status=$?
check "Ctrl+C: status and message" "3 vmtr-cli: interrupted" "$status $(tr -d '\r' <"$work/interrupted.out" | tail -1)"
packets=$(programmed "$com1")
check "Ctrl+C: the run stopped halfway" "yes" "$([ "$packets" -gt 0 ] && [ "$packets" -lt 64 ] && echo yes || echo "no: $packets packets")"
check "Ctrl+C: what the device was left with" \
  "vmtr-cli: COM1: programming stopped after $packets of 64 packets: the device now holds part of the new setup; program it again (interrupted)" \
  "$(tr -d '\r' <"$work/interrupted.out" | grep 'programming stopped')"
run program "$(win "$work/other.cfg")" --no-verify
check "Ctrl+C: the port can be opened again" 0 "$status"
stop_sims

# ------------------------------------------- devices behind a serial server
# Debian's ser2net on 127.0.0.1, serving the simulators on COM1 (RFC 2217)
# and COM2 (raw TCP); scripts/wine-env preloads tests/wine/pty_modem.c into
# it too, for the modem lines RFC 2217 sets.
listening() {  # PORT: whether something listens on TCP PORT, as the kernel lists it
  awk -v p="$(printf ':%04X' "$1")" '$4 == "0A" && substr($2, length($2) - 4) == p { found = 1 } END { exit !found }' \
    /proc/net/tcp /proc/net/tcp6
}
free_port() {  # a TCP port nothing listens on
  local port
  while :; do
    port=$((20000 + RANDOM % 20000))
    listening "$port" || { echo "$port"; return; }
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
for _ in $(seq 100); do listening "$rfc_port" && listening "$raw_port" && break; sleep 0.05; done
rfc=rfc2217://127.0.0.1:$rfc_port raw=socket://127.0.0.1:$raw_port
run program "$(win "$work/site.cfg")" --verify --port "$rfc"
check "RFC 2217: program --verify" "0 $rfc: programmed $(win "$work/site.cfg") in s and verified it in s" \
  "$status $(echo "$out" | grep "^$rfc: programmed" | sed 's/ in [0-9.]* s/ in s/g')"
run program "$(win "$work/site.cfg")" --no-verify --port "$raw"
check "raw TCP: program" 0 "$status"
run read "$(win "$work/over-tcp")" --port "$raw"
check "raw TCP: read" 0 "$status"
run program "$(win "$work/site.cfg")" --port "socket://127.0.0.1:$(free_port)"
check "a refused connection" "3 vmtr-cli: Error opening port socket://127.0.0.1:N: connection refused" \
  "$status $(echo "$out" | sed -E 's/127\.0\.0\.1:[0-9]+/127.0.0.1:N/')"
# A name looked up where there is no network (a namespace with only the
# loopback): said at once, and nothing leaves the machine.
out=$(unshare --net wine "$exe" read "$(win "$work/nowhere.cfg")" --port rfc2217://vmtr-nowhere:2001 2>&1 | tr -d '\r')
check "a name lookup without a network" \
  "vmtr-cli: Error opening port rfc2217://vmtr-nowhere:2001: name lookup failed (no network?)" "$out"
# A second client is turned away with ser2net's "Port already in use",
# which vmtr-cli.exe must not take for the device's answers.
exec 3<>"/dev/tcp/127.0.0.1/$raw_port"
sleep 0.2
run read "$(win "$work/second.cfg")" --port "$raw"
check "raw TCP: a second client" \
  "3 vmtr-cli: Error opening port $raw: in use (the server said \"Port already in use\")" "$status $out"
exec 3<&-
# What COM1's device holds now (vmtr-sim dumps it on SIGUSR1), before the
# run that is stopped midway changes it.
kill -USR1 "${sims[0]}"
for _ in $(seq 100); do [ -s "$com1.dump" ] && break; sleep 0.05; done
cp "$com1.dump" "$work/rfc.dump"
check_file "RFC 2217: the device holds the image Linux encodes" "$work/site.linux.img" "$work/rfc.dump"
# ser2net ended mid-run: the run stops, said once, as a lost line.
before=$(programmed "$com1")
wine "$exe" program "$(win "$work/other.cfg")" --no-verify --port "$rfc" >"$work/dropped.out" 2>&1 &
cli=$!
for _ in $(seq 200); do [ "$(programmed "$com1")" -ge $((before + 3)) ] && break; sleep 0.05; done
kill "$ser2net"
wait "$ser2net" 2>/dev/null
wait "$cli"
status=$?
dropped=$(tr -d '\r' <"$work/dropped.out" | grep '^vmtr-cli')
check "RFC 2217: a dropped connection, said once" \
  "3 vmtr-cli: $rfc: programming stopped after N of 64 packets: the device now holds part of the new setup; program it again (Error reading port $rfc: closed by the server)" \
  "$status $(echo "$dropped" | sed -E 's/after [0-9]+ of/after N of/')"
stop_sims
check_file "raw TCP: read as Linux decodes the device" "$work/site.linux.cfg" "$work/over-tcp.cfg"
check_file "raw TCP: the device holds the image Linux encodes" "$work/site.linux.img" "$com2.dump"

# ---------------------------------------------------- the installer and zip
version=$(wine "$exe" --version | tr -d '\r')
version=${version#vmtr-cli }
setup=$root/build-windows/vmtr-config-$version-setup.exe
zip=$root/build-windows/vmtr-config-$version-windows-x64.zip
unzip -q -o "$zip" -d "$work/zip"
check_file "the zip holds vmtr-cli.exe" "$exe" "$work/zip/vmtr-config-$version/vmtr-cli.exe"

# What Windows shows in the file properties of the programs and the
# installer: the project's version, and VMTR_MAINTAINER's name as publisher.
maintainer=$(sed -n 's/^VMTR_MAINTAINER:STRING=//p' "$root/build-windows/CMakeCache.txt")
publisher=${maintainer% <*}
numbers=$(echo "$version.0.0.0" | cut -d. -f1-4)
while IFS='|' read -r file description original <&3; do
  check "$file: its file properties" \
    "file version: $numbers|product version: $numbers|language: 0419|FileDescription: $description|ProductName: Конфигуратор ВМТ-Р|ProductVersion: $version|FileVersion: $version|CompanyName: $publisher|LegalCopyright: © $publisher|OriginalFilename: $original" \
    "$(wine "$root/build-windows/tests/version_info.exe" "$(win "$root/build-windows/$file")" </dev/null 2>&1 | tr -d '\r' | paste -sd'|')"
done 3<<TABLE
vmtr-config.exe|Конфигуратор ВМТ-Р|vmtr-config.exe
vmtr-cli.exe|Конфигуратор ВМТ-Р: командная строка|vmtr-cli.exe
vmtr-config-$version-setup.exe|Установка: Конфигуратор ВМТ-Р|(none)
TABLE
# The images of an icon file, or of a program's icon: "SIZE MD5" a line.
icon_images() {  # FILE
  local dir=$work/icon
  rm -rf "$dir"
  mkdir -p "$dir"
  case $1 in
    *.ico) cp "$1" "$dir/icon.ico" ;;
    *) wrestool -x --type=group_icon "$1" >"$dir/icon.ico" ;;
  esac
  icotool -x -o "$dir" "$dir/icon.ico" 2>&1
  for image in "$dir"/*.png; do [ -e "$image" ] && echo "${image##*_} $(md5sum <"$image" | cut -c1-32)"; done | sort -V
}
icon=$(icon_images "$root/build-windows/packaging/windows/vmtr-config.ico")
check "the icon's sizes" "16x16x32 24x24x32 32x32x32 48x48x32 64x64x32 256x256x32" \
  "$(echo "$icon" | sed 's/\.png .*//' | paste -sd' ')"
check "vmtr-config.exe's icon" "$icon" "$(icon_images "$root/build-windows/vmtr-config.exe")"
check "the installer's icon" "$icon" "$(icon_images "$setup")"

users="$WINEPREFIX/drive_c/users/$(id -un)"
programs="$users/AppData/Local/Programs/vmtr-config"
programs_win="C:\\users\\$(id -un)\\AppData\\Local\\Programs\\vmtr-config"
menu="$users/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Конфигуратор ВМТ-Р"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\vmtr-config'
classes='HKCU\Software\Classes'
choice='HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\FileExts\.cfg\UserChoice'
within() { for _ in $(seq 300); do "$@" && return 0; sleep 0.1; done; return 1; }  # up to 30 s
# A registry value (without NAME the key's default) as `reg query` shows
# it (in the console's code page): "-" when the key or value is not there,
# "unset" for a key's default that was never set.
reg_value() {  # KEY [NAME]
  local out
  if [ $# -eq 1 ]; then out=$(wine reg query "$1" /ve 2>/dev/null </dev/null); else
    out=$(wine reg query "$1" /v "$2" 2>/dev/null </dev/null); fi || { echo -; return; }
  out=$(echo "$out" | tr -d '\r' | iconv -f CP866 -t UTF-8 | sed -n 's/^ .*REG_SZ *//p')
  [ "$out" = "(значение не задано)" ] && out='unset'
  echo "${out:-\"\"}"
}
# Who opens .cfg files for the user, and whether "Open with" offers the window.
cfg_state() {
  local command="\"$programs_win\\vmtr-config.exe\" \"%1\"" open
  open="$(reg_value "$classes\\Applications\\vmtr-config.exe\\shell\\open\\command") $(reg_value "$classes\\VMTR.Configuration\\shell\\open\\command")"
  [ "$open" = "$command $command" ] && open=window
  [ "$open" = "- -" ] && open=-
  echo "default=$(reg_value "$classes\\.cfg") ours=$(reg_value "$classes\\.cfg\\OpenWithProgids" VMTR.Configuration)" \
    "other=$(reg_value "$classes\\.cfg\\OpenWithProgids" Other.cfg) choice=$(reg_value "$choice" ProgId)" \
    "machine=$(reg_value 'HKLM\Software\Classes\.cfg') open=$open"
}
# .cfg as another program left it for the user (WHERE: none, in the user's
# file types, as the user's choice in Explorer, machine-wide).
claim_cfg() {  # WHERE
  for claim in "$classes\\.cfg" "$choice" 'HKLM\Software\Classes\.cfg'; do wine reg delete "$claim" /f >/dev/null 2>&1; done
  case $1 in
    user) wine reg add "$classes\\.cfg" /ve /d Other.cfg /f >/dev/null
          wine reg add "$classes\\.cfg\\OpenWithProgids" /v Other.cfg /d '' /f >/dev/null ;;
    choice) wine reg add "$choice" /v ProgId /d Other.cfg /f >/dev/null ;;
    machine) wine reg add 'HKLM\Software\Classes\.cfg' /ve /d Other.cfg /f >/dev/null ;;
  esac
}
uninstall() {
  wine "$programs/uninstall.exe" /S
  # The uninstaller copies itself away (~nsu*.tmp\Un.exe) and removes the files and
  # the registry entries after it returns: until that copy has ended.
  for _ in $(seq 600); do
    [ -e "$programs" ] || [ -e "$menu" ] || pgrep -x Un.exe >/dev/null || break
    sleep 0.1
  done
}

window_name="Конфигуратор ВМТ-Р версия $version"
# "yes" once the configurator's window is up; it is then closed (Alt+F4).
window_comes_and_goes() {
  local window
  window=$(find_window "$window_name")
  if [ -z "$window" ]; then
    # What is on the screen instead, for the log.
    local shown
    shown=$(xdotool search --onlyvisible --name . 2>/dev/null | while read -r w; do xdotool getwindowname "$w"; done | paste -sd'|')
    echo "no: windows on the screen: ${shown:-none}"
    return
  fi
  # Alt+F4 as the keyboard gives it, to the window made active; again should
  # a busy window not have taken it.
  for _ in $(seq 12); do
    xdotool windowactivate --sync "$window" >/dev/null 2>&1
    xdotool key alt+F4
    gone_window 5 && { echo yes; return; }
  done
  echo "no: it did not close"
}
# Until no configurator window is left (up to SECONDS, default 60).
gone_window() { no_window "$window_name" "${1:-60}"; }

# Installed with the keyboard, as a person would: the welcome page, the
# folder, the choice for .cfg files, the finish page that starts the
# configurator. Nothing is installed before the third page is left, nothing
# started before the finish page is. An installation an earlier run of these
# checks left in the prefix (one stopped halfway) goes first.
if [ -e "$programs/uninstall.exe" ]; then uninstall; fi
rm -rf "$programs" "$menu"
wine reg delete "$key" /f >/dev/null 2>&1 || true
claim_cfg none
start_sim "$com1"
wine "$setup" </dev/null >/dev/null 2>&1 &
installer=$!
wizard=$(find_window "^Установка Конфигуратор ВМТ-Р $version\$")
check "the installer's window" yes "$([ -n "$wizard" ] && echo yes || echo no)"
# What the wizard shows now, as a fingerprint of its pixels.
picture() { xwd -silent -id "$wizard" 2>/dev/null | md5sum; }
# Until the wizard's picture stays the same for a moment (a page drawn).
settled() {
  local was now
  was=$(picture)
  for _ in $(seq 60); do
    sleep 0.5
    now=$(picture)
    [ "$now" = "$was" ] && return
    was=$now
  done
}
# Enter on the page shown, once that page has settled; then until the next
# page is there. A busy machine takes as long as it takes, and a key never
# lands on a page that is not yet shown.
next() {
  settled
  local before
  before=$(picture)
  xdotool windowactivate --sync "$wizard" >/dev/null 2>&1
  xdotool key Return
  for _ in $(seq 120); do [ "$(picture)" != "$before" ] && break; sleep 0.25; done
}
[ -n "${VMTR_INSTALLER_SCREENSHOT:-}" ] && import -window root "$VMTR_INSTALLER_SCREENSHOT"
next  # the welcome page
next  # the folder
check "installing by pages: nothing before the .cfg page" "nothing" "$([ -e "$programs" ] && echo installed || echo nothing)"
next  # the choice for .cfg, checked: no other program opens them
within test -e "$programs/uninstall.exe"
check "installing by pages: installed after it" "installed" "$([ -e "$programs/uninstall.exe" ] && echo installed || echo nothing)"
sleep 2
check "installing by pages: no window before the finish page is left" "" "$(xdotool search --name "$window_name" 2>/dev/null)"
next  # the finish page, "Запустить конфигуратор" checked
check "the finish page starts the configurator" yes "$(window_comes_and_goes)"
wait $installer

check "installed: the programs" "uninstall.exe vmtr-cli.exe vmtr-config.exe" "$(ls "$programs" 2>&1 | tr '\n' ' ' | sed 's/ $//')"
check_file "installed: vmtr-cli.exe" "$exe" "$programs/vmtr-cli.exe"
check_file "installed: vmtr-config.exe" "$root/build-windows/vmtr-config.exe" "$programs/vmtr-config.exe"
check "installed: the uninstaller's icon" "$icon" "$(icon_images "$programs/uninstall.exe")"
check "installed: the Start-menu entries" "vmtr-cli (командная строка).lnk|Конфигуратор ВМТ-Р.lnk" "$(ls "$menu" 2>&1 | paste -sd'|')"
check "installed: it runs" "vmtr-cli $version" "$(wine "$programs/vmtr-cli.exe" --version | tr -d '\r')"
entry=$(wine reg query "$key" 2>/dev/null | iconv -f CP866 -t UTF-8 | tr -d '\r')  # the console's code page
check "installed: listed for uninstalling, with icon and publisher" \
  "DisplayIcon REG_SZ $programs_win\\vmtr-config.exe,0|DisplayName REG_SZ Конфигуратор ВМТ-Р|DisplayVersion REG_SZ $version|Publisher REG_SZ $publisher|UninstallString REG_SZ \"$programs_win\\uninstall.exe\"" \
  "$(echo "$entry" | grep -E '^ *(DisplayName|DisplayVersion|Publisher|DisplayIcon|UninstallString) ' | sed 's/^ *//; s/  */ /g' | sort | paste -sd'|')"
check "installed: .cfg opens in the window, by default" "default=VMTR.Configuration ours=\"\" other=- choice=- machine=- open=window" "$(cfg_state)"
# The Start-menu entry starts the window: it comes up, and goes at Alt+F4.
wine start /unix "$menu/Конфигуратор ВМТ-Р.lnk"
check "installed: the Start-menu entry starts the window" yes "$(window_comes_and_goes)"
stop_sims
uninstall
check "uninstalled: the programs" "gone" "$([ -e "$programs" ] && echo there || echo gone)"
check "uninstalled: the Start-menu entry" "gone" "$([ -e "$menu" ] && echo there || echo gone)"
wine reg query "$key" >/dev/null 2>&1
check "uninstalled: the uninstall entry" 1 "$?"
check "uninstalled: nothing left of .cfg" "default=- ours=- other=- choice=- machine=- open=-" "$(cfg_state)"

# Another program opens .cfg files: installing silently (the page's choice
# as it starts) leaves that default and only adds the window to "Open
# with"; uninstalling takes only that away.
while IFS='|' read -r where installed uninstalled <&3; do
  claim_cfg "$where"
  wine "$setup" /S
  check ".cfg claimed $where: installed" "$installed" "$(cfg_state)"
  uninstall
  check ".cfg claimed $where: uninstalled" "$uninstalled" "$(cfg_state)"
done 3<<'TABLE'
user|default=Other.cfg ours="" other="" choice=- machine=- open=window|default=Other.cfg ours=- other="" choice=- machine=- open=-
choice|default=unset ours="" other=- choice=Other.cfg machine=- open=window|default=- ours=- other=- choice=Other.cfg machine=- open=-
machine|default=unset ours="" other=- choice=- machine=Other.cfg open=window|default=- ours=- other=- choice=- machine=Other.cfg open=-
TABLE
claim_cfg none

echo "Windows checks under Wine: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
