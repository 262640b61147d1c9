#!/usr/bin/env python3
"""The page processes die, under Xvfb against the fake service: the program lives.

The main window shows a test page (tests/e2e/pages/crash_e2e.js) that holds a poll of the report
list, read every second. The test kills every page process of the program 0.2, 0.5, 1 and 3 s
after its launch, three times in a row for each, the later ones within seconds of the one before.
Its launch is over once it has reported its id to the engine: one that dies before that ends the
program inside the engine's launcher, which nothing in the program can catch. Each time the
program lives; until the page is loaded again, the poll of the load that died reads nothing; and
every window of ours (the main window, the look-up, the panel) loads its page again. At the end
the program quits with status 0.

Usage: crash_e2e.py <quov-desktop>   (starts its own X server and session bus when DISPLAY is unset)
"""
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import (  # noqa: E402
    Program, alive, check, fake_requests, page_processes, page_step, program_test_main,
    run_against_service, threads, wait_for)

AGES = (0.2, 0.5, 1.0, 3.0)
IN_A_ROW = 3
LIST_PATH = "/api/reports/tasks"
# The page's reads of the list; the program's own watcher asks for fewer.
PAGE_LIMIT = "40"
OUR_PAGES = ("crash_e2e.html", "lookup.html", "panel.html")
# A page is loaded again after a pause that grows while its process keeps dying and starts again
# once it has lived half a minute; the longest wait here covers the longest pause of a row and a slow
# load, never a hang.
RELOAD_CEILING = 120
SETTLED = 32


def pid_socket(pid):
    """What the socket a page process was given to report its id through is, while the process
    holds it: the last of its arguments names it; none once the process has closed it."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            args = f.read().split(b"\0")
        return os.readlink(f"/proc/{pid}/fd/{int(args[3])}")
    except (OSError, IndexError, ValueError):
        return None


def reported(pid, socket):
    """Whether a page process has told the engine who it is: it has closed the socket it was
    given for that (or its number now names another), or it has gone on to start its threads."""
    return socket is None or pid_socket(pid) != socket or threads(pid) > 1


def launched(pids):
    """Waits until each page process has reported its id to the engine, which it does first thing
    in its main: the moment its launch is over. The engine's launcher ends the whole program when
    one dies before that, whatever the program does."""
    sockets = {pid: pid_socket(pid) for pid in pids}
    wait_for("the new page processes to report to the engine",
             lambda: all(reported(pid, sockets[pid]) for pid in pids), RELOAD_CEILING)


def loads(run):
    counts = dict.fromkeys(OUR_PAGES, 0)
    # The test page prints its own line; the program's pages print the watcher's.
    for load in run.lines("QUOV-PAGE-LOAD") + run.lines("QUOV-CRASH-LOAD"):
        if load["page"] in counts:
            counts[load["page"]] += 1
    return counts


def page_reads(port):
    return sum(1 for seen in fake_requests(port, LIST_PATH)
               if f"limit={PAGE_LIMIT}" in seen.get("query", ""))


def kill_all(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def crash(program, home, env, port, running):
    run = Program(program, dict(env, QUOV_TEST_START_PAGE="crash_e2e.html"), "crash")
    running.append(run)

    def living(probe):
        """The probe of a wait that fails at once when the program has ended meanwhile."""
        def checked():
            alive(run, "while the test waited")
            return probe()
        return checked

    page_step(run, "QUOV-CRASH", "READY", 90)
    seen = set()
    for age in AGES:
        before = loads(run)
        ready = len(run.lines("QUOV-CRASH-READY"))
        for n in range(IN_A_ROW):
            if n == 0:
                victims = set(page_processes(run.process.pid))
                check(victims, "no page process to kill")
            else:
                # The processes the reload launched, killed `age` after their launch.
                victims = wait_for(f"the page processes launched after death {n} of the row",
                                   living(lambda: set(page_processes(run.process.pid)) - seen),
                                   RELOAD_CEILING)
                launched(victims)
                time.sleep(age)
                victims |= set(page_processes(run.process.pid)) - seen
            # Any that came up meanwhile (another window's reload) is killed once it has reported.
            launched(victims)
            kill_all(victims)
            seen |= victims
            if n == 0:
                # Until the reload launches its process, the load that died reads nothing.
                reads = page_reads(port)
                wait_for("a page process launched for the reload",
                         living(lambda: set(page_processes(run.process.pid)) - seen),
                         RELOAD_CEILING)
                check(page_reads(port) - reads <= 1,
                      f"the poll of a load that died read the list {page_reads(port) - reads} times")
            alive(run, f"after a page process died {age} s after its launch")
        wait_for(f"every window's page again after the deaths {age} s after launch",
                 living(lambda: all(loads(run)[page] > before[page] for page in OUR_PAGES)),
                 RELOAD_CEILING)
        wait_for("the page's poll again",
                 living(lambda: len(run.lines("QUOV-CRASH-READY")) > ready), RELOAD_CEILING)
        alive(run, f"after the deaths {age} s after launch")
        time.sleep(SETTLED)
    print(f"crash_e2e: {len(seen)} page processes killed, {IN_A_ROW} rounds in a row at each of "
          f"{AGES} s after launch; every window loaded its page again")
    run.quit()
    running.remove(run)
    return 0


def run(program):
    return run_against_service("crash_e2e", program, "quov-crash-e2e-", crash)


if __name__ == "__main__":
    sys.exit(program_test_main(run))
