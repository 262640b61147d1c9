#!/usr/bin/env python3
"""First run under Xvfb: the real program shows the region picker, a real mouse click on the
Global card chooses the region, and the main window moves on to the setup page.

Usage: first_run.py <quov-desktop>   (starts its own X server and session bus when DISPLAY is unset)
"""
import functools
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import (  # noqa: E402
    Program, check, click, home_env, main_window, program_test_main, run_in_home, screenshot, settings_of,
    wait_for)

ACCENT = (0x3B, 0x82, 0xF6)  # the region cards' site line
SCREEN = (1600, 1000)


def accent_pixels(raw):
    width, _ = SCREEN
    points = []
    for offset in range(0, len(raw), 3):
        r, g, b = raw[offset], raw[offset + 1], raw[offset + 2]
        if abs(r - ACCENT[0]) < 24 and abs(g - ACCENT[1]) < 24 and abs(b - ACCENT[2]) < 24:
            pixel = offset // 3
            points.append((pixel % width, pixel // width))
    return points


def picker_drawn():
    shot = screenshot(SCREEN)
    return shot if len(accent_pixels(shot)) > 40 else None


def run(program):
    return run_in_home("first_run", "quov-first-run-", functools.partial(region_chosen, program))


def region_chosen(program, home, running):
    env = home_env(home, LANG="C.UTF-8", LANGUAGE="en")
    child = Program(program, env, "program")
    running.append(child)
    main_window()
    # The picker is drawn once both cards show their site line in the accent colour.
    shot = wait_for("the region picker", picker_drawn)
    points = accent_pixels(shot)
    middle = (min(x for x, _ in points) + max(x for x, _ in points)) // 2
    global_card = [(x, y) for x, y in points if x > middle]
    china_card = [(x, y) for x, y in points if x < middle]
    check(global_card and china_card, "the picker does not show two region cards")
    x = sum(p[0] for p in global_card) // len(global_card)
    y = sum(p[1] for p in global_card) // len(global_card)
    check(settings_of(home).get("region") is None, "a region was stored before any click")

    click(x, y)
    region = wait_for("the region to be saved", lambda: settings_of(home).get("region"))
    check(region == "global", f"the click chose {region!r}, not 'global'")
    # The setup page replaces the picker: its cards' accent lines are gone from where they were
    # (the setup page has accent-coloured buttons of its own elsewhere).
    card_lines = set(points)
    wait_for("the setup page",
             lambda: len(card_lines & set(accent_pixels(screenshot(SCREEN)))) < len(points) // 4)
    check(child.process.poll() is None, f"the program ended with status {child.process.returncode}")
    print("first_run: picker -> click Global -> setup page")
    return 0


if __name__ == "__main__":
    sys.exit(program_test_main(run, screen=SCREEN))
