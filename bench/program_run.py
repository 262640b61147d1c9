"""What the benchmarks that start the program and its references share (bench/idle/idle_bench.py,
bench/tray/palettes.py, bench/startup/first_page.py and others): a run of a program with its
output in a file, the check that a measured program still runs, the environment of a home of its
own where the first-run setup is done and the fake service at `port` is the site, and a process
with all its descendants.
"""
import json
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/e2e"))
# The X server every program benchmark runs under, and a process with all its descendants.
from shell_e2e import tree, x_server  # noqa: E402,F401


def fail_if_ended(process, what, output=""):
    """Ends the benchmark with an error when `process` (a subprocess.Popen) has ended: a program
    that died measures as perfectly idle, or as quick as its last moment."""
    status = process.poll()
    if status is not None:
        sys.exit(f"{what}: the measured program ended during the measurement (status {status})"
                 + (f"; its output ends:\n{output[-3000:]}" if output else ""))


class Run:
    def __init__(self, args, env, name, stdin=None):
        self.path = os.path.join(env["HOME"], f"{name}.out")
        self.out = open(self.path, "w+")
        self.process = subprocess.Popen(args, env=env, stdout=self.out, stderr=subprocess.STDOUT, stdin=stdin)

    def output(self):
        with open(self.path, errors="replace") as f:
            return f.read()

    def check_alive(self, what):
        if self.process.poll() is not None:
            fail_if_ended(self.process, what, self.output())

    def stop(self, sig=signal.SIGTERM):
        if self.process.poll() is None:
            self.process.send_signal(sig)
            try:
                self.process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def program_env(home, port):
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/config", XDG_DATA_HOME=f"{home}/data",
               XDG_STATE_HOME=f"{home}/state", XDG_CACHE_HOME=f"{home}/cache",
               XDG_RUNTIME_DIR=f"{home}/run", LANG="en_US.UTF-8", LANGUAGE="en_US",
               QUOV_TEST_SERVICE_PORT=str(port))
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    os.makedirs(f"{home}/config/com.quov.desktop", exist_ok=True)
    with open(f"{home}/config/com.quov.desktop/settings.json", "w") as f:
        json.dump({"region": "global", "setup_done": True}, f)
    return env
