#!/usr/bin/python3
"""The menu-bar panel through real status-bar hosts under Xvfb, with a window manager (openbox)
and the fake service. e2e_xembed places the panel under the icon of its own XEmbed tray at scale 1
and 2; this test covers the rest. In trayer (a real XEmbed tray, which tells its icons no colour
to draw in) the icon stands out from a dark tint and from a light one; a left click on the icon
drops the panel under it, a second click hides it, and a click on another program hides it. On the
StatusNotifierItem path (this script is the watcher and host on the private bus) Activate with the
host's pointer coordinates drops the panel under that point, or above it in the lower half of the
screen, kept off the screen's edges, at GDK_SCALE 1 and 2; a second Activate and a click on another
program hide it. (The panel has no Escape key of its own: it closes by a click elsewhere.)

Usage: panel_e2e.py <quov-desktop>   (starts its own X server and session bus when DISPLAY is unset)
"""
import functools
import os
import sys
import time

import dbus
import dbus.service

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import (  # noqa: E402
    SHOWN_SHARE, Failure, Program, check, click, docked_icon, map_state, panel_place, program_test_main,
    run_against_service, screen_colours, selection_helper, session_bus, standing_out, start_window_manager,
    wait_for, window_with_role, x)
from tray_e2e import WATCHER, Watcher  # noqa: E402

SCREEN = (1800, 1400)
# After a hiding the panel ignores clicks for 400 ms (the click that took its focus away).
REOPEN_GUARD = 0.6
# Trayer's background, opaque: a dark panel and a light one.
TINTS = {"dark": "0x202020", "light": "0xe8e8e8"}


def panel_window():
    return wait_for("the panel window", lambda: window_with_role("panel"))


def placed(window):
    """The panel's (x, y, width, height) on the screen."""
    info = {}
    for line in x("xwininfo", "-id", str(window)).splitlines():
        key, _, value = line.strip().partition(":")
        info[key] = value.strip()
    return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
            int(info["Width"]), int(info["Height"]))


def expect_shown(where, want):
    window = panel_window()
    wait_for(f"the panel shown {where}", lambda: map_state(window) == "IsViewable")
    # The page is drawn: a blank or unpainted window is one colour.
    wait_for(f"the panel page drawn {where}", lambda: screen_colours(placed(window)) > 8)
    at = placed(window)
    check(all(abs(a - b) <= 1 for a, b in zip(at, want)), f"{where}: the panel is at {at}, not {want}")
    return window


def expect_hidden(window, why):
    wait_for(f"the panel hidden by {why}", lambda: map_state(window) != "IsViewable")


def start_trayer(env, tint):
    return Program("trayer", env, f"trayer-{tint}",
                   ["--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                    "--SetDockType", "true", "--expand", "false", "--transparent", "true", "--alpha", "0",
                    "--tint", TINTS[tint]])


def expect_standing_out(tint):
    """The icon docked in trayer; it must stand out from the tint around it."""
    wait_for(f"the icon docked in the {tint} trayer", docked_icon)
    time.sleep(1)  # the icon sizes its window once docked
    icon = docked_icon()
    seen = []

    def shows():
        seen.append(standing_out(icon))
        return seen[-1] >= SHOWN_SHARE
    try:
        wait_for(f"the icon standing out from the {tint} tint", shows)
    except Failure:
        raise Failure(f"on the {tint} tint only {max(seen):.0%} of the icon's pixels stand out from "
                      f"the tray") from None
    return icon


def click_on(window):
    wx, wy, width, height = placed(window)
    click(wx + width // 2, wy + height // 2)


def start_program(program, env, name, scale):
    return Program(program, dict(env, GDK_SCALE=str(scale)), name, ["--background"])


def through_trayer(program, env, other):
    """Trayer docks the icon (no watcher on the bus yet, so the item falls back to XEmbed); a
    trayer started after the first one stops docks it again, as after a panel restart."""
    tray = start_trayer(env, "light")
    quov = start_program(program, env, "quov-trayer", 1)
    try:
        expect_standing_out("light")
        tray.stop()
        tray = start_trayer(env, "dark")
        icon = expect_standing_out("dark")
        want = panel_place(*icon, 1, SCREEN)
        click(icon[0] + icon[2] // 2, icon[1] + icon[3] // 2)
        panel = expect_shown("under the trayer icon", want)
        # The second click takes the focus from the panel, hiding it; the click then finds it
        # hidden a moment ago and leaves it so.
        click(icon[0] + icon[2] // 2, icon[1] + icon[3] // 2)
        expect_hidden(panel, "a second click on the icon")
        time.sleep(REOPEN_GUARD + 1)
        check(map_state(panel) != "IsViewable", "the second click on the icon showed the panel again")
        click(icon[0] + icon[2] // 2, icon[1] + icon[3] // 2)
        expect_shown("under the trayer icon again", want)
        click_on(other)
        expect_hidden(panel, "a click on another program")
    except Failure as failure:
        raise Failure(f"trayer: {failure}\n{quov.output()[-3000:]}") from None
    finally:
        quov.stop()
        tray.stop()


def through_watcher(program, env, bus, watcher, other, scale):
    watcher.items.clear()
    quov = start_program(program, env, f"quov-sni-{scale}", scale)
    try:
        service, _ = wait_for("the item's registration", lambda: watcher.items and watcher.items[0])
        item = bus.get_object(service, "/StatusNotifierItem")

        def activate(px, py):
            item.Activate(px, py, dbus_interface="org.kde.StatusNotifierItem")

        # The host gives the pointer's place on the screen, in pixels.
        top = (SCREEN[0] - 300, 12)
        activate(*top)
        panel = expect_shown(f"under the pointer at scale {scale}", panel_place(*top, 0, 0, scale, SCREEN))
        activate(*top)
        expect_hidden(panel, "a second Activate")

        time.sleep(REOPEN_GUARD)
        bottom = (40, SCREEN[1] - 12)
        activate(*bottom)
        expect_shown(f"above the pointer at scale {scale}", panel_place(*bottom, 0, 0, scale, SCREEN))
        click_on(other)
        expect_hidden(panel, "a click on another program")
    except Failure as failure:
        raise Failure(f"StatusNotifierItem at scale {scale}: {failure}\n{quov.output()[-3000:]}") from None
    finally:
        quov.stop()


def run(program):
    bus, loop = session_bus()
    try:
        return run_against_service("panel_e2e", program, "quov-panel-e2e-",
                                   functools.partial(through_both_hosts, bus))
    finally:
        loop.quit()


def through_both_hosts(bus, program, home, env, port, running):
    start_window_manager(env, running)
    # Another program on the screen, to click away from the panel.
    other_run, other = selection_helper(os.path.dirname(program), env, "another program")
    running.append(other_run)

    through_trayer(program, env, other)
    watcher_name = dbus.service.BusName(WATCHER, bus)  # noqa: F841 (held: the name is ours while it lives)
    watcher = Watcher(bus)
    for scale in (1, 2):
        through_watcher(program, env, bus, watcher, other, scale)
    print("panel_e2e: the icon stands out from trayer's dark and light tints; trayer's click "
          "drops the panel under the icon, a second click and a click elsewhere hide it; "
          "Activate drops it under or above the pointer at scale 1 and 2, a second Activate "
          "and a click elsewhere hide it")
    return 0


if __name__ == "__main__":
    sys.exit(program_test_main(run, tools=("openbox", "trayer", "xdotool", "xprop"), screen=SCREEN,
                               python="/usr/bin/python3"))
