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
from shell_e2e import built_beside, x_server  # noqa: E402


def main():
    probe, source = built_beside(["quov-drop-probe", "quov-drag-source"], "drop.py <quov-desktop>")
    sys.exit(subprocess.call([*x_server(), probe, source]))


if __name__ == "__main__":
    main()
