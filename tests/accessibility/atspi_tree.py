#!/usr/bin/python3
# Prints the configurator window's tree as a screen reader finds it through
# AT-SPI, one object a line (role, name, value), and counts the objects a
# reader would announce without a name. Run on a display with an AT-SPI bus
# (tests/accessibility/check.sh sets one up):
#   atspi_tree.py APPLICATION-NAME [--check]
# --check: fails unless every control has a name and the names the operator
# hears are those of its labels.
import sys
import time

import pyatspi

# Objects that are parts of a control rather than controls of their own: a
# combo box's edit line and its list, a scroll bar's pieces.
PARTS = {"menu", "menu item", "list", "list item", "scroll bar", "unknown", "window"}


def find_application(name, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == name:
                return app
        time.sleep(0.2)
    sys.exit("atspi_tree: no application %r on the accessibility bus" % name)


def value_of(node):
    try:
        v = node.queryValue()
        return " value=%g of %g..%g" % (v.currentValue, v.minimumValue, v.maximumValue)
    except NotImplementedError:
        return ""


def visible(node):
    return node.getState().contains(pyatspi.STATE_VISIBLE)


def text_of(node):
    try:
        t = node.queryText()
        return t.getText(0, t.characterCount)
    except NotImplementedError:
        return ""


def walk(node, depth, out):
    # Hidden controls (the version choice) are not read out.
    if not visible(node):
        return
    role = node.getRoleName()
    out.append((depth, role, node.name or "", value_of(node), node))
    for child in node:
        if child is not None:
            walk(child, depth + 1, out)


def main():
    app = find_application(sys.argv[1])
    nodes = []
    for window in app:
        walk(window, 0, nodes)
    unnamed = []
    by_value = []  # combo boxes whose name is only what they show
    for depth, role, name, value, node in nodes:
        print("%s%s %r%s" % ("  " * depth, role, name, value))
        parent = node.parent
        # The pieces of a box, of the memo or of a scroll area.
        is_part = role in PARTS or (parent is not None and parent.getRoleName() in ("combo box", "scroll pane", "text"))
        if not name and not is_part:
            unnamed.append((role, node))
        if role == "combo box" and any(c.getRoleName() == "text" and text_of(c) == name for c in node if c):
            by_value.append(name)
    print("visible objects: %d, unnamed controls: %d, combo boxes named by their value: %d"
          % (len(nodes), len(unnamed), len(by_value)))
    for role, node in unnamed:
        print("  unnamed: %s (in %s %r)" % (role, node.parent.getRoleName(), node.parent.name))
    if "--check" in sys.argv:
        check(nodes, unnamed)


def check(nodes, unnamed):
    failures = []
    if unnamed:
        failures.append("%d controls have no name" % len(unnamed))
    by_role = {}
    for depth, role, name, value, node in nodes:
        by_role.setdefault(role, []).append((name, value))
    names = lambda role: [n for n, v in by_role.get(role, [])]
    expected = {
        "frame": ["Конфигуратор ВМТ-Р версия 2.0"],
    }
    for role, wanted in expected.items():
        for w in wanted:
            if w not in names(role):
                failures.append("no %s named %r (%s: %r)" % (role, w, role, names(role)))
    combos = names("combo box")
    for w in ["Синхронизация", "Чувствительность", "Кодировка", "Сигнализация", "Заворот потока",
              "Кварцевый генер.", "Подключение"] + ["Канал %02X" % c for c in range(32)]:
        if w not in combos:
            failures.append("no combo box named %r" % w)
    panels = names("panel")
    for w in ["Цифровой поток", "Аналоговые комплекты", "Дополнительно", "АЛ0", "АЛ1", "АЛ2", "АЛ3"]:
        if w not in panels:
            failures.append("no panel named %r (panels: %r)" % (w, panels))
    bars = by_role.get("progress bar", [])
    if len(bars) != 1 or "value=" not in bars[0][1]:
        failures.append("the gauge is not one progress bar with a value: %r" % bars)
    for f in failures:
        print("FAIL: " + f)
    sys.exit(1 if failures else 0)


main()
