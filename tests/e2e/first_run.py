#!/usr/bin/env python3
"""First run under Xvfb: the real program shows the region picker, a real mouse click on the
Global card chooses the region, and the main window moves on to the setup page.

Usage: first_run.py <quov-desktop>   (starts its own X server and session bus when DISPLAY is unset)
"""
import ctypes
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import x_server  # noqa: E402

ACCENT = (0x3B, 0x82, 0xF6)  # the region cards' site line
SCREEN = (1600, 1000)
WAIT_SECONDS = 30


def fail(message):
    print(f"first_run: {message}", file=sys.stderr)
    sys.exit(1)


def wait_for(what, check, seconds=WAIT_SECONDS):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = check()
        if found:
            return found
        time.sleep(0.25)
    fail(f"timed out waiting for {what}")


def main_window():
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in tree.splitlines():
        if '"QUOV"' in line and "com.quov.desktop" in line and "1360x860" in line:
            return int(line.split()[0], 16)
    return None


def screenshot():
    """The root window as (width, height, rgb bytes)."""
    raw = subprocess.run(["import", "-silent", "-window", "root", "-depth", "8", "rgb:-"],
                         capture_output=True, check=True).stdout
    width, height = SCREEN
    if len(raw) != width * height * 3:
        fail(f"unexpected screenshot size {len(raw)}")
    return width, height, raw


def accent_pixels(shot):
    width, height, raw = shot
    points = []
    for offset in range(0, len(raw), 3):
        r, g, b = raw[offset], raw[offset + 1], raw[offset + 2]
        if abs(r - ACCENT[0]) < 24 and abs(g - ACCENT[1]) < 24 and abs(b - ACCENT[2]) < 24:
            pixel = offset // 3
            points.append((pixel % width, pixel // width))
    return points


def picker_drawn():
    shot = screenshot()
    return shot if len(accent_pixels(shot)) > 40 else None


def click(x, y):
    xlib = ctypes.CDLL("libX11.so.6")
    xtest = ctypes.CDLL("libXtst.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    display = xlib.XOpenDisplay(None)
    if not display:
        fail("cannot open the X display")
    display = ctypes.c_void_p(display)
    xtest.XTestFakeMotionEvent(display, -1, x, y, 0)
    xlib.XFlush(display)
    time.sleep(0.2)
    xtest.XTestFakeButtonEvent(display, 1, True, 0)
    xtest.XTestFakeButtonEvent(display, 1, False, 0)
    xlib.XFlush(display)
    xlib.XCloseDisplay(display)


def settings_region(path):
    try:
        with open(path, encoding="utf-8") as file:
            return json.load(file).get("region")
    except (OSError, ValueError):
        return None


def run(program):
    home = tempfile.mkdtemp(prefix="quov-first-run-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/.config",
               XDG_DATA_HOME=f"{home}/.local/share", XDG_STATE_HOME=f"{home}/.local/state",
               XDG_RUNTIME_DIR=f"{home}/run", LANG="C.UTF-8", LANGUAGE="en")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    settings = f"{home}/.config/com.quov.desktop/settings.json"
    log = open(f"{home}/program.log", "w+")
    child = subprocess.Popen([program], env=env, stdout=log, stderr=subprocess.STDOUT)
    try:
        wait_for("the main window", main_window)
        # The picker is drawn once both cards show their site line in the accent colour.
        shot = wait_for("the region picker", picker_drawn)
        points = accent_pixels(shot)
        middle = (min(x for x, _ in points) + max(x for x, _ in points)) // 2
        global_card = [(x, y) for x, y in points if x > middle]
        china_card = [(x, y) for x, y in points if x < middle]
        if not global_card or not china_card:
            fail("the picker does not show two region cards")
        x = sum(p[0] for p in global_card) // len(global_card)
        y = sum(p[1] for p in global_card) // len(global_card)
        if settings_region(settings) is not None:
            fail("a region was stored before any click")

        click(x, y)
        region = wait_for("the region to be saved", lambda: settings_region(settings))
        if region != "global":
            fail(f"the click chose {region!r}, not 'global'")
        # The setup page replaces the picker: its cards' accent lines are gone from where they were
        # (the setup page has accent-coloured buttons of its own elsewhere).
        card_lines = set(points)
        wait_for("the setup page",
                 lambda: len(card_lines & set(accent_pixels(screenshot()))) < len(points) // 4)
        if child.poll() is not None:
            fail(f"the program ended with status {child.returncode}")
        print("first_run: picker -> click Global -> setup page")
    finally:
        child.terminate()
        try:
            child.wait(timeout=10)
        except subprocess.TimeoutExpired:
            child.kill()
        log.seek(0)
        output = log.read()
        if output.strip():
            print(output[-4000:])


def main():
    if len(sys.argv) != 2:
        fail("usage: first_run.py <quov-desktop>")
    program = os.path.abspath(sys.argv[1])
    if not os.environ.get("DISPLAY"):
        sys.exit(subprocess.call(["dbus-run-session", "--", *x_server(SCREEN),
                                  sys.executable, os.path.abspath(__file__), program]))
    run(program)


if __name__ == "__main__":
    main()
