#!/bin/busybox sh
# shellcheck shell=dash
# (busybox's ash, which shellcheck checks as the shell closest to it)
# The guest's /init (tests/drivers/checks.sh builds the initramfs around it):
# loads the USB serial drivers, then runs vmtr-cli on the 16550 UART
# (/dev/ttyS1, driver 8250) and the FTDI adapter (/dev/ttyUSB0, ftdi_sio),
# each wired to a vmtr-sim on the host, and says on the console (ttyS0)
# what each step printed and its exit status:
#   ==> NAME
#   ...what it printed...
#   <== NAME status N
# Files come as "==> file NAME" blocks in base64. The host judges it all;
# this script only runs the steps, in the order the host waits for them.
/bin/busybox mkdir -p /bin /proc /sys /dev /tmp /root
/bin/busybox --install -s /bin
export PATH=/bin HOME=/root
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
dmesg -n 1  # no kernel messages between the results; the host gets dmesg at the end

# Runs a step: what it printed (stderr not a terminal, so that progress
# comes as a line per tenth), then its exit status.
step() {  # NAME COMMAND...
  name=$1
  shift
  echo "==> $name"
  "$@" >/tmp/step.out 2>&1
  status=$?
  cat /tmp/step.out
  echo "<== $name status $status"
}
# A run that hangs is a failure too, not a stuck test.
cli() { timeout 90 vmtr-cli "$@"; }
send_file() {  # NAME PATH
  echo "==> file $1"
  base64 "$2" 2>&1
  echo "<== file $1"
}
# Waits up to 60 s until PATH exists (present) or has gone (absent).
wait_until() {  # present|absent PATH
  for _ in $(seq 600); do
    if [ -e "$2" ]; then [ "$1" = present ] && return 0; else [ "$1" = absent ] && return 0; fi
    sleep 0.1
  done
  echo "$2 is not $1 after 60 s"
  return 1
}
# In the order modules.dep would give: each module after those it needs.
step "USB serial drivers" sh -c 'for m in $(cat /modules/order); do insmod /modules/$m.ko || exit; done'
step "the adapter appears" wait_until present /dev/ttyUSB0
step "ports" cli ports
# The host pulls the adapter out (QMP device_del) partway through this run,
# and plugs it in again (device_add) once the guest has seen it go.
step "pulled out" cli program /data/other.cfg --port /dev/ttyUSB0
step "the adapter goes" wait_until absent /sys/class/tty/ttyUSB0
step "the adapter comes back" wait_until present /dev/ttyUSB0
step "read again" cli read /tmp/again.img --port /dev/ttyUSB0
send_file again /tmp/again.img
step "program" cli program /data/site.cfg --verify --port /dev/ttyS1 --port /dev/ttyUSB0
step "read" cli read /tmp/back.img --port /dev/ttyS1 --port /dev/ttyUSB0
send_file ttyS1 /tmp/back-ttyS1.img
send_file ttyUSB0 /tmp/back-ttyUSB0.img
echo "==> dmesg"
dmesg
echo "<== dmesg"
echo "==> the end"
poweroff -f
