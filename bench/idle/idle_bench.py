#!/usr/bin/env python3
"""Idle CPU and wake-ups of the program's whole process tree on Today (signed out: the sign-in
cookie lasts one session, and the fake service is there for the requests the program makes),
against a bare WebKitGTK window showing one page (bench_bare_page), back to back in one
run under one X server.

Usage: idle_bench.py <test build folder> [seconds] [--threads] [--program <quov-desktop>]
                     [--settle <seconds>]
(default 120 s; starts its own X server and session bus when DISPLAY is unset). --program measures
another executable (an earlier build's, copied with its modules) with this build's fake service.
--settle is how long each is left alone before the measure (75 s: the program's loops first run
10 to 60 s after its start, which is start-up work, not idle; --settle 15 takes them in).

CPU is user + system time of every process of the tree over the window, as a share of one core.
Wake-ups are context switches (voluntary and not) of every thread alive at both ends of the window,
per second. With --threads, the busiest threads by wake-ups are listed too.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from program_run import Run, program_env, tree, x_server  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
settle = 75


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def cpu_ticks(pid):
    """User + system ticks of the process, its dead threads included."""
    text = read(f"/proc/{pid}/stat")
    if not text:
        return 0
    fields = text.rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def switches(pid):
    """Context switches by thread: {(pid, tid): (name, count)}."""
    out = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    process = read(f"/proc/{pid}/comm").strip()
    for tid in tasks:
        count, name = 0, ""
        for line in read(f"/proc/{pid}/task/{tid}/status").splitlines():
            if line.startswith("Name:"):
                name = line.split(None, 1)[1] if len(line.split()) > 1 else ""
            elif line.endswith("ctxt_switches:") or "ctxt_switches:" in line:
                count += int(line.split()[1])
        out[(pid, int(tid))] = (f"{process}/{name}", count)
    return out


def snapshot(root):
    members = tree(root)
    cpu = {pid: (read(f"/proc/{pid}/comm").strip(), cpu_ticks(pid)) for pid in members}
    wakes = {}
    for pid in members:
        wakes.update(switches(pid))
    return cpu, wakes


def measure(root, seconds):
    cpu0, wakes0 = snapshot(root)
    time.sleep(seconds)
    cpu1, wakes1 = snapshot(root)
    by_process = {}
    for pid, (name, ticks) in cpu1.items():
        start = cpu0.get(pid, (name, 0))[1]
        by_process.setdefault(name, [0.0, 0.0])[0] += (ticks - start) / TICKS / seconds * 100
    threads = []
    for key, (name, count) in wakes1.items():
        if key in wakes0:
            rate = (count - wakes0[key][1]) / seconds
            threads.append((rate, name))
            by_process.setdefault(name.split("/")[0], [0.0, 0.0])[1] += rate
    total_cpu = sum(v[0] for v in by_process.values())
    total_wakes = sum(v[1] for v in by_process.values())
    return total_cpu, total_wakes, by_process, sorted(threads, reverse=True)


def describe(label, result, show_threads):
    cpu, wakes, by_process, threads = result
    parts = ", ".join(f"{name} {v[0]:.2f}% {v[1]:.0f}/s" for name, v in
                      sorted(by_process.items(), key=lambda kv: -kv[1][0]))
    print(f"{label}: {cpu:.2f}% of a core, {wakes:.0f} wake-ups/s ({parts})")
    if show_threads:
        for rate, name in threads[:12]:
            if rate >= 0.5:
                print(f"    {rate:7.1f}/s  {name}")


def wait_for(what, probe, seconds=60):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if probe():
            return
        time.sleep(0.1)
    sys.exit(f"idle_bench: gave up waiting for {what}")


def run(build, seconds, show_threads, program_path):
    build = os.path.abspath(build)
    program = program_path or os.path.join(build, "quov-desktop")
    bare = os.path.join(build, "bench/idle/bench_bare_page")
    home = tempfile.mkdtemp(prefix="quov-idle-")
    service = subprocess.Popen([os.path.join(build, "tests/support/fake_service/quov-fake-service")],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port = int(service.stdout.readline())
    try:
        env = program_env(home, port)
        ours = Run([program], env, "today")
        wait_for("Today", lambda: "quov://localhost/app.js" in ours.output()
                 or "app_account failed" in ours.output(), 60)
        time.sleep(settle)
        ours.check_alive("idle_bench, Today")
        mine = measure(ours.process.pid, seconds)
        ours.check_alive("idle_bench, Today")
        ours.stop(signal.SIGUSR2)

        reference = Run([bare], env, "bare")
        wait_for("the bare page", lambda: "BARE-LOADED" in reference.output())
        time.sleep(settle)
        reference.check_alive("idle_bench, bare page")
        theirs = measure(reference.process.pid, seconds)
        reference.check_alive("idle_bench, bare page")
        reference.stop()

        print(f"idle over {seconds} s, load average {os.getloadavg()[0]:.1f} "
              f"on {os.cpu_count()} cores")
        describe("Today, idle", mine, show_threads)
        describe("bare page  ", theirs, show_threads)
        ratio = mine[0] / theirs[0] if theirs[0] > 0 else float("inf")
        wake_ratio = mine[1] / theirs[1] if theirs[1] > 0 else float("inf")
        print(f"idle-vs-bare: cpu ratio {ratio:.2f}, wake-up ratio {wake_ratio:.2f}")
    finally:
        service.stdin.close()
        service.wait(timeout=10)
        shutil.rmtree(home, ignore_errors=True)


def main():
    global settle
    args = [a for a in sys.argv[1:] if a != "--threads"]
    if "--settle" in args:
        at = args.index("--settle")
        settle = int(args[at + 1])
        del args[at:at + 2]
    program = None
    if "--program" in args:
        at = args.index("--program")
        program = os.path.abspath(args[at + 1])
        del args[at:at + 2]
    if len(args) not in (1, 2):
        sys.exit("usage: idle_bench.py <test build folder> [seconds] [--threads] [--program <path>] "
                 "[--settle <seconds>]")
    if not os.environ.get("DISPLAY"):
        sys.exit(subprocess.call(["dbus-run-session", "--", *x_server(), sys.executable,
                                  os.path.abspath(__file__), *sys.argv[1:]]))
    run(args[0], int(args[1]) if len(args) == 2 else 120, "--threads" in sys.argv, program)


if __name__ == "__main__":
    main()
