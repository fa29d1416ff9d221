#!/usr/bin/env bash
# vmtr-config.exe under Wine, used as a person uses it (xdotool's clicks and
# keys on the X display), against the Linux simulator on COM1: started with
# a .cfg, it shows it in its title, programs the device and reads it back
# to verify it (the status line says so), reads it after a preset changed
# the window (asking about the change first), and saves what it read
# through the system's save dialog; the file it saves holds the same
# settings on Linux. Then an address whose server never speaks (the window
# answers meanwhile; Escape gives it up), and one behind ser2net. Run inside
# scripts/with-display and scripts/wine-env (scripts/test-windows does):
#   bash tests/wine/window_checks.sh LINUX_BUILD
# Prints each failure and a last line "N passed, N failed"; exits 1 when
# any failed.
set -uo pipefail
source "$(dirname "$0")/x_windows.sh"
root=$(cd "$(dirname "$0")/../.." && pwd)
linux=$(cd "$1" && pwd)
[ -n "${VMTR_WINE_ENV:-}" ] && [ -n "${DISPLAY:-}" ] || { echo "run inside scripts/with-display and scripts/wine-env" >&2; exit 2; }
exe=$root/build-windows/vmtr-config.exe
work=$root/build-windows/window-checks
rm -rf "$work"
mkdir -p "$work"

passed=0 failed=0
check() {  # WHAT EXPECTED ACTUAL
  [ "$2" == "$3" ] && { passed=$((passed + 1)); return; }
  failed=$((failed + 1))
  printf 'FAILED: %s\n  expected: %q\n  actual:   %q\n' "$1" "$2" "$3"
}
# Waits up to 30 s for a command to succeed.
# Waits up to 30 s for a condition, a shell text looked at anew each time.
within() { for _ in $(seq 300); do eval "$1" && return 0; sleep 0.1; done; return 1; }
count() { grep -c "  $1" "$work/sim.log"; }  # frames of a kind the simulator took
# Whether something listens on 127.0.0.1's TCP port $1.
listening() { awk -v p="$(printf ':%04X' "$1")" '$4 == "0A" && substr($2, length($2) - 4) == p { found = 1 } END { exit !found }' /proc/net/tcp; }
find_window_now() { xdotool search --name "$1" 2>/dev/null | head -1 | grep .; }  # REGEX: the window, if there is one
finish() { kill $sim $app ${others:-} 2>/dev/null; wait $sim $app ${others:-} 2>/dev/null; }

# A whole configuration, as the configurator saves one.
{
  printf '/Версия < >\n1.0\n\n/Кодировка\nAMI\n\n/Сигнализация\nПрямая\n\n/Кварц\n16.384\n\n'
  printf '/Чувствительность\n-10 дБ\n\n/Заворот\nДа\n\n/Комплекты\n'
  for k in $(seq 0 31); do case $((k % 3)) in 0) echo ВК ;; 1) echo ДКИ ;; 2) echo Нет ;; esac; done
  printf '\n/Дополнительно\n01 02 03\nFF EE\n\n'
} | iconv -f UTF-8 -t CP1251 >"$work/site.cfg"

"$linux/vmtr-sim" --link "$VMTR_WINE_COM1" --trace >"$work/sim.log" 2>&1 &
sim=$!
within 'test -L "$VMTR_WINE_COM1"' || echo "vmtr-sim did not make $VMTR_WINE_COM1" >&2
cd "$work" || exit 1
wine "$exe" 'site.cfg' >"$work/window.log" 2>&1 &
app=$!
trap finish EXIT
window=$(find_window 'site.cfg — Конфигуратор ВМТ-Р версия 2.0')
check "the window opens, holding site.cfg" yes "$([ -n "$window" ] && echo yes)"
sleep 1
# A click at a point of the window's client area, in its layout's pixels.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.3; }
click 100 220  # the window's empty face: the first click makes it active
[ -n "${VMTR_SCREENSHOT:-}" ] && import -window root "$VMTR_SCREENSHOT"

click 80 364  # "Программирование ВМТ-Р"
within 'test "$(count program)" -ge 64'
check "programming: the device took every packet" 64 "$(count program)"
within 'test "$(count read)" -ge 64'
check "programming is read back: every request" 64 "$(count read)"
within 'find_window_now "^Конфигуратор ВМТ-Р версия 2.0$"'
check "verified, the window holds the device's setup: its title names no file" yes \
  "$(find_window_now '^Конфигуратор ВМТ-Р версия 2.0$' >/dev/null && echo yes)"
[ -n "${VMTR_SHOTS:-}" ] && import -window root "$VMTR_SHOTS/win32-verified.png"
click 572 260  # the preset "нет": every kit off in the window
within 'find_window_now "^\*Конфигуратор ВМТ-Р версия 2.0$"'
click 80 332   # "Чтение настроек ВМТ-Р": first the question about the change
question=$(find_window '^vmtr-config$')
check "reading over a change asks first" yes "$([ -n "$question" ] && echo yes)"
[ -n "${VMTR_SHOTS:-}" ] && import -window root "$VMTR_SHOTS/win32-question.png"
xdotool key Tab Return  # from "Да" to "Нет", pressed
within 'test "$(count read)" -ge 128'
check "reading: every request" 128 "$(count read)"
sleep 1
click 80 300  # "Записать в файл": the save dialog, a name typed without its extension
sleep 3
xdotool type --delay 60 'read-back'
xdotool key Return
within 'test -s "$work/read-back.cfg"'
check "the save dialog adds .cfg" yes "$([ -s "$work/read-back.cfg" ] && echo yes)"
"$linux/vmtr-cli" encode "$work/site.cfg" "$work/site.img" >/dev/null
"$linux/vmtr-cli" encode "$work/read-back.cfg" "$work/read.img" >/dev/null 2>&1
check "what was read and saved is site.cfg's settings on Linux" yes "$(cmp -s "$work/site.img" "$work/read.img" && echo yes)"
check "no error box" "" "$(xdotool search --name '^vmtr-config$' 2>/dev/null)"

# An address whose server accepts and never speaks: the window stays live
# (its title and status line are read meanwhile), and Escape in the port
# choice gives it up.
python3 "$root/tests/silent_server.py" >"$work/silent.port" &
others="$!"
within 'test -s "$work/silent.port"'
silent=$(cat "$work/silent.port")
click 50 210  # the port choice's edit line, under its label
xdotool key End shift+Home
xdotool type --delay 60 "rfc2217://127.0.0.1:$silent"
xdotool key Return
sleep 1
[ -n "${VMTR_SHOTS:-}" ] && import -window root "$VMTR_SHOTS/win32-connecting.png"
click 80 268  # the window answers a click meanwhile: "Прочитать из файла" opens its dialog
opened=$(find_window '^Открыть$' 10)
check "while an address opens, the window takes clicks" yes "$([ -n "$opened" ] && echo yes)"
xdotool key Escape
no_window '^Открыть$' 10
click 50 210
xdotool key Escape
sleep 1
check "Escape gives the attempt up: no error box" "" "$(xdotool search --name '^vmtr-config$' 2>/dev/null)"

# A serial server's address typed into the port choice: Enter opens it, and
# programming goes to the device behind Debian's ser2net on 127.0.0.1
# (scripts/wine-env preloads the modem lines into it too). COM2 is a
# simulator as well, should anything reopen it.
"$linux/vmtr-sim" --link "$VMTR_WINE_COM2" >"$work/com2.log" 2>&1 &
others="$others $!"
"$linux/vmtr-sim" --trace --dump "$work/remote.dump" >"$work/remote.log" 2>&1 &
remote=$!
others="$others $remote"
within 'test -L "$VMTR_WINE_COM2" && grep -q "^/dev/pts/" "$work/remote.log"'
port=$((20000 + RANDOM % 20000))
while listening "$port"; do port=$((20000 + RANDOM % 20000)); done
printf '%%YAML 1.1\n---\nconnection: &rfc\n    accepter: telnet(rfc2217),tcp,127.0.0.1,%s\n    enable: on\n    connector: serialdev,%s,9600n81,local\n' \
  "$port" "$(head -1 "$work/remote.log")" >"$work/ser2net.yaml"
ser2net -n -d -c "$work/ser2net.yaml" -P "$work/ser2net.pid" >"$work/ser2net.log" 2>&1 &
others="$others $!"
within 'listening "$port"'
click 50 210  # the port choice's edit line, its text selected (Wine's edit lines take no Ctrl+A)
xdotool key End shift+Home
xdotool type --delay 60 "rfc2217://127.0.0.1:$port"
xdotool key Return
sleep 1
click 80 364  # "Программирование ВМТ-Р"
within 'test "$(grep -c "  program" "$work/remote.log")" -ge 64'
check "an address typed into the port choice: the device behind ser2net took every packet" 64 \
  "$(grep -c "  program" "$work/remote.log")"
kill -USR1 "$remote"
within 'test -s "$work/remote.dump"'
check "the device behind ser2net holds site.cfg's settings" yes "$(cmp -s "$work/site.img" "$work/remote.dump" && echo yes)"
check "still no error box" "" "$(xdotool search --name '^vmtr-config$' 2>/dev/null)"
within 'test "$(grep -c "  read" "$work/remote.log")" -ge 64'
check "and read it back" 64 "$(grep -c "  read" "$work/remote.log")"
[ -n "${VMTR_SHOTS:-}" ] && import -window root "$VMTR_SHOTS/win32-remote.png"

window=$(find_window_now 'Конфигуратор ВМТ-Р версия 2.0')
xdotool key --window "$window" alt+F4
within '! kill -0 $app 2>/dev/null'
check "closing the window ends the program" no "$(kill -0 $app 2>/dev/null && echo yes || echo no)"
echo "window checks: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
