#!/usr/bin/python3
"""The app menu of the real program (test build) under Xvfb, by keys only: Ctrl+1 shows Today in
the main window; F10 opens the menu bar, and Check for Updates… asks the fake feed, which offers
the running version, so "QUOV <version> is the latest version." is shown in a dialog, closed with
Return; Ctrl+Q ends the program with status 0.

The feed is update_e2e.py's; the page shown is read from the lines of tests/e2e/pages/e2e_watch.js.
Usage: menu_e2e.py <quov-desktop>   (starts its own X server and session bus when DISPLAY is unset)
"""
import functools
import json
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import (  # noqa: E402
    SET_UP, Program, centre, check, dialogs, home_env, locale_env, main_window, page_shots,
    press_keys, program_test_main, run_in_home, serve, wait_for)

FEED = "/desktop/latest.json"


def running_version():
    """The version this source tree builds, from its project line."""
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    with open(os.path.join(root, "CMakeLists.txt"), encoding="utf-8") as f:
        return re.search(r"project\(\S+ VERSION (\S+)", f.read()).group(1)


def run(program):
    files = {}
    server = serve(files)
    port = server.server_address[1]
    files[FEED] = json.dumps({
        "version": running_version(), "notes": "", "pub_date": "2026-01-01T00:00:00Z",
        "platforms": {"linux-x86_64": {"url": f"http://127.0.0.1:{port}/q.zip", "signature": "c2ln"}}}).encode()
    try:
        return run_in_home("menu_e2e", "quov-menu-e2e-", functools.partial(by_keys, program, server))
    finally:
        server.shutdown()


def by_keys(program, server, home, running):
    env = home_env(home, SET_UP, QUOV_TEST_SERVICE_PORT=str(server.server_address[1]),
                   QUOV_TEST_START_PAGE="chat.html", **locale_env("en_US.UTF-8"))
    quov = Program(program, env, "menu")
    running.append(quov)
    wait_for("the chat screen", lambda: page_shots(quov, "chat.html"), 60)
    keys_at = centre(main_window())

    # View > Today by its key.
    press_keys(*keys_at, "Control_L", "1")
    wait_for("Today", lambda: page_shots(quov, "app.html"))

    # QUOV > Check for Updates…: F10 opens the bar's first menu; Home goes to its first entry
    # (About QUOV) wherever F10 left the selection, and the next one is the check.
    check(not dialogs(), f"a dialog before the check: {dialogs()}")
    for key in ("F10", "Down", "Home", "Down", "Return"):
        press_keys(*keys_at, key)
        time.sleep(0.3)  # one key after the other, as typed
    # The menu's own window goes as the entry is chosen; the check asks the feed, then says so.
    wait_for("the feed to be asked", lambda: FEED in server.asked)
    shown = wait_for("the up-to-date dialog", dialogs)[0]
    # No window manager gives the dialog the focus: it is given it here.
    subprocess.run(["xdotool", "windowfocus", "--sync", shown[0]], check=True)
    press_keys(*centre(shown), "Return")
    wait_for("the dialog to close", lambda: not dialogs())

    # QUOV > Quit by its key.
    press_keys(*keys_at, "Control_L", "q")
    status = quov.ended("the program after Ctrl+Q")
    running.remove(quov)
    check(status == 0, f"Ctrl+Q ended the program with {status}")
    print("menu_e2e: Ctrl+1 showed Today, Check for Updates… asked the feed and said up to date, "
          "Ctrl+Q quit with 0")
    return 0


if __name__ == "__main__":
    sys.exit(program_test_main(run, screen=(1600, 1000)))
