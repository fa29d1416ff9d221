#!/usr/bin/env bash
# vmtr-cli on real kernel drivers: a QEMU guest (TCG, no KVM) running
# Debian's 6.1 kernel, with an emulated 16550 UART (8250 driver, the guest's
# /dev/ttyS1) and an emulated FTDI USB adapter (ftdi_sio, /dev/ttyUSB0), each
# wired through a host pseudo-terminal to a vmtr-sim. The guest's /init
# (tests/drivers/guest-init.sh) runs vmtr-cli and reports on its console;
# this script pulls the adapter out and plugs it in again over QMP, and
# judges what the guest reports and what the simulators hold.
# scripts/test-drivers runs it:
#   bash tests/drivers/checks.sh BUILD_DIR KERNEL_DIR
# BUILD_DIR holds the built vmtr-cli and vmtr-sim; KERNEL_DIR the kernel
# (vmlinuz) and its usb/ modules. Prints each failure and a last line
# "N passed, N failed", and the guest's console when any failed (exit 1).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
kernel=$(cd "$2" && pwd)
work=$build/drivers
rm -rf "$work"
mkdir -p "$work"
began=$SECONDS

passed=0 failed=0
check() {  # WHAT EXPECTED ACTUAL
  [ "$2" == "$3" ] && { passed=$((passed + 1)); return; }
  failed=$((failed + 1))
  printf 'FAILED: %s\n  expected: %q\n  actual:   %q\n' "$1" "$2" "$3"
}
check_match() {  # WHAT REGEX TEXT
  echo "$3" | grep -qE "$2" && { passed=$((passed + 1)); return; }
  failed=$((failed + 1))
  printf 'FAILED: %s\n  expected a line matching: %s\n  actual: %s\n' "$1" "$2" "$3"
}
same_file() { cmp -s "$1" "$2" && echo same || echo "differ"; }  # FILE FILE

# ------------------------------------------------------------------ inputs
# A whole configuration: the line code, signalling, crystal, sensitivity,
# loopback, the kits of channels 0-3 repeated over all 32, extra records.
configuration() {  # CODE SIGNAL QUARTZ ATTEN LOOP "KIT KIT KIT KIT" EXTRA...
  printf '/Версия\n1.0\n\n/Кодировка\n%s\n\n/Сигнализация\n%s\n\n/Кварц\n%s\n\n' "$1" "$2" "$3"
  printf '/Чувствительность\n%s\n\n/Заворот\n%s\n\n/Комплекты\n' "$4" "$5"
  local kits=($6)
  for k in $(seq 0 31); do echo "${kits[k % 4]}"; done
  shift 6
  printf '\n/Дополнительно\n'
  printf '%s\n' "$@"
  printf '\n'
}
# The bytes a tty that is not wholly raw would change or act on: LF, CR,
# XON, XOFF, ^C, ^\, DEL, NUL.
configuration AMI Прямая 12.288 '-10 дБ' Да 'Нет ИК ВК ДКИ' '0A 0D 11 13 03 1C 7F 00' 'FF EE' >"$work/site.cfg"
# other.cfg's extra records fill the image to near its end, so that a
# part of it is told from the whole.
records=()
for k in $(seq 10 49); do records+=("$k 7E 7E 7E 7E 7E 7E $k"); done
configuration HDB3 Инверсная 16.384 '-43 дБ' Нет 'ВК ВК ИК Нет' "${records[@]}" >"$work/other.cfg"
for name in site other; do
  "$build/vmtr-cli" encode "$work/$name.cfg" "$work/$name.img" >/dev/null || exit 1
done

# --------------------------------------------------------------- initramfs
echo "== the guest's initramfs: busybox, the USB serial drivers, vmtr-cli and its libraries"
tree=$work/initramfs
mkdir -p "$tree/bin" "$tree/modules" "$tree/data"
cp /bin/busybox "$tree/bin/busybox"  # busybox-static's: it needs no library
cp "$root/tests/drivers/guest-init.sh" "$tree/init"
chmod +x "$tree/init"
objcopy --strip-debug "$build/vmtr-cli" "$tree/bin/vmtr-cli"
for lib in $(ldd "$build/vmtr-cli" | grep -o '/[^ ]*'); do cp -L --parents "$lib" "$tree"; done
cp "$work/site.cfg" "$work/other.cfg" "$tree/data/"
# Each module after the modules it depends on (the "depends=" of its
# .modinfo), as modprobe would load them; the busybox guest has no depmod
# output to go by.
order=()
add_module() {  # NAME
  local name=$1 file depends
  for loaded in "${order[@]}"; do [ "$loaded" = "$name" ] && return 0; done
  file=$(find "$kernel/usb" -name "$name.ko" -o -name "${name//_/-}.ko" | head -1)
  [ -n "$file" ] || { echo "no module $name in $kernel/usb" >&2; return 1; }
  depends=$(grep -a -o -m1 'depends=[^[:cntrl:]]*' "$file")
  for dep in $(echo "${depends#depends=}" | tr ',' ' '); do add_module "$dep" || return 1; done
  cp "$file" "$tree/modules/$name.ko"
  order+=("$name")
}
add_module xhci-pci && add_module ftdi_sio || exit 1
printf '%s\n' "${order[@]}" >"$tree/modules/order"
(cd "$tree" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.gz"

# ------------------------------------------------------- the guest, started
qemu= socat= sims=()
finish() {
  kill $qemu $socat "${sims[@]}" 2>/dev/null
  wait $qemu $socat "${sims[@]}" 2>/dev/null
}
trap finish EXIT
trap 'exit 1' INT TERM HUP  # the EXIT trap then ends them too
echo "== a QEMU guest (TCG): Debian's kernel $(basename "$kernel"), a 16550 UART and an FTDI adapter on host pseudo-terminals"
qemu-system-x86_64 -machine q35 -accel tcg -m 512 -nodefaults -no-user-config -display none -no-reboot -S \
  -kernel "$kernel/vmlinuz" -initrd "$work/initramfs.gz" -append "console=ttyS0,115200 quiet panic=-1" \
  -serial "file:$work/console.log" -chardev pty,id=s1 -serial chardev:s1 \
  -chardev pty,id=u0 -device qemu-xhci -device usb-serial,chardev=u0,id=ftdi \
  -qmp "unix:$work/qmp.sock,server=on,wait=off" </dev/null >"$work/qemu.log" 2>&1 &
qemu=$!
# QEMU names each pseudo-terminal as it makes it.
pty_of() {  # LABEL
  for _ in $(seq 300); do
    sed -n "s|^char device redirected to \(/dev/pts/[0-9]*\) (label $1)\$|\1|p" "$work/qemu.log" | grep . && return
    kill -0 $qemu 2>/dev/null || break
    sleep 0.1
  done
  echo "QEMU made no pseudo-terminal $1:" >&2
  cat "$work/qemu.log" >&2
  return 1
}
uart=$(pty_of s1) && usb=$(pty_of u0) || exit 1
# One simulated device behind each: NAME is the guest's name for its line.
start_sim() {  # NAME PTY
  "$build/vmtr-sim" --port "$2" --dump "$work/$1.dump" --trace >"$work/$1.sim.log" 2>&1 &
  sims+=($!)
}
start_sim ttyS1 "$uart"
start_sim ttyUSB0 "$usb"
programmed() { grep -c '  program$' "$work/$1.sim.log"; }  # packets simulator $1 stored

# QMP, one connection for the whole run: each command's answer is the next
# line that is not an event; events are kept in $events.
for _ in $(seq 100); do [ -S "$work/qmp.sock" ] && break; sleep 0.1; done
coproc QMP { socat - "UNIX-CONNECT:$work/qmp.sock" 2>"$work/socat.log"; }
socat=$QMP_PID
events=
# The connection ends with QEMU, and bash then forgets QMP.
connected() { [ -n "${QMP[1]:-}" ] || { echo "QMP: QEMU has ended" >&2; return 1; }; }
qmp() {  # JSON
  connected || return 1
  echo "$1" >&"${QMP[1]}"
  local line
  while IFS= read -r -t 60 line <&"${QMP[0]}"; do
    case $line in
      *'"event"'*) events+=$line$'\n' ;;
      *'"return"'*) return 0 ;;
      *) echo "QMP $1: $line" >&2; return 1 ;;
    esac
  done
  echo "QMP $1: no answer" >&2
  return 1
}
event() {  # TEXT: waits up to 60 s for an event holding TEXT
  local line
  while [[ $events != *"$1"* ]] && connected && IFS= read -r -t 60 line <&"${QMP[0]}"; do events+=$line$'\n'; done
  [[ $events == *"$1"* ]]
}
read -r -t 60 _ <&"${QMP[0]}"  # the greeting
qmp '{"execute":"qmp_capabilities"}' && qmp '{"execute":"cont"}' || exit 1

# ------------------------------------------------- what the guest reports
console() { tr -d '\r' <"$work/console.log"; }
ended() { status=$(console | sed -n "s/^<== $1 status //p"); [ -n "$status" ]; }  # NAME
# Waits until the guest has ended step NAME (at most SECONDS): its exit
# status in $status, what it printed in $out.
await() {  # NAME [SECONDS]
  for _ in $(seq $((${2:-120} * 10))); do
    ended "$1" && break
    # A guest that has gone says nothing more, once its last words are read.
    kill -0 $qemu 2>/dev/null || { ended "$1"; break; }
    sleep 0.1
  done
  out=$(console | sed -n "/^==> $1\$/,/^<== $1 status/p" | sed '1d;$d')
  echo "[$((SECONDS - began)) s] guest: $1: ${status:+status }${status:-not ended}"
  [ -n "$status" ] || status="not ended"
}
received() {  # NAME FILE: a file the guest sends, in base64, once it has come whole
  for _ in $(seq 100); do console | grep -q "^<== file $1\$" && break; sleep 0.1; done
  console | sed -n "/^==> file $1\$/,/^<== file $1\$/p" | sed '1d;$d' | base64 -d >"$2" 2>/dev/null
}

await "USB serial drivers" 180  # the boot included
check "the USB serial drivers load" 0 "$status"
await "the adapter appears"
check "the FTDI adapter appears as /dev/ttyUSB0" 0 "$status"

await ports
check "ports: status" 0 "$status"
check "ports: the adapter, its USB ids and product" \
  "/dev/ttyUSB0|    USB 0403:6001  QEMU  QEMU USB SERIAL|    driver ftdi_sio; not in use; you may open it" \
  "$(echo "$out" | grep -A2 '^/dev/ttyUSB0' | sed 's/  serial .*//' | paste -sd'|')"
check "ports: the UART and its driver" "/dev/ttyS1  COM2|    driver serial; not in use; you may open it" \
  "$(echo "$out" | grep -A1 '^/dev/ttyS1' | paste -sd'|')"

# Pulled out a quarter of the way into programming other.cfg.
echo "== the adapter pulled out (QMP device_del) while other.cfg is being programmed"
for _ in $(seq 600); do [ "$(programmed ttyUSB0)" -ge 16 ] && break; sleep 0.05; done
qmp '{"execute":"device_del","arguments":{"id":"ftdi"}}' && event '"device": "ftdi"'
check "device_del: the adapter is gone" 0 "$?"
await "pulled out"
check "pulled out: status" 3 "$status"
check_match "pulled out: says what the device holds" \
  'programming stopped after [0-9]+ of 64 packets: the device now holds part of the new setup; program it again' "$out"
said=$(echo "$out" | grep -oE 'stopped after [0-9]+ of 64' | grep -oE '[0-9]+' | head -1)
await "the adapter goes"
check "the guest sees the adapter go" 0 "$status"
stored=$(programmed ttyUSB0)  # the line is gone: no more will come
check "pulled out: partway" yes "$([ "$stored" -gt 0 ] && [ "$stored" -lt 64 ] && echo yes || echo "no: $stored packets")"
[ -n "$said" ] && check "pulled out: no more packets arrived than it says were sent" yes \
  "$([ "$stored" -le "$said" ] && echo yes || echo "no: $stored arrived, $said said")"

echo "== the adapter plugged in again (QMP device_add)"
qmp '{"execute":"device_add","arguments":{"driver":"usb-serial","chardev":"u0","id":"ftdi-again"}}'
check "device_add" 0 "$?"
await "the adapter comes back"
check "the adapter is /dev/ttyUSB0 again" 0 "$status"
await "read again" 120
check "read after plugging in again: status" 0 "$status"
received again "$work/again.img"
# The device was blank (0xFF): it holds the packets of other.cfg that
# arrived, and nothing more.
{ head -c $((stored * 8)) "$work/other.img"; head -c $(((64 - stored) * 8)) /dev/zero | tr '\0' '\377'; } >"$work/part.img"
check "read after plugging in again: the packets that arrived, the rest blank" same \
  "$(same_file "$work/part.img" "$work/again.img")"
check "pulled out: the device holds only part of other.cfg" differ "$(same_file "$work/other.img" "$work/part.img")"

echo "== programming and reading through both drivers at once"
await program 120
check "program --verify through both drivers: status" 0 "$status"
for port in ttyS1 ttyUSB0; do
  check "program --verify on $port" "/dev/$port: programmed /data/site.cfg in S and verified it in S" \
    "$(echo "$out" | grep "^/dev/$port: programmed" | sed 's/ in [0-9.]* s/ in S/g')"
done
check "program --verify: each device took 64 packets" "64 $((stored + 64))" \
  "$(programmed ttyS1) $(programmed ttyUSB0)"
await read 120
check "read through both drivers: status" 0 "$status"
for port in ttyS1 ttyUSB0; do
  received "$port" "$work/read-$port.img"
  check "read on $port: the image that was programmed" same "$(same_file "$work/site.img" "$work/read-$port.img")"
done

for _ in $(seq 300); do kill -0 $qemu 2>/dev/null || break; sleep 0.1; done
check "the guest ran to its end" 1 "$(console | grep -c '^==> the end$')"
check "the guest powered off" gone "$(kill -0 $qemu 2>/dev/null && echo running || echo gone)"
kill "${sims[@]}" 2>/dev/null
wait "${sims[@]}" 2>/dev/null
sims=()
for port in ttyS1 ttyUSB0; do
  check "the device on $port holds the image" same "$(same_file "$work/site.img" "$work/$port.dump")"
done

echo "the guest's checks took $((SECONDS - began)) s"
echo "drivers: $passed passed, $failed failed"
if [ "$failed" -ne 0 ]; then
  echo "---- the guest's console ($work/console.log):"
  console
  echo "---- QEMU ($work/qemu.log):"
  cat "$work/qemu.log"
  echo "---- the simulators' last frames ($work/*.sim.log):"
  tail -n 5 "$work"/*.sim.log
  exit 1
fi
