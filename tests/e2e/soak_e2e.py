#!/usr/bin/env python3
"""The program outlives many page calls, under Xvfb against the fake service.

1. From a test page (tests/e2e/pages/soak_e2e.js): 30,000 round trips of test_echo and
   test_echo_async, every answer checked; 5,000 app_wait_for_change calls from one page load, each
   ending the one before; then an async command answers within 1 s, and the program's threads are
   back within 20 of where they were after signing in, within 10 s.
2. Today, shown in the main window, is reloaded 300 times (Ctrl+R). The program lives, its threads
   come back within 20 of where they were, Today draws its reports after the last load, and the
   service is asked for the report list no more often than by one Today alone: the polls of the
   loads before are over.

Usage: soak_e2e.py <quov-desktop>   (starts its own X server and session bus when DISPLAY is unset)
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import (  # noqa: E402
    Program, alive, centre, check, fake, fake_requests, main_window, page_processes, page_shots,
    page_step, press_keys, program_test_main, raise_and_focus, resident_kib, run_against_service,
    threads, wait_for)

CALLS = 30_000
POLLS = 5_000
RELOADS = 300
THREADS_BACK = 20
LIST_PATH = "/api/reports/tasks"
# Today reads the report list every 30 s while shown, and the report watcher every 30 s: over
# this window one Today alone asks about 4 times.
COUNT_SECONDS = 65
MOST_LIST_READS = 6
RUNNING = "Soak scan"



def memory(run):
    """The program's resident memory and its page processes', in MB, as one line's words."""
    pages = page_processes(run.process.pid)
    return (f"the program {resident_kib(run.process.pid) // 1024} MB, its page processes "
            f"{' + '.join(str(resident_kib(pid) // 1024) for pid in pages) or 'none'} MB")


def todays_loads(run):
    return sum(1 for load in run.lines("QUOV-PAGE-LOAD") if load["page"] == "app.html")


def list_reads(port):
    return len(fake_requests(port, LIST_PATH))


def threads_back(run, start, when):
    wait_for(f"the threads {when} back within {THREADS_BACK} of {start}",
             lambda: threads(run.process.pid) <= start + THREADS_BACK)


def running_report(port):
    now = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    tasks = {"tasks": [{"items": [{"task_id": "T-1", "slug": "deal-scan", "status": "running",
                                   "title": RUNNING, "created_at": now}]}]}
    fake(port, "/fake/reports", json.dumps(tasks).encode())


def soak(program, home, env, port, running):
    running_report(port)
    page = f"soak_e2e.html?calls={CALLS}&polls={POLLS}"
    run = Program(program, dict(env, QUOV_TEST_START_PAGE=page), "soak")
    running.append(run)
    page_step(run, "QUOV-SOAK", "SIGNED-IN", 60)
    time.sleep(2)
    start = threads(run.process.pid)

    calls = page_step(run, "QUOV-SOAK", "CALLS", 600)
    check(calls == {"calls": CALLS, "wrong": 0, "failed": 0}, f"the round trips: {calls}")
    polls = page_step(run, "QUOV-SOAK", "POLLS", 120)
    check(polls == {"polls": POLLS, "replaced": POLLS - 1, "other": 0}, f"the held polls: {polls}")
    answered = page_step(run, "QUOV-SOAK", "ANSWERED", 30)
    check(answered["ms"] < 1000, f"an async command took {answered['ms']} ms after the floods")
    alive(run, "after the calls")
    threads_back(run, start, "after the calls")
    print(f"soak_e2e: {CALLS} round trips and {POLLS} held polls; an async answer in "
          f"{answered['ms']} ms; threads {start} -> {threads(run.process.pid)}; {memory(run)}")

    wait_for("Today", lambda: page_shots(run, "app.html"), 60)
    main = main_window()
    raise_and_focus(main)
    for n in range(RELOADS):
        loaded = todays_loads(run)
        press_keys(*centre(main), "Control_L", "r")
        wait_for(f"Today's load {n + 1}", lambda: todays_loads(run) > loaded, 30)
        if n % 50 == 49:
            alive(run, f"after {n + 1} reloads")
    time.sleep(3)
    alive(run, "after the reloads")
    threads_back(run, start, "after the reloads")
    wait_for("Today's running report after the last load",
             lambda: RUNNING in ((page_shots(run, "app.html")[-1].get("cards") or {}).get("today-running") or ""),
             30)

    before = list_reads(port)
    time.sleep(COUNT_SECONDS)
    reads = list_reads(port) - before
    check(reads <= MOST_LIST_READS,
          f"the report list was read {reads} times in {COUNT_SECONDS} s after {RELOADS} reloads")
    alive(run, "at the end")
    print(f"soak_e2e: {RELOADS} reloads of Today; the report list read {reads} times in "
          f"{COUNT_SECONDS} s after them; threads {threads(run.process.pid)}; {memory(run)}")
    run.quit()
    running.remove(run)
    return 0


def run(program):
    return run_against_service("soak_e2e", program, "quov-soak-e2e-", soak)


if __name__ == "__main__":
    sys.exit(program_test_main(run, tools=("xdotool",)))
