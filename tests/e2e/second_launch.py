#!/usr/bin/env python3
"""A second launch right after the first, while the first is still starting (an instance started
at login and a click on the launcher, or a double click): every later launch hands over and exits
0, and the first finishes its start, runs on, and shows its main window although it was started
with --background.

Usage: second_launch.py <quov-desktop>   (starts its own X server and session bus when DISPLAY is
unset)
"""
import functools
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import shell_e2e as e2e  # noqa: E402

LATER_LAUNCHES = 40


def run(program):
    return e2e.run_in_home("second_launch", "quov-e2e-second-",
                           functools.partial(launched_while_starting, program))


def launched_while_starting(program, home, running):
    env = e2e.home_env(home, QUOV_TEST_START_PAGE="e2e.html")
    socket_path = f"{env['XDG_RUNTIME_DIR']}/com.quov.desktop.sock"
    first = e2e.Program(program, env, "first", ["--background"])
    running.append(first)
    e2e.wait_for("the first launch's claim", lambda: os.path.exists(socket_path))
    # Later launches one after another from the moment of the claim, so that some arrive
    # before the first one's setup and some after it.
    for n in range(LATER_LAUNCHES):
        if first.process.poll() is not None or first.line("QUOV-E2E"):
            break
        later = e2e.Program(program, env, f"later{n}")
        status = later.ended(f"later launch {n}")
        e2e.check(status == 0, f"later launch {n} ended with {status}: {later.output()}")
        e2e.check("QUOV-E2E" not in later.output(), f"later launch {n} showed a page")
        time.sleep(0.05)
    e2e.check(first.process.poll() is None,
              f"the first launch ended with {first.process.poll()} while starting")
    result = e2e.wait_for("the first launch's page", lambda: first.line("QUOV-E2E"))
    e2e.check(result["bridge"] is True, "the page has no bridge")
    main = e2e.wait_for("the main window",
                        lambda: [w for w in e2e.windows() if w[1:3] == e2e.MAIN_SIZE])
    e2e.check(len(main) == 1, f"{len(main)} main windows")
    e2e.wait_for("the main window shown", lambda: e2e.map_state(main[0][0]) == "IsViewable")
    first.quit()
    running.remove(first)
    print("second_launch: later launches handed over while the first started; it runs on")
    return 0


if __name__ == "__main__":
    sys.exit(e2e.program_test_main(run))
