#!/usr/bin/env python3
"""The end of a session while the program is still starting is a quit like the menu's, under Xvfb
against the fake service.

The program is sent SIGTERM (a logout or a shutdown) and SIGHUP (its terminal closed) at several
moments of its start: before the display is open, while it opens, while the windows are built and
once the main loop runs. Each time it ends with status 0 and writes .window-state.json as it ends,
as the quit does, instead of being ended by the signal. The moments count from the first lines
of the program's main, seen from outside as SIGPIPE being ignored: before them the dynamic loader
is still at work, which on a busy machine can take a few tenths of a second, and no program
catches a signal there.

Usage: early_end_e2e.py <quov-desktop>   (starts its own X server and session bus when DISPLAY is
unset)
"""
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import (  # noqa: E402
    APP_CONFIG, WAIT, Program, check, program_test_main, run_against_service, web_processes,
    wait_for)

MOMENTS = (0.0, 0.05, 0.3, 1.0, 2.0)  # seconds from the program's first lines to the signal
STATE_FILE = f"{APP_CONFIG}/.window-state.json"
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")


def in_main(run):
    """Whether the program runs its main: one of its first lines there ignores SIGPIPE, which it
    is started with at its default."""
    with open(f"/proc/{run.process.pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("SigIgn:"):
                return int(line.split()[1], 16) & (1 << (signal.SIGPIPE - 1)) != 0
    return False


def ended_while_starting(program, env, state_file, name, signum, moment):
    what = f"{name} {moment} s into the start"
    if os.path.exists(state_file):
        os.remove(state_file)
    run = Program(program, env, f"{name.lower()}-{moment}")
    try:
        deadline = time.monotonic() + WAIT
        while not in_main(run):
            check(run.process.poll() is None and time.monotonic() < deadline,
                  f"{what}: the program never reached its main")
            time.sleep(0.001)
        time.sleep(moment)
        check(run.process.poll() is None,
              f"{what}: the program had already ended with {run.process.poll()}")
        web = web_processes(run.process.pid)
        run.process.send_signal(signum)
        status = run.ended(what)
    finally:
        run.kill()
    output = run.output()
    check(status == 0, f"{what}: the program ended with status {status}:\n{output[-3000:]}")
    for mark in SANITIZER_MARKS:
        check(mark not in output, f"{what}: a sanitizer report:\n{output[-6000:]}")
    check(os.path.exists(state_file), f"{what}: .window-state.json was not written at the end")
    # The next start must not meet this one's page processes still writing the pages' storage.
    wait_for(f"{what}: the web processes to end",
             lambda: not any(os.path.exists(f"/proc/{pid}") for pid in web))
    print(f"early_end: {what}: status 0, window state written", flush=True)


def ends(program, home, env, port, running):
    state_file = os.path.join(home, STATE_FILE)
    for name, signum in (("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP)):
        for moment in MOMENTS:
            ended_while_starting(program, env, state_file, name, signum, moment)
    print("early_end: SIGTERM and SIGHUP at every moment of the start ended the program as a "
          "quit does")
    return 0


def run(program):
    return run_against_service("early_end", os.path.realpath(program), "quov-early-end-", ends)


if __name__ == "__main__":
    sys.exit(program_test_main(run))
