#!/usr/bin/env python3
"""Time from process start to the first page drawn, and the idle memory of the process tree.

Usage: first_page.py <build folder> [runs]   (starts its own X server and session bus)
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from program_run import fail_if_ended, tree, x_server  # noqa: E402

DRAWN = "QUOV-E2E-DRAWN"


def memory_kib(pid):
    rss = pss = 0
    for member in tree(pid):
        try:
            with open(f"/proc/{member}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            pass
    return rss, pss, len(tree(pid))


def one_run(program, env, measure_memory):
    out_path = os.path.join(env["HOME"], "out.txt")
    with open(out_path, "w") as out:
        start = time.monotonic()
        child = subprocess.Popen([program], env=env, stdout=out, stderr=subprocess.STDOUT)
        drawn = None
        while time.monotonic() - start < 30:
            with open(out_path, errors="replace") as f:
                if DRAWN in f.read():
                    drawn = time.monotonic() - start
                    break
            time.sleep(0.002)
        memory = None
        if measure_memory and drawn is not None:
            time.sleep(5)
            memory = memory_kib(child.pid)
        fail_if_ended(child, "first_page", open(out_path, errors="replace").read())
        child.send_signal(signal.SIGUSR2)
        try:
            child.wait(timeout=15)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
    if drawn is None:
        sys.exit("first_page: the page was never drawn")
    return drawn, memory


def run(build, runs):
    program = os.path.join(os.path.abspath(build), "quov-desktop")
    home = tempfile.mkdtemp(prefix="quov-bench-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/config", XDG_DATA_HOME=f"{home}/data",
               XDG_STATE_HOME=f"{home}/state", XDG_CACHE_HOME=f"{home}/cache",
               XDG_RUNTIME_DIR=f"{home}/run", QUOV_TEST_START_PAGE="e2e.html")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    try:
        cold, _ = one_run(program, env, False)  # first start: creates the data folders
        times, memory = [], None
        for i in range(runs):
            drawn, measured = one_run(program, env, i == runs - 1)
            times.append(drawn)
            memory = measured or memory
        print(f"first page drawn, first start:  {cold * 1000:.0f} ms")
        print(f"first page drawn, later starts: median {statistics.median(times) * 1000:.0f} ms, "
              f"min {min(times) * 1000:.0f} ms, max {max(times) * 1000:.0f} ms ({runs} runs)")
        if memory:
            rss, pss, processes = memory
            print(f"idle memory after 5 s, {processes} processes: RSS {rss / 1024:.0f} MiB, "
                  f"PSS {pss / 1024:.0f} MiB")
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: first_page.py <build folder> [runs]")
    runs = int(sys.argv[2]) if len(sys.argv) == 3 else 10
    if not os.environ.get("DISPLAY"):
        sys.exit(subprocess.call(["dbus-run-session", "--", *x_server(), sys.executable,
                                  os.path.abspath(__file__), *sys.argv[1:]]))
    run(sys.argv[1], runs)


if __name__ == "__main__":
    main()
