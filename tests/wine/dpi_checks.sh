#!/usr/bin/env bash
# vmtr-config.exe at 144 dpi on a 1024x600 screen: the window, frame and
# all, lies inside the screen, its client area as wide as its layout at
# that resolution (948 pixels), scrolling where it cannot be as high. The
# prefix's resolution is put back to 96 dpi afterwards. Run inside
# scripts/with-display (VMTR_SCREEN=1024x600x24) and scripts/wine-env:
#   bash tests/wine/dpi_checks.sh
set -uo pipefail
source "$(dirname "$0")/x_windows.sh"
root=$(cd "$(dirname "$0")/../.." && pwd)
[ -n "${VMTR_WINE_ENV:-}" ] && [ -n "${DISPLAY:-}" ] || { echo "run inside scripts/with-display and scripts/wine-env" >&2; exit 2; }
resolution() {
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
  wineserver -k; wineserver -w
}
resolution 144
trap 'kill $app 2>/dev/null; resolution 96' EXIT
wine "$root/build-windows/vmtr-config.exe" --simulator >/dev/null 2>&1 &
app=$!
window=$(find_window 'Конфигуратор ВМТ-Р версия 2.0')
sleep 2
frame=$(xwininfo -id "$window" -tree | awk '/Parent window id/ {print $4}')
read -r x y w h < <(xwininfo -id "$frame" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Width/ {w=$NF} /Height/ {h=$NF} END {print x, y, w, h}')
read -r cw < <(xwininfo -id "$window" | awk '/Width/ {print $NF}')
screen=$(xdpyinfo 2>/dev/null | awk '/dimensions:/ {print $2}')
echo "at 144 dpi on $screen: the window's frame at $x,$y, $w x $h; its client area $cw wide"
if [ "$x" -lt 0 ] || [ "$y" -lt 0 ] || [ $((x + w)) -gt 1024 ] || [ $((y + h)) -gt 600 ] || [ "$cw" -lt 948 ]; then
  echo "FAIL: the window is not inside the 1024x600 screen at its layout's width (948)"
  exit 1
fi
echo "dpi checks: passed"
