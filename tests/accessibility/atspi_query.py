#!/usr/bin/python3
# One question to an application through AT-SPI, for scripts that drive a
# window: prints the answer on one line.
#   atspi_query.py APPLICATION focused       the object with the keyboard focus: "role 'name'"
#   atspi_query.py APPLICATION status        the text of the window's status line
import sys
import time

import pyatspi


def application(name):
    for _ in range(100):
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == name:
                return app
        time.sleep(0.1)
    sys.exit("atspi_query: no application %r" % name)


def find(node, want):
    if want(node):
        return node
    for child in node:
        if child is not None:
            found = find(child, want)
            if found:
                return found
    return None


def main():
    app = application(sys.argv[1])
    question = sys.argv[2]
    if question == "focused":
        node = find(app, lambda n: n.getState().contains(pyatspi.STATE_FOCUSED))
        # The edit line of a box has the focus: the box is what was reached.
        if node is not None and node.parent is not None and node.parent.getRoleName() == "combo box":
            node = node.parent
        print("none" if node is None else "%s '%s'" % (node.getRoleName(), node.name))
    elif question == "status":
        node = find(app, lambda n: n.getRoleName() == "label" and n.description == "Состояние")
        print("" if node is None else node.name)
    else:
        sys.exit("atspi_query: no question %r" % question)


main()
