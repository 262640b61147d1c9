#!/usr/bin/env python3
"""The cost of each setup step at start, as the test build prints it (QUOV-SETUP-STEP lines), over
several starts of the real program under Xvfb, with the time from process start to the first page
drawn beside it; the reference is bench_bare_page, a bare WebKitGTK window, from process start to
its page loaded (the same X server, back to back).

Usage: setup_steps.py <test build folder> [runs]   (default 10; starts its own X server and session
bus when DISPLAY is unset)
"""
import collections
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from program_run import fail_if_ended, x_server  # noqa: E402

STEP = re.compile(r"^QUOV-SETUP-STEP (.+): ([0-9.]+) ms$", re.M)
DRAWN = "QUOV-E2E-DRAWN"


def start_and_wait(args, env, marker, out_path):
    with open(out_path, "w") as out:
        start = time.monotonic()
        child = subprocess.Popen(args, env=env, stdout=out, stderr=subprocess.STDOUT)
        seen = None
        while time.monotonic() - start < 60:
            with open(out_path, errors="replace") as f:
                text = f.read()
            if marker in text:
                seen = time.monotonic() - start
                break
            time.sleep(0.002)
        time.sleep(0.5)
        fail_if_ended(child, "setup_steps", open(out_path, errors="replace").read())
        child.send_signal(signal.SIGUSR2 if marker == DRAWN else signal.SIGTERM)
        try:
            child.wait(timeout=15)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
    with open(out_path, errors="replace") as f:
        return seen, f.read()


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit("usage: setup_steps.py <test build folder> [runs]")
    if not os.environ.get("DISPLAY"):
        sys.exit(subprocess.call(["dbus-run-session", "--", *x_server(),
                                  sys.executable, os.path.abspath(__file__), *sys.argv[1:]]))
    build = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) == 3 else 10
    home = tempfile.mkdtemp(prefix="quov-setup-bench-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/config", XDG_DATA_HOME=f"{home}/data",
               XDG_STATE_HOME=f"{home}/state", XDG_CACHE_HOME=f"{home}/cache",
               XDG_RUNTIME_DIR=f"{home}/run", QUOV_TEST_START_PAGE="e2e.html")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    out = os.path.join(home, "out.txt")
    try:
        start_and_wait([os.path.join(build, "quov-desktop")], env, DRAWN, out)  # makes the folders
        steps = collections.OrderedDict()
        drawn, bare = [], []
        for _ in range(runs):
            seen, text = start_and_wait([os.path.join(build, "quov-desktop")], env, DRAWN, out)
            if seen is None:
                sys.exit("setup_steps: the first page was never drawn")
            drawn.append(seen * 1000)
            for name, ms in STEP.findall(text):
                steps.setdefault(name, []).append(float(ms))
            seen, _ = start_and_wait([os.path.join(build, "bench/idle/bench_bare_page")], env, "BARE-LOADED", out)
            bare.append(seen * 1000)
        print(f"{runs} starts, load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
        total = []
        for name, values in steps.items():
            print(f"  {name:32s} median {statistics.median(values):8.2f} ms   max {max(values):8.2f} ms")
        if steps:
            total = [sum(run) for run in zip(*steps.values())]
            print(f"  {'setup, all steps':32s} median {statistics.median(total):8.2f} ms   max {max(total):8.2f} ms")
        print(f"process start to first page drawn: median {statistics.median(drawn):.0f} ms")
        print(f"bare WebKitGTK window, process start to its page loaded: median {statistics.median(bare):.0f} ms")
        if total:
            print(f"setup-vs-bare: setup {statistics.median(total):.0f} ms, bare window start "
                  f"{statistics.median(bare):.0f} ms, ratio {statistics.median(total) / statistics.median(bare):.2f}")
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
