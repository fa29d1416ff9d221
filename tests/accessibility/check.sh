#!/usr/bin/env bash
# The Qt window as a screen reader finds it: vmtr-config on a display of its
# own (Xvfb, the xcb platform: AT-SPI needs a real one), with a session bus
# and its accessibility bus, dumped through AT-SPI (atspi_tree.py):
#   bash tests/accessibility/check.sh VMTR_CONFIG VMTR_SIM [--check]
# COM1 is a simulated device (VMTR_SIM), so that the window opens without
# an error box.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -z "${VMTR_ATSPI_SESSION:-}" ]; then
  VMTR_ATSPI_SESSION=1 exec dbus-run-session -- bash "$here/../../scripts/with-display" bash "$0" "$@"
fi
config=$1
sim=$2
shift 2
link=$(mktemp -u /tmp/vmtr-atspi-com1.XXXXXX)
"$sim" --link "$link" >/dev/null 2>&1 &
simulator=$!
for _ in $(seq 100); do [ -L "$link" ] && break; sleep 0.05; done
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0
VMTR_COM1=$link "$config" -platform xcb >/dev/null 2>&1 &
app=$!
trap 'kill $app $simulator 2>/dev/null || true' EXIT
sleep 2
/usr/bin/python3 "$here/atspi_tree.py" "$(basename "$config")" "$@"
