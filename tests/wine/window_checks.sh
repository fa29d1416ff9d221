#!/usr/bin/env bash
# vmtr-config.exe under Wine, used as a person uses it (xdotool's clicks and
# keys on the X display), against the Linux simulator on COM1: started with
# a .cfg, it shows it, programs the device, reads it back after a preset
# changed the window, and saves what it read through the system's save
# dialog; the file it saves holds the same settings on Linux. Run inside
# scripts/with-display and scripts/wine-env (scripts/test-windows does):
#   bash tests/wine/window_checks.sh LINUX_BUILD
# Prints each failure and a last line "N passed, N failed"; exits 1 when
# any failed.
set -uo pipefail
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
finish() { kill $sim $app 2>/dev/null; wait $sim $app 2>/dev/null; }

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
cd "$work"
wine "$exe" 'site.cfg' >"$work/window.log" 2>&1 &
app=$!
trap finish EXIT
window=$(timeout 60 xdotool search --sync --name 'Конфигуратор ВМТ-Р версия 2.0' | head -1)
check "the window opens" yes "$([ -n "$window" ] && echo yes)"
sleep 1
# A click at a point of the window's client area, in its layout's pixels.
click() { xdotool mousemove --window "$window" "$1" "$2" click 1; sleep 0.3; }
click 100 220  # the window's empty face: the first click makes it active
[ -n "${VMTR_SCREENSHOT:-}" ] && import -window root "$VMTR_SCREENSHOT"

click 80 364  # "Программирование ВМТ-Р"
within 'test "$(count program)" -ge 64'
check "programming: the device took every packet" 64 "$(count program)"
click 572 260  # the preset "нет": every kit off in the window
click 80 332   # "Чтение настроек ВМТ-Р"
within 'test "$(count read)" -ge 64'
check "reading: every request" 64 "$(count read)"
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

xdotool key --window "$window" alt+F4
within '! kill -0 $app 2>/dev/null'
check "closing the window ends the program" no "$(kill -0 $app 2>/dev/null && echo yes || echo no)"
echo "window checks: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
