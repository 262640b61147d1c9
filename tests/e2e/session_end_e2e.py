#!/usr/bin/env python3
"""The end of a session is a quit like the menu's, under Xvfb against the fake service.

While a deal folder is being read for the first time, the program is ended by SIGTERM (a logout
or a shutdown), by SIGHUP (its terminal closed) and by the loss of its X display (an X server of
this test's own, ended under it). Each time it ends with status 0, writes .window-state.json as
it ends, and leaves the store sound.

Usage: session_end_e2e.py <quov-desktop>   (starts its own X server and session bus when DISPLAY
is unset)
"""
import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quit_e2e import FILES, check_store, store_rows, store_with_a_large_folder  # noqa: E402
from shell_e2e import (  # noqa: E402
    APP_CONFIG, SCREEN, Failure, Program, check, handler_ready, program_test_main, run_against_service,
    wait_for, wait_while_progressing)

STATE_FILE = f"{APP_CONFIG}/.window-state.json"


def own_x_server():
    """An X server of this test's own, which it can end under a program; answers the process and
    its display."""
    ready_read, ready_write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(ready_write), "-screen", "0",
                               f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp", "-noreset"],
                              pass_fds=(ready_write,), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    os.close(ready_write)
    with os.fdopen(ready_read) as ready:
        number = ready.readline().strip()
    if not number:
        server.kill()
        server.wait()
        raise Failure("the test's own X server did not start")
    return server, f":{number}"


def ended_during_reading(run, end, what, store, state_file, stored):
    """Waits until the program has written its window state once while running and reads the
    folder, removes the state file, calls `end`, and checks how the program ended. Answers the
    files stored so far."""
    # The window state is written a moment after the window is placed; once that has happened
    # the file is removed, so only the exit can write it again.
    wait_for(f"{what}: the window state written while running",
             lambda: os.path.exists(state_file) or _ended(run, what), 60)
    time.sleep(1.5)
    os.remove(state_file)
    target = stored + 20
    wait_while_progressing(f"{what}: {target} files stored",
                           lambda: store_rows(store) >= target or _ended(run, what),
                           lambda: store_rows(store))
    check(store_rows(store) < FILES, f"{what}: the folder was read before the session ended")

    end()
    status = run.ended(f"{what}: the program")
    check(status == 0, f"{what}: the program ended with status {status}:\n{run.output()[-3000:]}")
    check(os.path.exists(state_file), f"{what}: .window-state.json was not written at the end")
    with open(state_file, encoding="utf-8") as f:
        kept = json.load(f)
    check("main" in kept, f"{what}: the window state holds {list(kept)}")
    statuses = check_store(store, what)
    now = sum(statuses.values())
    print(f"session_end: {what}: status 0, window state written, {now} files stored", flush=True)
    return now


def _ended(run, what):
    status = run.process.poll()
    check(status is None, f"{what}: the program ended early with status {status}:\n"
          f"{run.output()[-3000:]}")
    return False


def ends(program, home, env, port, running):
    store = store_with_a_large_folder(program, home, env, running)
    state_file = os.path.join(home, STATE_FILE)
    stored = 0
    for name, signum in (("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP)):
        run = Program(program, env, name.lower())
        running.append(run)
        wait_for(f"{name}: its handler", lambda: handler_ready(run, signum), 60)
        stored = ended_during_reading(run, lambda: run.process.send_signal(signum), name, store,
                                      state_file, stored)
        running.remove(run)

    server, display = own_x_server()
    try:
        run = Program(program, dict(env, DISPLAY=display), "display-lost")
        running.append(run)

        def end_the_display():
            server.terminate()
            server.wait(timeout=10)

        ended_during_reading(run, end_the_display, "the X display lost", store, state_file, stored)
        running.remove(run)
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()
    print("session_end: SIGTERM, SIGHUP and a lost display each ended the program as a quit does")
    return 0


def run(program):
    return run_against_service("session_end", os.path.realpath(program), "quov-session-end-", ends)


if __name__ == "__main__":
    sys.exit(program_test_main(run))
