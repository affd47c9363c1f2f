#!/usr/bin/python3
"""Finds a control of Sarnith's windows as assistive tools see it (AT-SPI),
so the screenshot walk clicks what a person would aim at, wherever the
layout puts it.

  find_widget.py ROLE NAME [WINDOW]   prints "X Y LEFT TOP WIDTH HEIGHT": the
                                      screen centre and box of the first
                                      showing control with that role ("page
                                      tab", "push button", "check box",
                                      "radio button", ...) and name, in the
                                      window whose title starts with WINDOW
  find_widget.py --tree               prints every showing control

Exits 1 when no such control is showing (after a few seconds of looking)."""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

APP = "Sarnith"


def showing(obj):
    try:
        return obj.get_state_set().contains(Atspi.StateType.SHOWING)
    except Exception:
        return False


def windows():
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_name() != APP:
            continue
        for j in range(app.get_child_count()):
            w = app.get_child_at_index(j)
            if w is not None:
                yield w


def controls(obj, depth=0):
    """The showing controls below obj, depth first."""
    if depth > 40:
        return
    for i in range(obj.get_child_count()):
        child = obj.get_child_at_index(i)
        if child is None or not showing(child):
            continue
        yield child, depth
        yield from controls(child, depth + 1)


def place(obj):
    e = obj.get_extents(Atspi.CoordType.SCREEN)
    return e.x + e.width // 2, e.y + e.height // 2, e.x, e.y, e.width, e.height


def find(role, name, window):
    for w in windows():
        if window and not (w.get_name() or "").startswith(window):
            continue
        for c, _ in controls(w):
            if c.get_role_name() == role and (c.get_name() or "") == name:
                return c
    return None


def main(argv):
    if argv[1:] == ["--tree"]:
        for w in windows():
            if not showing(w):
                continue
            print(f"{w.get_role_name()} '{w.get_name()}'")
            for c, depth in controls(w):
                e = c.get_extents(Atspi.CoordType.SCREEN)
                print(f"{'  ' * (depth + 1)}{c.get_role_name()} '{c.get_name()}' {e.x},{e.y} {e.width}x{e.height}")
        return 0
    if len(argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    role, name = argv[1], argv[2]
    window = argv[3] if len(argv) == 4 else ""
    for _ in range(30):
        c = find(role, name, window)
        if c is not None:
            print(*place(c))
            return 0
        time.sleep(0.2)
    print(f"find_widget.py: no {role} \"{name}\" is showing" + (f" in \"{window}\"" if window else ""), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
