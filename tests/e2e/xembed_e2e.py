#!/usr/bin/python3
"""The status-bar icon in an XEmbed tray (no StatusNotifierItem host on the bus) under Xvfb, with
the tray tests/e2e/xembed_tray.cpp: the icon is drawn in the tray's own foreground colour, white
on a dark strip and black on a light one, and stands out from a strip that tells no colour; a
left click drops the panel under the icon, at GDK_SCALE 1 and 2 alike (the panel's 360 x 600
points are then 720 x 1200 pixels).

Usage: xembed_e2e.py <quov-desktop>   (starts its own X server and session bus when DISPLAY is unset)
"""
import functools
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import (  # noqa: E402
    SET_UP, SHOWN_SHARE, Failure, Program, check, click, docked_icon, home_env, locale_env, map_state,
    panel_place, program_test_main, run_in_home, screen_pixels, standing_out, wait_for, windows)

SCREEN = (1280, 800)


def run_one(program, home, tray_kind, scale, plain=False):
    tray = subprocess.Popen([os.path.join(os.path.dirname(program), "quov-xembed-tray"), tray_kind]
                            + (["plain"] if plain else []),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    running = []
    name = f"{tray_kind}-plain" if plain else tray_kind
    try:
        check(tray.stdout.readline().startswith("TRAY "), "the tray did not start")
        env = home_env(f"{home}/{name}", SET_UP, GDK_SCALE=str(scale), **locale_env("en_US.UTF-8"))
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
            pixels = screen_pixels((ix, iy, iw, ih))
            return sum(1 for p in pixels if match(p)) / len(pixels)
        if plain:
            drawn = wait_for("the icon standing out from the strip",
                             lambda: standing_out((ix, iy, iw, ih)) >= SHOWN_SHARE)
        elif tray_kind == "dark":
            drawn = wait_for("the icon in white", lambda: share(lambda p: min(p) > 200) > 0.05 or None)
        else:
            drawn = wait_for("the icon in black", lambda: share(lambda p: max(p) < 60) > 0.05 or None)
        check(drawn, "the icon is drawn")

        click(ix + iw // 2, iy + ih // 2)
        want_x, want_y, width, height = panel_place(ix, iy, iw, ih, scale, SCREEN)
        # The panel is built hidden at start, so only a shown window of its size is the dropped
        # panel; with no window manager (this tray has none) GTK moves a window it shows to its
        # new place a moment after mapping it.
        shown = []

        def placed():
            shown[:] = [w for w in windows()
                        if w[1:3] == (width, height) and map_state(w[0]) == "IsViewable"]
            return any(abs(w[3] - want_x) <= scale and abs(w[4] - want_y) <= scale for w in shown)
        try:
            wait_for("the panel", placed)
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
    return run_in_home("xembed_e2e", "quov-xembed-", functools.partial(each_tray, program))


def each_tray(program, home, running):
    run_one(program, home, "dark", 1)
    run_one(program, home, "light", 2)
    run_one(program, home, "dark", 2, plain=True)
    print("xembed_e2e: the icon drawn white on a dark tray and black on a light one, and "
          "standing out from a dark tray that tells no colour; the panel under the icon at "
          "scale 1 and 2")
    return 0


if __name__ == "__main__":
    sys.exit(program_test_main(run, screen=SCREEN, python="/usr/bin/python3"))
