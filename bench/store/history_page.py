#!/usr/bin/env python3
"""deals_history as a page calls it: the program (test build, for its measuring page
tests/e2e/pages/history_bench.js) runs under Xvfb on a copy of the store `bench_store history`
filled, and its main window's page calls the command one call after another, timing each from
the call to the parsed value. The first call renders the answers; the later ones give p50 and p99.

Usage: history_page.py <build-test>/quov-desktop <work of bench_store history> [rounds]
"""
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/e2e"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from program_run import fail_if_ended  # noqa: E402
from shell_e2e import Program, wait_for, x_server  # noqa: E402


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p * (len(values) - 1) + 0.5))]


def measure(program, work, rounds):
    home = tempfile.mkdtemp(prefix="quov-history-page-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/config", XDG_DATA_HOME=f"{home}/data",
               XDG_STATE_HOME=f"{home}/state", XDG_CACHE_HOME=f"{home}/cache",
               XDG_RUNTIME_DIR=f"{home}/run", LANG="en_US.UTF-8", LANGUAGE="en_US",
               QUOV_TEST_START_PAGE=f"history_bench.html?folder=1&rounds={rounds}")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    os.makedirs(f"{home}/config/com.quov.desktop")
    os.makedirs(f"{home}/data/com.quov.desktop")
    with open(f"{home}/config/com.quov.desktop/settings.json", "w", encoding="utf-8") as f:
        json.dump({"region": "global", "setup_done": True}, f)
    filled = sqlite3.connect(os.path.join(work, "history-data", "deal-folders.sqlite3"))
    copy = sqlite3.connect(f"{home}/data/com.quov.desktop/deal-folders.sqlite3")
    filled.backup(copy)
    copy.close()
    filled.close()
    run = Program(program, env, "program")
    try:
        result = wait_for("the measuring page", lambda: run.line("QUOV-HISTORY-BENCH") or
                          fail_if_ended(run.process, "history_page", run.output()), 300)
    finally:
        run.kill()
        shutil.rmtree(home, ignore_errors=True)
    if "error" in result:
        print(f"history_page: deals_history failed: {result['error']}", file=sys.stderr)
        return 1
    later = result["ms"][1:]
    print(f"deals_history of {result['turns']} turns as a page calls it: first call "
          f"{result['ms'][0]:.0f} ms, later calls p50 {percentile(later, 0.5):.0f} ms, p99 "
          f"{percentile(later, 0.99):.0f} ms over {len(later)} calls (goal < 50 ms)")
    return 0


def main():
    if len(sys.argv) not in (3, 4):
        print("usage: history_page.py <build-test>/quov-desktop <work> [rounds]", file=sys.stderr)
        return 2
    program = os.path.abspath(sys.argv[1])
    work = os.path.abspath(sys.argv[2])
    if not os.environ.get("DISPLAY"):
        return subprocess.call(["dbus-run-session", "--", *x_server(),
                                sys.executable, os.path.abspath(__file__), *sys.argv[1:]])
    return measure(program, work, int(sys.argv[3]) if len(sys.argv) > 3 else 100)


if __name__ == "__main__":
    sys.exit(main())
