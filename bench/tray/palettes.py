#!/usr/bin/python3
"""The palettes from the user's press to their page drawn on screen, under Xvfb with openbox:

  look-up   Alt+Shift+B pressed over another program (which holds a selection) until the
            look-up's page shows on screen; 20 presses, the first one included, each hidden again
            with Escape
  panel     the status-bar item's left click (Activate over D-Bus; this script is the
            StatusNotifierWatcher) until the panel's page shows; 20 clicks, the first included
  reference bench_bare_page --hotkey: a WebKitGTK window built and loaded at start, shown by the
            same key; what showing a ready window costs on this machine

"Shows" means its pixels are on the screen, read back from the X server: the look-up's dark
background, the panel's mark, the reference's dark page (an empty or grey window does not count).
The main window shows Today; the first press comes 5 s after the status-bar item registered.

Usage: palettes.py <test build folder> [presses] [program]   (system python3: it needs python3-dbus)
`program`: another quov-desktop to measure (an earlier build's, copied with its modules) with
this build's fake service, helper and reference.
"""
import ctypes
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/e2e"))
from program_run import Run, program_env, x_server  # noqa: E402
from tray_e2e import WATCHER, Watcher  # noqa: E402

SCREEN = (1600, 1000)
LOOKUP = (640, 460)
PANEL = (360, 600)
CLICK = (800, 10)  # where the "icon" is clicked: the panel drops under it, centred
PATIENCE = 30

xlib = ctypes.cdll.LoadLibrary("libX11.so.6")
xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XDefaultRootWindow.restype = ctypes.c_ulong
xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
xlib.XGetImage.restype = ctypes.c_void_p
xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                           ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
xlib.XGetPixel.restype = ctypes.c_ulong
xlib.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
xlib.XDestroyImage.argtypes = [ctypes.c_void_p]
ZPIXMAP = 2


class Screen:
    def __init__(self):
        self.display = xlib.XOpenDisplay(None)
        self.root = xlib.XDefaultRootWindow(self.display)

    def shows(self, rect, wanted, step=6):
        """Whether a pixel of the rectangle (sampled on a grid) has one of the wanted colours."""
        x, y, w, h = rect
        image = xlib.XGetImage(self.display, self.root, x, y, w, h, 0xFFFFFFFF, ZPIXMAP)
        if not image:
            return False
        try:
            for py in range(0, h, step):
                for px in range(0, w, step):
                    p = xlib.XGetPixel(image, px, py)
                    rgb = ((p >> 16) & 255, (p >> 8) & 255, p & 255)
                    if any(all(abs(a - b) <= 6 for a, b in zip(rgb, colour)) for colour in wanted):
                        return True
            return False
        finally:
            xlib.XDestroyImage(image)


# The look-up's background runs from #13295a to #0f2148; the reference page is #0f2148.
LOOKUP_COLOURS = [(0x0F, 0x21, 0x48), (0x11, 0x25, 0x51), (0x13, 0x29, 0x5A)]
PANEL_COLOURS = [(0x1E, 0x3A, 0x8A)]  # the mark's tile
CENTRE = ((SCREEN[0] - 240) // 2, (SCREEN[1] - 120) // 2, 240, 120)
PANEL_MARK = (CLICK[0] - PANEL[0] // 2, CLICK[1] + 6, 80, 80)


def wait_for(what, probe, seconds=PATIENCE, every=0.002):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        found = probe()
        if found:
            return found
        time.sleep(every)
    raise RuntimeError(f"gave up waiting for {what}")


def key(keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", keys], check=True)


def activate(window):
    subprocess.run(["xdotool", "windowactivate", "--sync", str(window)], check=False)


def press_to_drawn(screen, rect, colours, press, hide, presses):
    """Times from each press to the colours on screen; hides the window again in between."""
    times = []
    for n in range(presses):
        start = time.monotonic()
        press()
        wait_for(f"the palette drawn after press {n + 1}", lambda: screen.shows(rect, colours))
        times.append((time.monotonic() - start) * 1000)
        hide()
        wait_for("the palette hidden", lambda: not screen.shows(rect, colours), every=0.02)
        time.sleep(0.5)
    return times


def summary(times):
    ordered = sorted(times)
    p95 = ordered[min(len(ordered) - 1, int(0.95 * len(ordered)))]
    return (f"first {times[0]:.0f} ms, p50 {statistics.median(times):.0f} ms, p95 {p95:.0f} ms, "
            f"max {max(times):.0f} ms"), statistics.median(times), p95


def run(build, presses, program_path):
    build = os.path.abspath(build)
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    loop = GLib.MainLoop()
    threading.Thread(target=loop.run, daemon=True).start()
    _name = dbus.service.BusName(WATCHER, bus)
    watcher = Watcher(bus)
    home = tempfile.mkdtemp(prefix="quov-palettes-")
    screen = Screen()
    running = []
    service = subprocess.Popen([os.path.join(build, "tests/support/fake_service/quov-fake-service")],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port = int(service.stdout.readline())
    try:
        env = program_env(home, port)
        wm = Run(["openbox", "--sm-disable"], env, "openbox")
        running.append(wm)
        time.sleep(1)
        helper = Run([os.path.join(build, "quov-selection-helper"), "Acme Bio"], env, "helper",
                     stdin=subprocess.PIPE)
        running.append(helper)
        line = wait_for("the helper window", lambda: [l for l in helper.output().splitlines()
                                                      if l.startswith("WINDOW ")], every=0.05)
        helper_window = int(line[0].split()[1])

        program = Run([program_path or os.path.join(build, "quov-desktop")], env, "program")
        running.append(program)
        # Today, signed out: none of its colours is one the palettes are told by.
        wait_for("the status-bar item", lambda: watcher.items, 60, 0.05)
        time.sleep(5)

        def over_helper():
            activate(helper_window)
            key("alt+shift+b")

        lookup = press_to_drawn(screen, CENTRE, LOOKUP_COLOURS, over_helper, lambda: key("Escape"), presses)
        print(f"look-up, key press to drawn:   {summary(lookup)[0]}", flush=True)
        program.check_alive("palettes")

        _, sender = wait_for("the status-bar item", lambda: watcher.items, every=0.05)[0]
        item = bus.get_object(sender, "/StatusNotifierItem")

        def click():
            item.Activate(CLICK[0], CLICK[1], dbus_interface="org.kde.StatusNotifierItem")

        def away():
            activate(helper_window)

        panel = press_to_drawn(screen, PANEL_MARK, PANEL_COLOURS, click, away, presses)
        print(f"panel, tray click to drawn:    {summary(panel)[0]}", flush=True)
        program.check_alive("palettes")
        program.stop(signal.SIGUSR2)
        running.remove(program)

        bare = Run([os.path.join(build, "bench/idle/bench_bare_page"), "--hotkey"], env, "bare")
        running.append(bare)
        wait_for("the reference", lambda: "BARE-READY" in bare.output(), 60, 0.05)
        time.sleep(5)
        reference = press_to_drawn(screen, CENTRE, LOOKUP_COLOURS[:1], over_helper, lambda: key("Escape"), presses)
        bare.check_alive("palettes, bare window")

        look_text, look_p50, look_p95 = summary(lookup)
        panel_text, panel_p50, panel_p95 = summary(panel)
        ref_text, ref_p50, ref_p95 = summary(reference)
        print(f"{presses} presses each, load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
        print(f"look-up, key press to drawn:   {look_text}")
        print(f"panel, tray click to drawn:    {panel_text}")
        print(f"bare window, key press to drawn: {ref_text}")
        print(f"palettes-vs-bare: look-up p95 ratio {look_p95 / ref_p95:.2f}, panel p95 ratio {panel_p95 / ref_p95:.2f}")
    finally:
        for r in reversed(running):
            r.stop()
        service.stdin.close()
        service.wait(timeout=10)
        loop.quit()
        shutil.rmtree(home, ignore_errors=True)


def main():
    if len(sys.argv) not in (2, 3, 4):
        sys.exit("usage: palettes.py <test build folder> [presses] [program]")
    if not os.environ.get("DISPLAY"):
        sys.exit(subprocess.call(["dbus-run-session", "--", *x_server(SCREEN), "/usr/bin/python3",
                                  os.path.abspath(__file__), *sys.argv[1:]]))
    run(sys.argv[1], int(sys.argv[2]) if len(sys.argv) >= 3 else 20,
        os.path.abspath(sys.argv[3]) if len(sys.argv) == 4 else None)


if __name__ == "__main__":
    main()
