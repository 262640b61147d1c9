#!/usr/bin/env python3
"""The look-up under Xvfb with a window manager (openbox) and the fake service: a helper program
(quov-selection-helper) has the focus and owns PRIMARY with a name split over two lines; pressing
Alt+Shift+B opens the `lookup` window in front, filled and searching (the service sees the tidied
query with limit=5), without a key event reaching the helper and with its CLIPBOARD untouched;
Escape gives the helper the focus back; a second press hides the look-up; from the program's own
main window the look-up opens empty, and hidden and shown again at once it still comes in front.
When the helper holds the key first, the program warns and runs on. The palettes, made ready
out of sight after start, reach neither the window manager nor the focus before they are asked for.

Usage: lookup_e2e.py <quov-desktop>   (starts its own X server and session bus when DISPLAY is unset)
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import (  # noqa: E402
    Failure, Program, against_service, check, fake_requests, map_state, program_test_main,
    report_failure, role_of, screen_colours, selection_helper, start_window_manager, wait_for,
    window_with_role, x)

SELECTED = "  ACME\n Bio "


def active_window():
    out = x("xprop", "-root", "_NET_ACTIVE_WINDOW")
    return int(out.split()[-1], 16) if "#" in out else 0


def managed_roles():
    """The roles of the windows the window manager lists."""
    listed = x("xprop", "-root", "_NET_CLIENT_LIST").split("#", 1)[-1]
    return {role_of(int(w.strip(), 16)) for w in listed.split(",") if w.strip().startswith("0x")}


def searches(port):
    return [r["query"] for r in fake_requests(port, "/api/search/global")]


def press(keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", keys], check=True)


def run(program):
    with against_service(program, "quov-lookup-e2e-") as (home, env, port, running):
        try:
            return look_ups(program, home, env, port, running)
        except Failure as failure:
            describe_windows()
            return report_failure("lookup_e2e", failure, running)


def describe_windows():
    """Which window has the focus, ours, and the look-up's state: what a failure needs told."""
    active = active_window()
    print(f"active window {active:#x} role {role_of(active)!r}", file=sys.stderr)
    for line in x("xwininfo", "-root", "-tree").splitlines():
        if "QUOV" in line or "quov" in line:
            print(line, file=sys.stderr)
    look = window_with_role("lookup")
    if look:
        print(x("xprop", "-id", str(look), "_NET_WM_STATE", "_NET_WM_USER_TIME", "WM_STATE"),
              x("xwininfo", "-id", str(look)), file=sys.stderr)


def look_ups(program, home, env, port, running):
    build = os.path.dirname(program)
    start_window_manager(env, running)
    # The test page opens the site's /chat in the `web` window, which signs in (a cookie), and
    # tells when the program is signed in: a look-up before that finds nothing to search with.
    env["QUOV_TEST_START_PAGE"] = "e2e.html?open=%2Fchat&signed=1"

    # 1. The helper holds Alt+Shift+B first: the program warns and runs on.
    blocker, _ = selection_helper(build, env, SELECTED, grab=True)
    running.append(blocker)
    first = Program(program, env, "program-blocked")
    running.append(first)
    wait_for("the shortcut warning", lambda: "could not register the look-up shortcut" in first.output())
    time.sleep(1)
    check(first.process.poll() is None, "the program ended without its shortcut")
    first.stop()
    blocker.stop()
    running.remove(first)
    running.remove(blocker)

    program_run = Program(program, env, "program")
    running.append(program_run)
    # While the program starts and signs in, the palettes draw their first frame out of sight:
    # no window manager sees them and they never take the focus before they are asked for.
    def signed_in_no_palette():
        seen = managed_roles() | {role_of(active_window())}
        check(not seen & {"lookup", "panel"}, f"a palette shown unasked: {sorted(seen)}")
        return "QUOV-E2E-SIGNED-IN" in program_run.output()
    wait_for("the sign-in", signed_in_no_palette, 60)

    # 2. Over the helper: the look-up comes up in front, filled and searching.
    owner, helper_window = selection_helper(build, env, SELECTED)
    running.append(owner)
    subprocess.run(["xdotool", "windowactivate", "--sync", str(helper_window)], check=True)
    wait_for("the helper in front", lambda: active_window() == helper_window)
    press("alt+shift+b")
    wait_for("the look-up in front", lambda: role_of(active_window()) == "lookup")
    wait_for("the service search", lambda: "q=ACME+Bio&limit=5" in searches(port))
    check(searches(port) == ["q=ACME+Bio&limit=5"], f"searches: {searches(port)}")
    # Alt and Shift go to the focused program as always; the grabbed B never does.
    check("KEY b" not in owner.output(), f"the B key reached the helper: {owner.output()}")
    check("ASKED CLIPBOARD" not in owner.output(), "the clipboard was read")
    check("ASKED PRIMARY" in owner.output(), "the selection was not read")
    # Asked of its own window: a search over all windows fails when one goes away meanwhile.
    check(map_state(helper_window) == "IsViewable", "the helper went away")

    # 3. Escape hides it and gives the helper the focus back.
    press("Escape")
    wait_for("the helper in front again", lambda: active_window() == helper_window)
    lookup_window = window_with_role("lookup")
    check(lookup_window and map_state(lookup_window) != "IsViewable", "the look-up is still shown")

    # 4. A second press while it is in front hides it.
    press("alt+shift+b")
    wait_for("the look-up in front", lambda: role_of(active_window()) == "lookup")
    press("alt+shift+b")
    wait_for("the helper in front after the second press", lambda: active_window() == helper_window)

    # 5. From the program's own main window it opens empty: nothing more is searched.
    # The main window is the program's largest: 1360x860, or the whole screen when the window
    # manager maximised it; the `web` window is 1280x840.
    def area(line):
        width, height = line.split(")")[-1].split()[0].split("+")[0].split("x")
        return int(width) * int(height)
    ours = [line for line in x("xwininfo", "-root", "-tree").splitlines()
            if '"QUOV": ("com.quov.desktop"' in line]
    main = [int(max(ours, key=area).split()[0], 16)] if ours else []
    check(main, "no main window to focus")
    subprocess.run(["xdotool", "windowactivate", "--sync", str(main[0])], check=False)
    before = len(searches(port))
    press("alt+shift+b")
    wait_for("the look-up in front", lambda: role_of(active_window()) == "lookup")
    time.sleep(1)
    check(len(searches(port)) == before, f"an empty look-up searched: {searches(port)}")

    # 6. Hidden and at once shown again, it comes in front: the focus it lost as it was hidden
    # must not count against it before the window manager gives it the focus back.
    # Each press is waited for, as a person's would be: a press the program takes only after
    # the main window came in front finds the look-up shown behind it and brings it back.
    for _ in range(6):
        press("alt+shift+b")
        wait_for("the look-up hidden", lambda: map_state(lookup_window) != "IsViewable")
        subprocess.run(["xdotool", "windowactivate", "--sync", str(main[0])], check=False)
        press("alt+shift+b")
        wait_for("the look-up in front once more", lambda: role_of(active_window()) == "lookup")
    colours = screen_colours()
    check(colours > 8, f"the screenshot looks blank ({colours} colours)")
    print("lookup_e2e: warning without the shortcut, filled look-up over another program, service "
          "searched, no key or clipboard touched, focus given back, toggle, empty from inside, shown again at once")
    return 0


if __name__ == "__main__":
    sys.exit(program_test_main(run, tools=("openbox", "xdotool", "xprop")))
