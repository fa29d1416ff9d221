#!/usr/bin/env bash
# vmtr-config on a small screen: on 1024x600, and on 1024x600 at 150 %
# (QT_SCALE_FACTOR=1.5), the window with its frame lies inside the screen,
# and its client area as wide as its layout (632 pixels at 100 %); at 150 %,
# where it cannot be as high, it is as high as the screen lets it be and
# scrolls.
#   bash tests/display/fits_screen.sh VMTR_CONFIG VMTR_SIM
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
config=$(realpath "$1") sim=$(realpath "$2")
failed=0
for scale in 1 1.5; do
  out=$(VMTR_SCREEN=1024x600x24 QT_SCALE_FACTOR=$scale bash "$here/../../scripts/with-display" bash -c '
    sleep 1  # the window manager
    link=$(mktemp -u /tmp/vmtr-fits-com1.XXXXXX)
    "$2" --link "$link" >/dev/null 2>&1 & sim=$!
    for _ in $(seq 50); do [ -L "$link" ] && break; sleep 0.1; done
    VMTR_COM1=$link "$1" -platform xcb >/dev/null 2>&1 & app=$!
    window=
    for _ in $(seq 100); do window=$(xdotool search --onlyvisible --name "Конфигуратор ВМТ-Р" 2>/dev/null | head -1); [ -n "$window" ] && break; sleep 0.1; done
    sleep 3  # framed, and fitted again
    # The window manager'"'"'s frame: the window'"'"'s parent.
    frame=$(xwininfo -id "$window" -tree | awk "/Parent window id/ {print \$4}")
    xwininfo -id "$frame" | awk "/Absolute upper-left X/ {x=\$NF} /Absolute upper-left Y/ {y=\$NF} /Width/ {w=\$NF} /Height/ {h=\$NF} END {print x, y, w, h}"
    kill $app $sim' bash "$config" "$sim")
  read -r x y w h <<<"$out"
  want=$(awk -v s="$scale" 'BEGIN { printf "%d", 632 * s }')
  echo "scale $scale: the window's frame at $x,$y, $w x $h"
  if [ "$x" -lt 0 ] || [ "$y" -lt 0 ] || [ $((x + w)) -gt 1024 ] || [ $((y + h)) -gt 600 ] || [ "$w" -lt "$want" ]; then
    echo "FAIL: at scale $scale the window is not inside the 1024x600 screen at its layout's width ($want)"
    failed=1
  fi
done
exit $failed
