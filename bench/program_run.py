"""What the benchmarks that start the program and its references share (bench/idle/idle_bench.py,
bench/tray/palettes.py, bench/startup/first_page.py): a run of a program with its output in a
file, the environment of a home of its own where the first-run setup is done and the fake service
at `port` is the site, and a process with all its descendants.
"""
import json
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../tests/e2e"))
from shell_e2e import x_server  # noqa: E402,F401  (the X server every program benchmark runs under)


def tree(pid):
    """The process and all its descendants, whichever of a process's threads started them."""
    found, queue = [], [pid]
    while queue:
        current = queue.pop()
        found.append(current)
        try:
            for task in os.listdir(f"/proc/{current}/task"):
                with open(f"/proc/{current}/task/{task}/children") as f:
                    queue.extend(int(child) for child in f.read().split())
        except OSError:
            pass
    return found


class Run:
    def __init__(self, args, env, name, stdin=None):
        self.path = os.path.join(env["HOME"], f"{name}.out")
        self.out = open(self.path, "w+")
        self.process = subprocess.Popen(args, env=env, stdout=self.out, stderr=subprocess.STDOUT, stdin=stdin)

    def output(self):
        with open(self.path, errors="replace") as f:
            return f.read()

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
