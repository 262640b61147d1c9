#!/usr/bin/python3
"""The status-bar icon in an XEmbed tray (no StatusNotifierItem host on the bus) under Xvfb, with
the tray tests/e2e/xembed_tray.cpp: the icon is drawn in the tray's own foreground colour, white
on a dark strip and black on a light one, and stands out from a strip that tells no colour; a
left click drops the panel under the icon, at GDK_SCALE 1 and 2 alike (the panel's 360 x 600
points are then 720 x 1200 pixels).

Usage: xembed_e2e.py <quov-desktop>   (starts its own X server and session bus when DISPLAY is unset)
"""
import collections
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import (  # noqa: E402
    Failure, Program, check, map_state, program_test_main, report_failure, wait_for, windows)
from tray_e2e import home_env  # noqa: E402

SCREEN = (1280, 800)
PANEL = (360, 600)
EDGE, GAP = 8, 6


def click(x, y):
    xlib = ctypes.CDLL("libX11.so.6")
    xtest = ctypes.CDLL("libXtst.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtest.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                           ctypes.c_ulong]
    xtest.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    display = xlib.XOpenDisplay(None)
    check(display, "cannot open the X display")
    xtest.XTestFakeMotionEvent(display, -1, x, y, 0)
    xlib.XFlush(display)
    time.sleep(0.2)
    xtest.XTestFakeButtonEvent(display, 1, 1, 0)
    xtest.XTestFakeButtonEvent(display, 1, 0, 0)
    xlib.XFlush(display)
    xlib.XCloseDisplay(display)


def docked_icon():
    """The icon's window in the tray as GTK sized it: (x, y, width, height) on the screen."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in tree.splitlines():
        if '("quov" "quov")' in line:
            words = line.split()
            width, height = (int(n) for n in words[-2].split("+")[0].split("x"))
            x, y = (int(n) for n in words[-1].split("+")[1:3])
            if width > 1 and height > 1:
                return x, y, width, height
    return None


def icon_pixels(x, y, width, height):
    raw = subprocess.run(["import", "-silent", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}",
                          "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
    return [raw[i:i + 3] for i in range(0, len(raw), 3)]


# A pixel of the icon stands out when a channel is this far from the tray's colour behind it, and
# the icon shows when this share of its window's pixels do (the bolt is thin at panel sizes).
STANDS_OUT = 100
SHOWN_SHARE = 0.06


def standing_out(icon):
    """The share of the icon window's pixels that stand out from the tray behind them, taken as
    the commonest colour in the window (the bolt covers well under half of it)."""
    pixels = icon_pixels(*icon)
    background = collections.Counter(pixels).most_common(1)[0][0]
    far = sum(1 for p in pixels if max(abs(a - b) for a, b in zip(p, background)) > STANDS_OUT)
    return far / len(pixels)


def run_one(program, home, tray_kind, scale, plain=False):
    tray = subprocess.Popen([os.path.join(os.path.dirname(program), "quov-xembed-tray"), tray_kind]
                            + (["plain"] if plain else []),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    running = []
    name = f"{tray_kind}-plain" if plain else tray_kind
    try:
        check(tray.stdout.readline().startswith("TRAY "), "the tray did not start")
        env = home_env(f"{home}/{name}", "en_US.UTF-8")
        env.pop("QUOV_TEST_START_PAGE", None)
        env["GDK_SCALE"] = str(scale)
        # Started in the background, so no window of ours covers the tray.
        quov = Program(program, env, name, args=("--background",))
        running.append(quov)
        words = tray.stdout.readline().split()
        check(words and words[0] == "ICON", f"the icon was not docked: {words}")
        time.sleep(1)  # the icon sizes its window once docked
        ix, iy, iw, ih = wait_for("the docked icon's window", docked_icon)

        # Drawn by name in the tray's foreground colour: white on the dark strip, black on the light;
        # a strip that tells no colour gets the bolt with its light edge.
        def share(match):
            pixels = icon_pixels(ix, iy, iw, ih)
            return sum(1 for p in pixels if match(p)) / len(pixels)
        if plain:
            drawn = wait_for("the icon standing out from the strip",
                             lambda: standing_out((ix, iy, iw, ih)) >= SHOWN_SHARE, 15)
        elif tray_kind == "dark":
            drawn = wait_for("the icon in white", lambda: share(lambda p: min(p) > 200) > 0.05 or None, 15)
        else:
            drawn = wait_for("the icon in black", lambda: share(lambda p: max(p) < 60) > 0.05 or None, 15)
        check(drawn, "the icon is drawn")

        click(ix + iw // 2, iy + ih // 2)
        width, height = PANEL[0] * scale, PANEL[1] * scale
        lo = EDGE * scale
        hi = max(SCREEN[0] - width - EDGE * scale, lo)
        want_x = min(max(ix + iw // 2 - width // 2, lo), hi)
        want_y = iy + ih + GAP * scale
        # The panel is built hidden at start, so only a shown window of its size is the dropped
        # panel; with no window manager (this tray has none) GTK moves a window it shows to its
        # new place a moment after mapping it.
        shown = []

        def placed():
            shown[:] = [w for w in windows()
                        if w[1:3] == (width, height) and map_state(w[0]) == "IsViewable"]
            return any(abs(w[3] - want_x) <= scale and abs(w[4] - want_y) <= scale for w in shown)
        try:
            wait_for("the panel", placed, 20)
        except Failure:
            where = [(w[3], w[4]) for w in shown] or "nowhere"
            raise Failure(f"at scale {scale} the panel is shown at {where}, not under the icon at "
                          f"({want_x}, {want_y})") from None
        quov.kill()
        running.remove(quov)
    except Failure as failure:
        output = running[0].output()[-3000:] if running else ""
        raise Failure(f"{name} tray at scale {scale}: {failure}\n{output}") from None
    finally:
        for program_run in running:
            program_run.kill()
        tray.stdin.close()
        tray.wait(timeout=10)


def run(program):
    home = tempfile.mkdtemp(prefix="quov-xembed-")
    try:
        run_one(program, home, "dark", 1)
        run_one(program, home, "light", 2)
        run_one(program, home, "dark", 2, plain=True)
        print("xembed_e2e: the icon drawn white on a dark tray and black on a light one, and "
              "standing out from a dark tray that tells no colour; the panel under the icon at "
              "scale 1 and 2")
        return 0
    except Failure as failure:
        return report_failure("xembed_e2e", failure, [])
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(program_test_main(run, screen=SCREEN, python="/usr/bin/python3"))
