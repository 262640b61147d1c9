#!/usr/bin/env python3
"""The look-up under Xvfb with a window manager (openbox) and the fake service: a helper program
(quov-selection-helper) has the focus and owns PRIMARY with a name split over two lines; pressing
Alt+Shift+B opens the `lookup` window in front, filled and searching (the service sees the tidied
query with limit=5), without a key event reaching the helper and with its CLIPBOARD untouched;
Escape gives the helper the focus back; a second press hides the look-up; from the program's own
main window the look-up opens empty, and hidden and shown again at once it still comes in front.
When the helper holds the key first, the program warns and runs on. The palettes, made ready
out of sight after start, reach neither the window manager nor the focus before they are asked for.

Usage: lookup_e2e.py <quov-desktop>   (starts its own X server and session bus when DISPLAY is unset)
"""
import json
import os
import shutil
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import Failure, check, english_home, program_test_main, start_service, wait_for  # noqa: E402

SELECTED = "  ACME\n Bio "


def x(*args):
    return subprocess.run(list(args), capture_output=True, text=True).stdout


def active_window():
    out = x("xprop", "-root", "_NET_ACTIVE_WINDOW")
    return int(out.split()[-1], 16) if "#" in out else 0


def role_of(window):
    out = x("xprop", "-id", str(window), "WM_WINDOW_ROLE")
    return out.split("=", 1)[1].strip().strip('"') if "=" in out else ""


def window_with_role(role):
    for line in x("xwininfo", "-root", "-tree").splitlines():
        parts = line.split()
        if parts and parts[0].startswith("0x") and role_of(int(parts[0], 16)) == role:
            return int(parts[0], 16)
    return 0


def managed_roles():
    """The roles of the windows the window manager lists."""
    listed = x("xprop", "-root", "_NET_CLIENT_LIST").split("#", 1)[-1]
    return {role_of(int(w.strip(), 16)) for w in listed.split(",") if w.strip().startswith("0x")}


def frame_viewable(window):
    return "IsViewable" in x("xwininfo", "-id", str(window))


class Run:
    def __init__(self, args, env, name, stdin=None):
        self.path = os.path.join(env["HOME"], f"{name}.out")
        self.out = open(self.path, "w+")
        self.process = subprocess.Popen(args, env=env, stdout=self.out, stderr=subprocess.STDOUT,
                                        stdin=stdin)

    def output(self):
        with open(self.path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


def searches(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/fake/requests") as answer:
        seen = json.load(answer)
    return [r["query"] for r in seen if r["path"] == "/api/search/global"]


def helper(build, env, grab=False):
    args = [os.path.join(build, "quov-selection-helper"), SELECTED] + (["--grab"] if grab else [])
    run = Run(args, env, "helper-grab" if grab else "helper", stdin=subprocess.PIPE)
    line = wait_for("the helper window", lambda: [l for l in run.output().splitlines() if l.startswith("WINDOW ")])
    return run, int(line[0].split()[1])


def start_window_manager(env, running):
    """openbox, which gives the windows their focus as a desktop does; added to `running`."""
    wm = Run(["openbox", "--sm-disable"], env, "openbox")
    running.append(wm)
    wait_for("the window manager", lambda: "_NET_SUPPORTING_WM_CHECK" in x("xprop", "-root"))


def press(keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", keys], check=True)


def run(program):
    build = os.path.dirname(program)
    home, env = english_home("quov-lookup-e2e-", {"region": "global", "setup_done": True})
    running = []
    service = None
    try:
        start_window_manager(env, running)
        service, port = start_service(build, env)
        env["QUOV_TEST_SERVICE_PORT"] = str(port)
        # The test page opens the site's /chat in the `web` window, which signs in (a cookie), and
        # tells when the program is signed in: a look-up before that finds nothing to search with.
        env["QUOV_TEST_START_PAGE"] = "e2e.html?open=%2Fchat&signed=1"

        # 1. The helper holds Alt+Shift+B first: the program warns and runs on.
        blocker, _ = helper(build, env, grab=True)
        running.append(blocker)
        first = Run([program], env, "program-blocked")
        running.append(first)
        wait_for("the shortcut warning", lambda: "could not register the look-up shortcut" in first.output())
        time.sleep(1)
        check(first.process.poll() is None, "the program ended without its shortcut")
        first.stop()
        blocker.stop()
        running.remove(first)
        running.remove(blocker)

        program_run = Run([program], env, "program")
        running.append(program_run)
        # While the program starts and signs in, the palettes draw their first frame out of sight:
        # no window manager sees them and they never take the focus before they are asked for.
        def signed_in_no_palette():
            seen = managed_roles() | {role_of(active_window())}
            check(not seen & {"lookup", "panel"}, f"a palette shown unasked: {sorted(seen)}")
            return "QUOV-E2E-SIGNED-IN" in program_run.output()
        wait_for("the sign-in", signed_in_no_palette, 60)

        # 2. Over the helper: the look-up comes up in front, filled and searching.
        owner, helper_window = helper(build, env)
        running.append(owner)
        subprocess.run(["xdotool", "windowactivate", "--sync", str(helper_window)], check=True)
        wait_for("the helper in front", lambda: active_window() == helper_window, 10)
        press("alt+shift+b")
        wait_for("the look-up in front", lambda: role_of(active_window()) == "lookup", 10)
        wait_for("the service search", lambda: "q=ACME+Bio&limit=5" in searches(port), 10)
        check(searches(port) == ["q=ACME+Bio&limit=5"], f"searches: {searches(port)}")
        # Alt and Shift go to the focused program as always; the grabbed B never does.
        check("KEY b" not in owner.output(), f"the B key reached the helper: {owner.output()}")
        check("ASKED CLIPBOARD" not in owner.output(), "the clipboard was read")
        check("ASKED PRIMARY" in owner.output(), "the selection was not read")
        # Asked of its own window: a search over all windows fails when one goes away meanwhile.
        check("IsViewable" in x("xwininfo", "-id", str(helper_window)), "the helper went away")

        # 3. Escape hides it and gives the helper the focus back.
        press("Escape")
        wait_for("the helper in front again", lambda: active_window() == helper_window, 10)
        lookup_window = window_with_role("lookup")
        check(lookup_window and not frame_viewable(lookup_window), "the look-up is still shown")

        # 4. A second press while it is in front hides it.
        press("alt+shift+b")
        wait_for("the look-up in front", lambda: role_of(active_window()) == "lookup", 10)
        press("alt+shift+b")
        wait_for("the helper in front after the second press", lambda: active_window() == helper_window, 10)

        # 5. From the program's own main window it opens empty: nothing more is searched.
        # The main window is the program's largest: 1360x860, or the whole screen when the window
        # manager maximised it; the `web` window is 1280x840.
        def area(line):
            width, height = line.split(")")[-1].split()[0].split("+")[0].split("x")
            return int(width) * int(height)
        ours = [line for line in x("xwininfo", "-root", "-tree").splitlines()
                if '"QUOV": ("com.quov.desktop"' in line]
        main = [int(max(ours, key=area).split()[0], 16)] if ours else []
        check(main, "no main window to focus")
        subprocess.run(["xdotool", "windowactivate", "--sync", str(main[0])], check=False)
        before = len(searches(port))
        press("alt+shift+b")
        wait_for("the look-up in front", lambda: role_of(active_window()) == "lookup", 10)
        time.sleep(1)
        check(len(searches(port)) == before, f"an empty look-up searched: {searches(port)}")

        # 6. Hidden and at once shown again, it comes in front: the focus it lost as it was hidden
        # must not count against it before the window manager gives it the focus back.
        # Each press is waited for, as a person's would be: a press the program takes only after
        # the main window came in front finds the look-up shown behind it and brings it back.
        for _ in range(6):
            press("alt+shift+b")
            wait_for("the look-up hidden", lambda: not frame_viewable(lookup_window), 10)
            subprocess.run(["xdotool", "windowactivate", "--sync", str(main[0])], check=False)
            press("alt+shift+b")
            wait_for("the look-up in front once more", lambda: role_of(active_window()) == "lookup", 10)
        shot = os.path.join(home, "lookup.png")
        subprocess.run(["import", "-window", "root", shot], check=True)
        colours = int(x("identify", "-format", "%k", shot) or 0)
        check(colours > 8, f"the screenshot looks blank ({colours} colours)")
        print("lookup_e2e: warning without the shortcut, filled look-up over another program, service "
              "searched, no key or clipboard touched, focus given back, toggle, empty from inside, shown again at once")
        return 0
    except Failure as failure:
        print(f"lookup_e2e: {failure}", file=sys.stderr)
        active = active_window()
        print(f"active window {active:#x} role {role_of(active)!r}", file=sys.stderr)
        for line in x("xwininfo", "-root", "-tree").splitlines():
            if "QUOV" in line or "quov" in line:
                print(line, file=sys.stderr)
        look = window_with_role("lookup")
        if look:
            print(x("xprop", "-id", str(look), "_NET_WM_STATE", "_NET_WM_USER_TIME", "WM_STATE"),
                  x("xwininfo", "-id", str(look)), file=sys.stderr)
        for r in running:
            print(f"--- {r.path}\n{r.output()[-3000:]}", file=sys.stderr)
        return 1
    finally:
        for r in reversed(running):
            r.stop()
        if service:
            service.stdin.close()
            service.wait(timeout=10)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(program_test_main(run, tools=("openbox", "xdotool", "xprop")))
