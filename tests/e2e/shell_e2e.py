#!/usr/bin/env python3
"""The real program (test build) under Xvfb: it starts and draws its page; the page's calls make
real round trips through WebKitGTK (sync, async, a channel, refusals); closing the main window
hides it and the process goes on, and the page sees itself hidden; a second launch exits 0 and
shows the first one's window, and the page sees itself visible again;
.window-state.json is written at exit and put back at the next start, with the page's local
storage; a page of another origin can call nothing. The executable itself links no GUI library.

The test pages print their results with console.log, which the test build writes to standard
output. The helpers here serve the other program tests and the benchmarks too.
Usage: shell_e2e.py <quov-desktop>   (starts its own X server and session bus when DISPLAY is unset)
"""
import collections
import contextlib
import ctypes
import functools
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

SCREEN = (1600, 1000)
PAGE_BLUE = (0x1E, 0x3A, 0x8A)  # e2e.css background
# How long a test waits for what it expects to happen, a start, a window, an answer or an end: a
# ceiling on a hang, many times what a quiet machine takes, so that a loaded one (a CI run on two
# busy cores) still passes. The tests say what happens, never how fast: speed is bench/'s.
WAIT = 60

FOREIGN_PAGE = b"""<!doctype html><html><head><meta charset="utf-8"><title>elsewhere</title></head>
<body><script>
(function () {
  function text(e) { return typeof e === 'string' ? e : (e && e.message) || String(e); }
  var bridge = window.__QUOV__;
  var tries = [];
  if (bridge) tries.push(bridge.invoke('test_echo', { value: 'x' }).then(
      function (v) { return { via: 'bridge', ok: true, value: v }; },
      function (e) { return { via: 'bridge', ok: false, error: text(e) }; }));
  if (bridge) tries.push(bridge.invoke('shell:start_dragging').then(
      function (v) { return { via: 'drag', ok: true, value: v }; },
      function (e) { return { via: 'drag', ok: false, error: text(e) }; }));
  // The message handler lives in the bridge's own world: a page cannot reach it at all.
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (handlers && handlers.quov) tries.push(Promise.resolve(
      handlers.quov.postMessage({ name: 'app_state', args: '{}' })).then(
      function (r) { return { via: 'handler', ok: !!(r && r.ok), error: r && r.error }; },
      function (e) { return { via: 'handler', ok: false, error: text(e) }; }));
  var cookie = document.cookie;
  document.cookie = 'quov_e2e=kept; max-age=3600; path=/';
  Promise.all(tries).then(function (r) {
    console.log('QUOV-E2E-FOREIGN ' + JSON.stringify({ origin: location.origin, results: r, cookie: cookie }));
  });
})();
</script>
<iframe src="quov://localhost/e2e.html?framed=1"></iframe>
</body></html>"""


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, seconds=WAIT):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = probe()
        if found:
            return found
        time.sleep(0.2)
    raise Failure(f"timed out waiting for {what}")


def wait_while_progressing(what, probe, progress, stall=WAIT):
    """wait_for for work whose length is the machine's (thousands of files read): waits for as
    long as `progress()` keeps changing, and fails once it has stood still for `stall` seconds."""
    seen = progress()
    deadline = time.monotonic() + stall
    while True:
        found = probe()
        if found:
            return found
        now = progress()
        if now != seen:
            seen, deadline = now, time.monotonic() + stall
        elif time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}: no progress in {stall} s, at {now}")
        time.sleep(0.2)


def report_failure(name, failure, running):
    """Prints why a program test failed and the end of each program's output; returns 1."""
    print(f"{name}: {failure}", file=sys.stderr)
    for program_run in running:
        print(f"--- {program_run.out_path}\n{program_run.output()[-4000:]}", file=sys.stderr)
    # Whether the X server itself still answers, for a program that could not open the display.
    display = os.environ.get("DISPLAY", "")
    answers = subprocess.run(["xdpyinfo"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             timeout=10).returncode == 0 if shutil.which("xdpyinfo") else None
    print(f"--- the X server at {display!r} answers: {answers}", file=sys.stderr)
    return 1


def x_server(screen=SCREEN):
    """The command that runs what follows it under an X server of its own (`xvfb-run -a`) with a
    screen of `screen` pixels. The server never resets: by default Xvfb starts over when its last
    client leaves, and a program started in that moment cannot open the display."""
    return ["xvfb-run", "-a", "-s", f"-screen 0 {screen[0]}x{screen[1]}x24 -noreset"]


def built_beside(names, usage, most_args=1):
    """For a script run as `<script> <quov-desktop>` (and at most `most_args` arguments in all):
    the paths of the test programs `names` built beside quov-desktop. Exits with `usage` when the
    arguments are off, and with status 1 when one of them is not built."""
    name = os.path.splitext(os.path.basename(sys.argv[0]))[0]
    if not 2 <= len(sys.argv) <= most_args + 1:
        print(f"usage: {usage}", file=sys.stderr)
        sys.exit(2)
    folder = os.path.dirname(os.path.abspath(sys.argv[1]))
    paths = [os.path.join(folder, built) for built in names]
    for path in paths:
        if not os.path.exists(path):
            print(f"{name}: {path} is not built", file=sys.stderr)
            sys.exit(1)
    return paths


def program_test_main(run, tools=(), screen=SCREEN, python=None):
    """The command line of a program test, `<script> <quov-desktop>`: checks that the tools it
    drives are installed and, without a display, runs the script again under an X server and a
    session bus of its own. `python` names the interpreter of that run where the test needs the
    system's (its D-Bus bindings)."""
    script = os.path.abspath(sys.argv[0])
    name = os.path.splitext(os.path.basename(script))[0]
    if len(sys.argv) != 2:
        print(f"usage: {os.path.basename(script)} <quov-desktop>", file=sys.stderr)
        return 2
    program = os.path.abspath(sys.argv[1])
    for tool in tools:
        if not shutil.which(tool):
            print(f"{name}: {tool} is not installed (scripts/setup installs it)", file=sys.stderr)
            return 1
    if not os.environ.get("DISPLAY"):
        return subprocess.call(["dbus-run-session", "--", *x_server(screen), python or sys.executable,
                                script, program])
    return run(program)


APP_CONFIG = "config/com.quov.desktop"  # the program's own folder in a home made by home_env
MAIN_SIZE = (1360, 860)  # the main window as it first shows


def locale_env(locale):
    """The variables of a locale such as "en_US.UTF-8": LANG, and LANGUAGE from its language."""
    return {"LANG": locale, "LANGUAGE": locale.split(".")[0]}


def home_env(home, settings=None, **variables):
    """The environment to start the program in with its home and XDG folders in `home`, plus
    `variables`; the program's settings file holds `settings` when given."""
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/config", XDG_DATA_HOME=f"{home}/data",
               XDG_STATE_HOME=f"{home}/state", XDG_CACHE_HOME=f"{home}/cache",
               XDG_RUNTIME_DIR=f"{home}/run", **variables)
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    if settings is not None:
        write_settings(home, settings)
    return env


def write_settings(home, settings):
    """Writes the program's settings file of a home made by home_env."""
    os.makedirs(f"{home}/{APP_CONFIG}", exist_ok=True)
    with open(f"{home}/{APP_CONFIG}/settings.json", "w", encoding="utf-8") as f:
        json.dump(settings, f)


def settings_of(home):
    """The program's settings in a home made by home_env; empty while there are none."""
    try:
        with open(f"{home}/{APP_CONFIG}/settings.json", encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


@contextlib.contextmanager
def test_home(prefix):
    """A temporary folder for a test's homes, and the list `running` of the program runs the test
    has going: yields (folder, running). At the end the runs still in the list are killed and the
    folder removed."""
    home = tempfile.mkdtemp(prefix=prefix)
    running = []
    try:
        yield home, running
    finally:
        for program_run in running:
            program_run.kill()
        shutil.rmtree(home, ignore_errors=True)


# The settings of a home the first-run setup has been through, in the region whose site the test
# build points at the fake service.
SET_UP = {"region": "global", "setup_done": True}


def start_service(build, env):
    """The fake service of the build folder `build` (tests/support/fake_service); returns the
    process and the port it answers on."""
    service = subprocess.Popen([os.path.join(build, "tests/support/fake_service/quov-fake-service")],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
    port = int(service.stdout.readline())
    return service, port


def run_in_home(name, prefix, steps):
    """A program test's run in a test_home: steps(home, running) gives the exit status; a Failure
    is reported with the output of the program runs in `running`, and the status is then 1."""
    with test_home(prefix) as (home, running):
        try:
            return steps(home, running)
        except Failure as failure:
            return report_failure(name, failure, running)


@contextlib.contextmanager
def against_service(program, prefix, settings=SET_UP):
    """A program test's home (test_home, with an English locale and `settings`) and the fake
    service started for it, its port in the environment the program starts in, so that a page
    signs in at the service's site: yields (home, env, port, running). At the end the program
    runs still in the list `running` are killed, then the service is stopped and the home
    removed."""
    with test_home(prefix) as (home, running):
        env = home_env(home, settings, **locale_env("en_US.UTF-8"))
        service = None
        try:
            service, port = start_service(os.path.dirname(program), env)
            env["QUOV_TEST_SERVICE_PORT"] = str(port)
            yield home, env, port, running
        finally:
            for program_run in running:
                program_run.kill()
            if service:
                service.stdin.close()
                service.wait(timeout=10)


def fake(port, path, body=None):
    """Asks the fake service at `port` for `path` (a POST of `body` when given, as JSON: form data
    it takes only up to 8 KiB) and returns its JSON answer."""
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=body,
                                     method="POST" if body is not None else "GET",
                                     headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request) as answer:
        return json.load(answer)


def fake_requests(port, path=None):
    """The requests the fake service was sent so far, oldest first; only those of `path` when
    named."""
    return [r for r in fake(port, "/fake/requests") if path is None or r["path"] == path]


def run_against_service(name, program, prefix, steps, settings=SET_UP):
    """A program test's run in a home `against_service`: steps(program, home, env, port, running)
    gives the exit status; a Failure is reported with the output of the program runs in
    `running`, and the status is then 1."""
    with against_service(program, prefix, settings) as (home, env, port, running):
        try:
            return steps(program, home, env, port, running)
        except Failure as failure:
            return report_failure(name, failure, running)


def recording_opener(home, env, mime_types):
    """Makes a program that notes each file it is asked to open the default application of
    `mime_types`; returns the file where it notes them, one path a line (read with `opened`)."""
    record = os.path.join(home, "opened.txt")
    script = os.path.join(home, "record-open")
    with open(script, "w", encoding="utf-8") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{record}"\n')
    os.chmod(script, 0o755)
    applications = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, "quov-record-open.desktop"), "w", encoding="utf-8") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Record open\n"
                f"Exec={script} %f\nMimeType={';'.join(mime_types)};\n")
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w", encoding="utf-8") as f:
        f.write("[Default Applications]\n" +
                "".join(f"{kind}=quov-record-open.desktop\n" for kind in mime_types))
    return record


def opened(record):
    """The files the recording opener was given so far, oldest first."""
    if not os.path.exists(record):
        return []
    with open(record, encoding="utf-8") as f:
        return f.read().splitlines()


def pdf_bytes(objects):
    """A PDF of the given object bodies (numbered from 1, the first the catalog), with its
    cross-reference table."""
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for offset in offsets:
        out += b"%010d 00000 n \n" % offset
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    return bytes(out)


class Program:
    """One run of the program, or of another program a test drives, with its standard output
    and errors in a file `name`.out of the home."""

    def __init__(self, program, env, name, args=(), stdin=None):
        self.out_path = os.path.join(env["HOME"], f"{name}.out")
        self.out = open(self.out_path, "w+")
        self.process = subprocess.Popen([program, *args], env=env, stdout=self.out,
                                        stderr=subprocess.STDOUT, stdin=stdin)

    def output(self):
        with open(self.out_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def lines(self, prefix):
        found = []
        for line in self.output().splitlines():
            at = line.find(prefix + " ")
            if at >= 0:
                found.append(json.loads(line[at + len(prefix) + 1:]))
        return found

    def line(self, prefix):
        found = self.lines(prefix)
        return found[0] if found else None

    def quit(self):
        """The way the quit command ends it (test build: SIGUSR2), so its exit steps run. Returns
        once its web processes have ended too: they write the pages' local storage out when the
        program is gone, and a start before that would read it without the last writes."""
        web = web_processes(self.process.pid)
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGUSR2)
        status = self.ended("the program when asked to quit")
        check(status == 0, f"the program ended with status {status}:\n{self.output()[-3000:]}")
        wait_for("the program's web processes to end",
                 lambda: not any(os.path.exists(f"/proc/{pid}") for pid in web))

    def ended(self, what, seconds=WAIT):
        """Its exit status once it has ended, waited for up to `seconds`; past that it is killed
        and the test fails: `what` did not end."""
        try:
            return self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.kill()
            raise Failure(f"{what} did not end within {seconds} s")

    def stop(self):
        """SIGTERM, as at the end of a session; SIGKILL when it has not ended 10 s later."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.kill()

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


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


PR_SET_CHILD_SUBREAPER = 36


def adopt_orphans():
    """Makes this test the parent of whatever its programs leave behind when they end (instead of
    init), so that `running_descendants` still finds a process a program left."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def running_descendants(executable, root=None):
    """The processes below `root` (default: this test) that run `executable`, zombies left out:
    never another run's, as every process of this test's runs descends from it (see
    adopt_orphans)."""
    found = []
    for pid in tree(root or os.getpid())[1:]:
        try:
            with open(f"/proc/{pid}/stat") as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    continue
            if os.readlink(f"/proc/{pid}/exe") == executable:
                found.append(pid)
        except (OSError, IndexError):
            pass
    return found


def web_processes(pid):
    """The web engine's processes that `pid` started (its network and page processes)."""
    found = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/children", encoding="ascii") as f:
                children = f.read().split()
        except OSError:
            continue
        for child in children:
            try:
                with open(f"/proc/{child}/comm", encoding="utf-8") as f:
                    if f.read().startswith("WebKit"):
                        found.append(int(child))
            except OSError:
                continue
    return found


def page_processes(pid):
    """The page processes among the web engine's processes that `pid` started."""
    return [child for child in web_processes(pid) if process_name(child).startswith("WebKitWebProc")]


def status_number(pid, field):
    """The first number of a line of the process's /proc status ("Threads", "VmRSS" in KiB); 0
    once the process has gone."""
    try:
        with open(f"/proc/{pid}/status", encoding="ascii") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def threads(pid):
    """How many threads the process runs; 0 once it has gone."""
    return status_number(pid, "Threads")


def resident_kib(pid):
    """The process's resident memory in KiB; 0 once it has gone."""
    return status_number(pid, "VmRSS")


def alive(run, when):
    """Fails the test when the program of `run` has ended, saying `when`."""
    check(run.process.poll() is None,
          f"the program ended {when} with status {run.process.returncode}:\n{run.output()[-3000:]}")


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm", encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return ""


def handler_ready(run, signum):
    """Whether the program has its handler for `signum`: a signal before it would end the
    process as the signal's default does."""
    with open(f"/proc/{run.process.pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("SigCgt:"):
                return int(line.split()[1], 16) & (1 << (signum - 1)) != 0
    return False


def page_step(run, prefix, name, seconds, what=None):
    """What a test page's step `name` printed: the first line "<prefix>-<name>" of `run`
    (tests/e2e/pages/e2e_steps.js), waited for up to `seconds`. The page's "<prefix>-FAILED" line
    fails the test at once."""
    def seen():
        failed = run.line(prefix + "-FAILED")
        check(failed is None, f"the page failed: {failed}")
        return run.lines(prefix + "-" + name)
    return wait_for(what or f"the page's {name}", seen, seconds)[0]


def page_shots(run, page=None):
    """What the pages of a run showed, oldest first: the "QUOV-PAGE" lines that
    tests/e2e/pages/e2e_watch.js prints whenever a page changes; only `page`'s when named."""
    shots = []
    for line in run.output().splitlines():
        at = line.find("QUOV-PAGE ")
        if at >= 0:
            shot = json.loads(line[at + len("QUOV-PAGE "):])
            if page is None or shot["page"] == page:
                shots.append(shot)
    return shots


def page_origin(window, shot):
    """Where the page's (0, 0) lies on the screen: the main window's menu bar sits above it."""
    _, width, height, x, y = window
    return x + width - shot["view"][0], y + height - shot["view"][1]


def click_in_page(shot, place):
    """A click on the main window's page at `place` (CSS pixels, as e2e_watch.js gives them) of
    the drawing `shot`. No window manager runs: the main window is raised over the `web` window
    of the sign-in and given the focus here, as a click on it would."""
    main = main_window()
    left, top = page_origin(main, shot)
    raise_and_focus(main)
    subprocess.run(["xdotool", "mousemove", "--sync", str(left + place["x"]), str(top + place["y"])],
                   check=True)
    time.sleep(0.2)  # the page sees the pointer arrive before the button goes down
    subprocess.run(["xdotool", "click", "1"], check=True)


def click_words(run, page, kind, words, seconds=60):
    """Clicks what reads `words` among the `kind` ("buttons" or "links") of `page`, in the newest
    drawing that shows it."""
    def found():
        for shot in reversed(page_shots(run, page)):
            if words in shot.get(kind, {}):
                return [shot]
        return None
    shot = wait_for(f"{words!r} among the {kind} of {page}", found, seconds)[0]
    click_in_page(shot, shot[kind][words])


def x(*args):
    """What a command (an X tool) prints; nothing when it fails."""
    return subprocess.run(list(args), capture_output=True, text=True).stdout


def windows(any_title=False):
    """Our top-level windows, (id, width, height, x, y) from xwininfo: those named "QUOV", or with
    `any_title` all of them (the dialogs too)."""
    found = []
    for line in x("xwininfo", "-root", "-children").splitlines():
        if "com.quov.desktop" in line and (any_title or '"QUOV"' in line):
            window_id = line.split()[0]
            geometry = line.split()[-2]  # WxH+X+Y
            size, x_at, y_at = geometry.split("+")[0], geometry.split("+")[1], geometry.split("+")[2]
            width, height = size.split("x")
            found.append((window_id, int(width), int(height), int(x_at), int(y_at)))
    return found


def main_window():
    """The main window, (id, width, height, x, y), waited for at its first size."""
    return wait_for("the main window", lambda: [w for w in windows() if w[1:3] == MAIN_SIZE])[0]


def dialogs():
    """Our shown windows that are not the main window: (id, width, height, x, y). A window wholly
    outside the screen (where a palette draws its first frame unseen) is not shown."""
    return [w for w in windows(any_title=True)
            if w[1:3] != MAIN_SIZE and w[1] > 10 and w[3] + w[1] > 0 and w[4] + w[2] > 0
            and map_state(w[0]) == "IsViewable"]


def centre(window):
    """The middle of a window (id, width, height, x, y) on the screen."""
    return window[3] + window[1] // 2, window[4] + window[2] // 2


def raise_and_focus(window):
    """Raises a window (id, …) and gives it the focus, as a click on it would where no window
    manager runs."""
    for step in (["windowraise", window[0]], ["windowfocus", "--sync", window[0]]):
        subprocess.run(["xdotool", *step], check=True)


def map_state(window_id):
    for line in x("xwininfo", "-id", str(window_id)).splitlines():
        if "Map State:" in line:
            return line.split(":", 1)[1].strip()
    return None


def role_of(window):
    """A window's WM_WINDOW_ROLE: "lookup" and "panel" for the palettes."""
    out = x("xprop", "-id", str(window), "WM_WINDOW_ROLE")
    return out.split("=", 1)[1].strip().strip('"') if "=" in out else ""


def window_with_role(role):
    for line in x("xwininfo", "-root", "-tree").splitlines():
        parts = line.split()
        if parts and parts[0].startswith("0x") and role_of(int(parts[0], 16)) == role:
            return int(parts[0], 16)
    return 0


def start_window_manager(env, running):
    """openbox, which gives the windows their focus as a desktop does; added to `running`."""
    running.append(Program("openbox", env, "openbox", ["--sm-disable"]))
    wait_for("the window manager", lambda: "_NET_SUPPORTING_WM_CHECK" in x("xprop", "-root"))


def selection_helper(build, env, selected, grab=False):
    """Another program on the screen (tests/e2e/selection_helper.cpp) that holds `selected` as
    its selection, and with `grab` the look-up's key; answers its run and its window."""
    run = Program(os.path.join(build, "quov-selection-helper"), env, "helper-grab" if grab else "helper",
                  [selected] + (["--grab"] if grab else []), stdin=subprocess.PIPE)
    line = wait_for("the helper window", lambda: [l for l in run.output().splitlines() if l.startswith("WINDOW ")])
    return run, int(line[0].split()[1])


PICKER_TITLE = "Choose a deal folder for QUOV to read"


def answer_picker(folder):
    """Types the folder's path into the folder picker's location entry and presses Return. No
    window manager runs, so the picker is given the focus here. The path ends in "/": the entry
    completes a folder's name with one as it is typed, and then with the name of a folder inside
    it."""
    picker = wait_for("the folder picker",
                      lambda: x("xdotool", "search", "--onlyvisible", "--name", PICKER_TITLE).split())[0]
    x("xdotool", "windowfocus", "--sync", picker)
    x("xdotool", "key", "--clearmodifiers", "ctrl+l")
    x("xdotool", "key", "--clearmodifiers", "ctrl+a")
    x("xdotool", "type", "--delay", "10", folder + "/")
    x("xdotool", "key", "--clearmodifiers", "Return")


# The panel's size in points, and how it keeps off the screen's sides and the icon it drops from.
PANEL = (360, 600)
EDGE, GAP = 8, 6


def panel_place(ix, iy, iw, ih, scale, screen):
    """Where the panel drops for an icon at (ix, iy) of iw x ih pixels (or the pointer there, of
    no size) on a screen of `screen` pixels at GDK_SCALE `scale`: (x, y, width, height), centred
    under it (above it in the screen's lower half), kept EDGE points off the sides."""
    width, height = PANEL[0] * scale, PANEL[1] * scale
    lo = EDGE * scale
    hi = max(screen[0] - width - EDGE * scale, lo)
    px = min(max(ix + iw // 2 - width // 2, lo), hi)
    py = iy + ih + GAP * scale if iy < screen[1] // 2 else iy - height - GAP * scale
    return px, py, width, height


def docked_icon():
    """The icon's window in a tray as GTK sized it: (x, y, width, height) on the screen."""
    for line in x("xwininfo", "-root", "-tree").splitlines():
        if '("quov" "quov")' in line:
            words = line.split()
            width, height = (int(n) for n in words[-2].split("+")[0].split("x"))
            x_at, y_at = (int(n) for n in words[-1].split("+")[1:3])
            if width > 1 and height > 1:
                return x_at, y_at, width, height
    return None


# A pixel of the icon stands out when a channel is this far from the tray's colour behind it, and
# the icon shows when this share of its window's pixels do (the bolt is thin at panel sizes).
STANDS_OUT = 100
SHOWN_SHARE = 0.06


def standing_out(icon):
    """The share of the icon window's pixels that stand out from the tray behind them, taken as
    the commonest colour in the window (the bolt covers well under half of it)."""
    pixels = screen_pixels(icon)
    background = collections.Counter(pixels).most_common(1)[0][0]
    far = sum(1 for p in pixels if max(abs(a - b) for a, b in zip(p, background)) > STANDS_OUT)
    return far / len(pixels)


def send_close(window_id):
    """A close button press: WM_DELETE_WINDOW to the window, as a window manager sends it."""

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]

    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.c_void_p]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(None)
    check(display, "cannot open the X display")
    event = Event()
    event.client.type = 33  # ClientMessage
    event.client.window = int(window_id, 16)
    event.client.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.client.format = 32
    event.client.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.client.data[1] = 0  # CurrentTime
    xlib.XSendEvent(display, int(window_id, 16), 0, 0, ctypes.byref(event))
    xlib.XFlush(display)
    xlib.XCloseDisplay(display)


@contextlib.contextmanager
def fake_input():
    """Xlib and XTest, set up for the pointer and key events below, and the display they go to
    (closed at the end, which sends them)."""
    xlib = ctypes.CDLL("libX11.so.6")
    xtest = ctypes.CDLL("libXtst.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XStringToKeysym.restype = ctypes.c_ulong
    xlib.XStringToKeysym.argtypes = [ctypes.c_char_p]
    xlib.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtest.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    xtest.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    xtest.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    display = xlib.XOpenDisplay(None)
    check(display, "cannot open the X display")
    try:
        yield xlib, xtest, display
    finally:
        xlib.XFlush(display)
        xlib.XCloseDisplay(display)


def press_keys(x, y, *names):
    """A key combination typed over the window at (x, y): presses in order, releases in reverse."""
    with fake_input() as (xlib, xtest, display):
        xtest.XTestFakeMotionEvent(display, -1, x, y, 0)
        codes = [xlib.XKeysymToKeycode(display, xlib.XStringToKeysym(name.encode())) for name in names]
        for code in codes:
            xtest.XTestFakeKeyEvent(display, code, 1, 0)
        for code in reversed(codes):
            xtest.XTestFakeKeyEvent(display, code, 0, 0)


def click(x, y):
    """A left click at (x, y) on the screen, the pointer moved there a moment before."""
    with fake_input() as (xlib, xtest, display):
        xtest.XTestFakeMotionEvent(display, -1, x, y, 0)
        xlib.XFlush(display)
        time.sleep(0.2)
        xtest.XTestFakeButtonEvent(display, 1, 1, 0)
        xtest.XTestFakeButtonEvent(display, 1, 0, 0)


def screen_rgb(area=None):
    """The screen, or its `area` (x, y, width, height), as 8-bit RGB bytes row by row."""
    crop = ["-crop", f"{area[2]}x{area[3]}+{area[0]}+{area[1]}"] if area else []
    return subprocess.run(["import", "-silent", "-window", "root", *crop, "-depth", "8", "rgb:-"],
                          capture_output=True, check=True).stdout


def screen_pixels(area):
    """The pixels of an area (x, y, width, height) of the screen, each 3 bytes of RGB."""
    raw = screen_rgb(area)
    return [raw[i:i + 3] for i in range(0, len(raw), 3)]


def screen_colours(area=None):
    """How many colours the screen, or its `area` (x, y, width, height), shows: a blank or
    unpainted window is one colour."""
    crop = ["-crop", f"{area[2]}x{area[3]}+{area[0]}+{area[1]}"] if area else []
    shown = x("import", "-silent", "-window", "root", *crop, "-format", "%k", "info:-")
    return int(shown or 0)


def screenshot(screen=SCREEN):
    """The whole screen as 8-bit RGB bytes, checked to be `screen` pixels."""
    raw = screen_rgb()
    check(len(raw) == screen[0] * screen[1] * 3, f"unexpected screenshot size {len(raw)}")
    return raw


def screenshot_share_of(colour):
    raw = screenshot()
    colours = set()
    matching = 0
    for offset in range(0, len(raw), 3 * 97):  # a sample is enough to tell a drawn page
        pixel = raw[offset:offset + 3]
        colours.add(pixel)
        if all(abs(a - b) < 8 for a, b in zip(pixel, colour)):
            matching += 1
    return matching / (len(raw) // (3 * 97)), len(colours)


def serve(files, content_type=None):
    """Serves `files` on 127.0.0.1 from a thread: the body of each path, or with bytes one body
    for every path; `asked` lists the paths asked for, in order."""
    asked = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            asked.append(self.path)
            body = files if isinstance(files, bytes) else files.get(self.path)
            if body is None:
                self.send_response(404)
                self.end_headers()
                return
            self.send_response(200)
            if content_type:
                self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.asked = asked
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def session_bus():
    """The session bus, its messages handled by a GLib main loop on a thread of its own; answers
    the bus and the loop, to be quit at the end. Only for scripts the system's python3 runs:
    others that import this module may have no D-Bus bindings."""
    import dbus
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    loop = GLib.MainLoop()
    threading.Thread(target=loop.run, daemon=True).start()
    return bus, loop


def expect_round_trips(result, first_run):
    check(result["bridge"] is True, "the page has no bridge")
    check(result["origin"] == "quov://localhost", f"page origin {result['origin']}")
    check(result["language"] == "zh-CN", f"WebKit's language is {result['language']}")
    check(result["echo"] == {"ok": True, "value": "ping"}, f"sync echo: {result['echo']}")
    check(result["echoAsync"] == {"ok": True, "value": "päng 中"}, f"async echo: {result['echoAsync']}")
    check(result["fail"] == {"ok": False, "error": "test failure", "type": "string"},
          f"a failing command: {result['fail']}")
    check(result["badArgs"]["type"] == "string" and result["badArgs"]["error"].startswith(
        "invalid args `value` for command `test_echo`: "), f"a wrong argument: {result['badArgs']}")
    check(result["unknown"]["error"] == "Command no_such_command not allowed by ACL",
          f"an unknown command: {result['unknown']}")
    check(result["channel"] == [0, 1, 2], f"channel messages: {result['channel']}")
    check(result["maximize"] == {"ok": True, "value": None}, f"the drag strip's maximize: {result['maximize']}")
    check(result["hostileEcho"] is True, "a hostile text did not come back from test_echo as it went")
    expected_storage = None if first_run else "kept"
    check(result["storage"] == expected_storage, f"local storage: {result['storage']}")


def expect_no_gui_libraries(program):
    """The file reader starts this executable for every file: GTK and WebKit stay in the module."""
    linked = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout
    gui = [line.split()[0] for line in linked.splitlines()
           if any(name in line for name in ("libgtk", "libgdk", "libwebkit", "libjavascriptcore"))]
    check(not gui, f"quov-desktop links GUI libraries: {gui}")


def run(program):
    try:
        expect_no_gui_libraries(program)
    except Failure as failure:
        print(f"shell_e2e: {failure}", file=sys.stderr)
        return 1
    server = serve(FOREIGN_PAGE, "text/html; charset=utf-8")
    try:
        return run_in_home("shell_e2e", "quov-e2e-",
                           functools.partial(shell_steps, program, server.server_address[1]))
    finally:
        server.shutdown()


def shell_steps(program, port, home, running):
    env = home_env(home, QUOV_TEST_START_PAGE="e2e.html", QUOV_TEST_SERVICE_PORT=str(port),
                   **locale_env("zh_CN.UTF-8"))
    state_file = f"{home}/{APP_CONFIG}/.window-state.json"
    # 1. It starts, draws its page, and the page's calls come back through the real bridge.
    first = Program(program, env, "first")
    running.append(first)
    result = wait_for("the test page's results", lambda: first.line("QUOV-E2E"))
    expect_round_trips(result, first_run=True)
    main = main_window()
    check(map_state(main[0]) == "IsViewable", "the main window is not shown")
    def drawn():
        share, colours = screenshot_share_of(PAGE_BLUE)
        return share > 0.3 and colours > 2
    wait_for("the page drawn on the screen (not blank)", drawn)

    # Zoom keys: Ctrl+= zooms the page in (fewer CSS pixels across), Ctrl+0 resets it.
    press_keys(*centre(main), "Control_L", "equal")
    wait_for("the page to zoom in", lambda: first.lines("QUOV-E2E-WIDTH")[-1:] and
             first.lines("QUOV-E2E-WIDTH")[-1] < 1300)
    press_keys(*centre(main), "Control_L", "0")
    wait_for("the zoom to reset", lambda: first.lines("QUOV-E2E-WIDTH")[-1] == 1360)

    # 2. Closing the main window hides it; the process goes on.
    send_close(main[0])
    wait_for("the main window to hide", lambda: map_state(main[0]) == "IsUnMapped")
    wait_for("the page to learn it is hidden",
             lambda: first.lines("QUOV-E2E-VISIBILITY")[-1:] == ["hidden"])
    time.sleep(0.5)
    check(first.process.poll() is None, "closing the main window ended the program")

    # 3. A second launch hands over, exits 0 and never starts a GUI; the first shows its window.
    second = Program(program, env, "second", ["--background"])
    status = second.ended("the second launch")
    check(status == 0, f"the second launch ended with {status}: {second.output()}")
    check("QUOV-E2E" not in second.output(), "the second launch showed a page")
    wait_for("the main window to come back", lambda: map_state(main[0]) == "IsViewable")
    wait_for("the page to learn it is visible again",
             lambda: first.lines("QUOV-E2E-VISIBILITY")[-2:] == ["hidden", "visible"])

    # A page process that crashes (the engine's, or the graphics driver in it) does not leave
    # the window blank: the page is loaded again, and works.
    loads = len(first.lines("QUOV-E2E"))
    pages = page_processes(first.process.pid)
    check(pages, "no page process found")
    for pid in pages:
        # The engine catches SIGSEGV for its own use; a process that ends at once is what the
        # program sees of a crash.
        os.kill(pid, signal.SIGKILL)
    again = wait_for("the page loaded again after its process crashed",
                     lambda: first.lines("QUOV-E2E")[loads:])[-1]
    expect_round_trips(again, first_run=False)
    check("page process of the main window crashed; loading its page again" in first.output(),
          "the crash was not logged")

    # 4. Quitting writes the window state; the next start puts it back, local storage too.
    first.quit()
    running.remove(first)
    with open(state_file, encoding="utf-8") as f:
        kept = json.load(f)
    check(list(kept) == ["main"], f"window state members: {list(kept)}")
    check((kept["main"]["width"], kept["main"]["height"]) == MAIN_SIZE, f"kept size: {kept['main']}")
    kept["main"].update(width=1100, height=700, x=40, y=30)
    with open(state_file, "w", encoding="utf-8") as f:
        json.dump(kept, f)
    # The page loads twice in the same view: each document's channels get ids of their own,
    # so a message meant for the first can never reach the second.
    again = Program(program, dict(env, QUOV_TEST_START_PAGE="e2e.html?reload=1"), "again")
    running.append(again)
    documents = wait_for("the results of both documents after a restart",
                         lambda: again.lines("QUOV-E2E")[1:] and again.lines("QUOV-E2E"))
    for seen in documents:
        expect_round_trips(seen, first_run=False)
    refs = [seen["channelRef"] for seen in documents]
    check(all(ref and ref.startswith("__CHANNEL__:") for ref in refs), f"channel refs: {refs}")
    check(refs[0] != refs[1], f"two documents were given the same channel id: {refs}")
    placed = wait_for("the restored window", lambda: [w for w in windows() if w[1:3] == (1100, 700)])[0]
    check(placed[3:5] == (40, 30), f"restored at {placed[3:5]}, not (40, 30)")
    again.quit()
    running.remove(again)

    # 5. A page of another origin can call nothing: the test build's site is this server, and
    # our page opens one of its pages in the `web` window.
    write_settings(home, {"region": "global"})
    # Its cookie is still there at the next start (the cookie file in the data folder).
    foreign_env = dict(env, QUOV_TEST_START_PAGE="e2e.html?open=%2Felsewhere.html")
    for cookie in ("", "quov_e2e=kept"):
        foreign = Program(program, foreign_env, "foreign")
        running.append(foreign)
        seen = wait_for("the foreign page's results", lambda: foreign.line("QUOV-E2E-FOREIGN"))
        check(seen["origin"] == f"http://127.0.0.1:{port}", f"foreign origin {seen['origin']}")
        check([a["via"] for a in seen["results"]] == ["bridge", "drag"],
              f"foreign attempts: {seen}")
        for attempt in seen["results"]:
            check(not attempt["ok"] and attempt["error"].endswith("not allowed by ACL"),
                  f"a foreign page's call was not refused: {attempt}")
        check(seen["cookie"] == cookie, f"the site's cookie was {seen['cookie']!r}, not {cookie!r}")
        # Our pages refuse to be framed: the foreign page's frame of e2e.html never ran.
        time.sleep(1)
        check("QUOV-E2E-FRAMED" not in foreign.output(), "a foreign page framed one of ours")
        foreign.quit()
        running.remove(foreign)
    print("shell_e2e: page drawn, round trips, close hides, hand-over, window state, storage and "
          "cookies kept, zoom keys, foreign refused")
    return 0


if __name__ == "__main__":
    sys.exit(program_test_main(run))
