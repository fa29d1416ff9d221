#!/usr/bin/env bash
# vmtr-config used on a display as a person would, with the Russian keyboard
# layout set: access keys, a file dragged onto the window from a drag source
# of the tests' own (xdotool cannot start a drag), an address whose server
# never speaks (the window stays live; Escape gives it up), a programming
# read back and verified, and closing over unsaved changes. What the window
# shows is read back through AT-SPI, which only a live window answers.
#   bash tests/display/qt_window_checks.sh VMTR_CONFIG VMTR_SIM DRAG_SOURCE
# With VMTR_SHOTS=FOLDER, screenshots of each step go there.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${VMTR_DRIVE_SESSION:-}" ]; then
  VMTR_DRIVE_SESSION=1 exec dbus-run-session -- bash "$here/../../scripts/with-display" bash "$0" "$@"
fi
config=$(realpath "$1") sim=$(realpath "$2") source=$(realpath "$3")
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  shot failed
  exit 1
}
shot() { [ -z "${VMTR_SHOTS:-}" ] || import -window root "$VMTR_SHOTS/qt-$1.png"; }
# Runs "$@" until it succeeds, for up to $wait seconds.
wait=10
until_ok() {
  local deadline=$((SECONDS + wait))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}
query() { /usr/bin/python3 "$here/../accessibility/atspi_query.py" vmtr-config "$@"; }
status_is() { [ "$(query status)" = "$1" ]; }
status_starts() { [[ "$(query status)" == "$1"* ]]; }
focused_is() { [ "$(query focused)" = "$1" ]; }
window_named() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }
windows() {
  for id in $(xdotool search --onlyvisible --name . 2>/dev/null); do
    printf '"%s" ' "$(xdotool getwindowname "$id" 2>/dev/null)"
  done
}

sleep 1  # the window manager is up
"$sim" --link "$work/com1" >/dev/null 2>&1 &
pids+=($!)
until_ok test -L "$work/com1" || fail "the simulator did not start"
cd "$work"
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 VMTR_COM1=$work/com1 VMTR_COM2=/nonexistent/com2 \
  "$config" -platform xcb >"$work/config.log" 2>&1 &
app=$!
pids+=("$app")
until_ok window_named "Конфигуратор ВМТ-Р версия 2.0" || fail "no window: $(cat "$work/config.log")"
until_ok status_is "Подключено: COM1" || fail "COM1 not opened: $(query status)"
shot start

echo "== access keys, the Russian layout set"
setxkbmap ru
xdotool search --name "Конфигуратор ВМТ-Р версия 2.0" windowactivate --sync 2>/dev/null || true
for pair in "Cyrillic_ka:Кодировка" "Cyrillic_es:Синхронизация" "Cyrillic_u:Чувствительность" \
            "Cyrillic_ghe:Сигнализация" "Cyrillic_ve:Заворот потока" "Cyrillic_a:Кварцевый генер." \
            "Cyrillic_de:Подключение"; do
  key=${pair%%:*} name=${pair#*:}
  xdotool key "alt+$key"
  until_ok focused_is "combo box '$name'" || fail "Alt+$key: the focus is on $(query focused), not $name"
done
xdotool key alt+Cyrillic_pe
until_ok window_named "Открыть" || fail "Alt+П opened no file dialog"
shot open-dialog
xdotool key Escape
until_ok bash -c '! xdotool search --onlyvisible --name "^Открыть$" >/dev/null 2>&1' || fail "the dialog stayed"
echo "ok: Alt with С У К Г В А Д reaches its box, Alt+П opens the file dialog"

echo "== a .cfg file dragged onto the window"
cp "$here/../../examples/other.cfg" "$work/dragged.cfg"
eval "$(xdotool search --name "Конфигуратор ВМТ-Р версия 2.0" getwindowgeometry --shell | head -5)"
"$source" "$work/dragged.cfg" 900 700 -platform xcb >"$work/drag.log" 2>&1 &
pids+=($!)
until_ok window_named "drag source" || fail "no drag source"
sleep 0.5
xdotool mousemove 960 730 mousedown 1
for step in 1 2 3 4 5 6 7 8; do
  xdotool mousemove $((960 - (960 - X - 400) * step / 8)) $((730 - (730 - Y - 360) * step / 8))
  sleep 0.1
done
xdotool mouseup 1
until_ok window_named "dragged.cfg — Конфигуратор ВМТ-Р версия 2.0" ||
  fail "the dropped file is not loaded: $(cat "$work/drag.log" "$work/config.log")"
grep -q "drop taken" "$work/drag.log" || fail "the drop was refused: $(cat "$work/drag.log")"
shot dropped
echo "ok: the window holds dragged.cfg"

echo "== an address whose server never speaks"
python3 "$here/../silent_server.py" >"$work/silent.port" &
pids+=($!)
until_ok test -s "$work/silent.port" || fail "no silent server"
port=$(cat "$work/silent.port")
xdotool key alt+Cyrillic_de
setxkbmap us
xdotool key ctrl+a
xdotool type --delay 20 "rfc2217://127.0.0.1:$port"
xdotool key Return
until_ok status_is "Подключение к rfc2217://127.0.0.1:$port…" || fail "while connecting: $(query status)"
shot connecting
xdotool key Escape
until_ok status_is "Подключение к rfc2217://127.0.0.1:$port прервано" || fail "after Escape: $(query status)"
echo "ok: the window answered while connecting; Escape gave it up"
xdotool key ctrl+a
xdotool type --delay 20 "COM1"
until_ok status_is "Подключено: COM1" || fail "COM1 again: $(query status)"

echo "== programming, read back and verified"
setxkbmap ru
xdotool key alt+Cyrillic_er
wait=40
until_ok status_starts "Записано и проверено — " || fail "programming: $(query status)"
wait=10
shot verified
echo "ok: $(query status)"

echo "== closing over unsaved changes"
xdotool key alt+Cyrillic_ka
setxkbmap us
xdotool key ctrl+a type "h"  # HDB3, where the file dropped had AMI
until_ok window_named "^\*Конфигуратор ВМТ-Р версия 2.0" || fail "no * in the title"
setxkbmap ru
# The window manager takes Alt+F4 only once it has grabbed its keys again
# after the layout change; a key sent before that goes to the window.
sleep 1
xdotool search --name "^\*Конфигуратор ВМТ-Р версия 2.0" windowactivate --sync 2>/dev/null || true
xdotool key alt+F4
until_ok window_named "^vmtr-config$" || fail "no question on closing; windows: $(windows); active: $(xdotool getactivewindow getwindowname 2>&1)"
shot question
xdotool key Escape  # Отмена
sleep 0.5
kill -0 $app 2>/dev/null || fail "Отмена closed the window"
xdotool key alt+F4
until_ok window_named "^vmtr-config$" || fail "no question the second time"
xdotool key alt+Cyrillic_en  # Нет
until_ok bash -c "! kill -0 $app 2>/dev/null" || fail "Нет did not close the window"
echo "ok: Отмена kept the window, Нет closed it"
echo "all Qt window checks passed"
