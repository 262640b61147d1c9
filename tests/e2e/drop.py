#!/usr/bin/env python3
"""A file dragged from another program onto the main window, through the real shell module under
Xvfb: runs quov-drop-probe with quov-drag-source (tests/e2e/drop_probe.cpp and drag_source.cpp,
built beside quov-desktop) under its own X server; xdotool moves the pointer.

Usage: drop.py <quov-desktop>
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import x_server  # noqa: E402


def main():
    if len(sys.argv) != 2:
        print("usage: drop.py <quov-desktop>", file=sys.stderr)
        sys.exit(2)
    folder = os.path.dirname(os.path.abspath(sys.argv[1]))
    probe = os.path.join(folder, "quov-drop-probe")
    source = os.path.join(folder, "quov-drag-source")
    for needed in (probe, source):
        if not os.path.exists(needed):
            print(f"drop: {needed} is not built", file=sys.stderr)
            sys.exit(1)
    sys.exit(subprocess.call([*x_server(), probe, source]))


if __name__ == "__main__":
    main()
