#!/usr/bin/env python3
"""Page calls answered after the bridge has been quiet, under Xvfb against the fake service.

The engine takes each page message in one shared script context, which it drops after 10 s
without a message and makes anew for the next. A test page (tests/e2e/pages/quiet_e2e.js) starts
two held polls on each load and asks for the report list, which the fake service answers 13 s
later; with the answer it loads itself again, ending the held polls of the load before, 13 s
after they started. Over 40 such loads the program lives and every answer arrives.

Usage: quiet_e2e.py <quov-desktop>   (starts its own X server and session bus when DISPLAY is unset)
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import (  # noqa: E402
    WAIT, Program, alive, check, fake, page_step, program_test_main, run_against_service, wait_for)

CYCLES = 40
QUIET_MS = 13_000
LIST_PATH = "/api/reports/tasks"
# A load takes the service's 13 s and a little more; a loaded machine may take many times that
# little more, never many times the 13 s.
CYCLE_CEILING = 120


def quiet(program, home, env, port, running):
    fake(port, f"/fake/slow?ms={QUIET_MS}")
    fake(port, f"/fake/fail?path={LIST_PATH}&failure=slow")
    run = Program(program, dict(env, QUOV_TEST_START_PAGE=f"quiet_e2e.html?cycles={CYCLES}"),
                  "quiet")
    running.append(run)
    for n in range(CYCLES):
        def answered():
            alive(run, f"in load {n + 1} of {CYCLES}")
            return [c for c in run.lines("QUOV-QUIET-CYCLE") if c["cycle"] == n]
        cycle = wait_for(f"the answer of load {n + 1}", answered, CYCLE_CEILING)[0]
        check(cycle["ms"] >= QUIET_MS - 1000, f"load {n + 1} was answered at once: {cycle}")
    page_step(run, "QUOV-QUIET", "DONE", WAIT)
    alive(run, "after the last load")
    print(f"quiet_e2e: {CYCLES} loads, each answered after {QUIET_MS // 1000} s of quiet and "
          "ending two held polls; the program lives")
    run.quit()
    running.remove(run)
    return 0


def run(program):
    return run_against_service("quiet_e2e", program, "quov-quiet-e2e-", quiet)


if __name__ == "__main__":
    sys.exit(program_test_main(run))
