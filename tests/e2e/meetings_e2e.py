#!/usr/bin/python3
"""Meeting prep under Xvfb: the real program (test build) signs in at the fake service's site and
reads a calendar service of the test's own (its own session bus, started with the test's XDG
folders, on which the desktop's calendar services start on demand and read the seeded calendar).
Meeting prep is turned on in Settings in a first start. Then the calendar holds a meeting about
100 minutes ahead with attendees at acmebio.com, a domain whose name the fake service knows as
Acme Bio, and the first pass of a second start (45 s after it) looks the company up, asks the
question with the company's name and the meeting's time only, writes the one-page Word brief into
"QUOV Reports/Meeting briefs" and shows "Meeting brief ready: Acme Bio" at the notification
server this script runs on that bus. A click on the notification opens the brief through a
recording opener, and the Meetings screen lists the meeting with its brief.

Usage: meetings_e2e.py <quov-desktop>   (starts its own X server when DISPLAY is unset)
"""
import contextlib
import datetime
import json
import os
import subprocess
import sys
import threading
import urllib.parse
import zipfile

import dbus
import dbus.bus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import (  # noqa: E402
    WAIT, Program, check, click_words, fake_requests, opened, page_shots, program_test_main,
    recording_opener, run_against_service, settings_of, wait_for)
from tray_e2e import NOTIFICATIONS, Notifications  # noqa: E402

COMPANY = "Acme Bio"
TITLE = "Sentinel title"  # the meeting's title: it stays on this computer
FIRST_PASS = 45  # seconds from a start to its first pass
DOCX_TYPE = "application/vnd.openxmlformats-officedocument.wordprocessingml.document"


def seed_calendar(home, start):
    """The personal calendar of the desktop's calendar service, in the test's XDG data folder."""
    folder = os.path.join(home, "data", "evolution", "calendar", "system")
    os.makedirs(folder)
    stamp = start.strftime("%Y%m%dT%H%M%SZ")
    end = (start + datetime.timedelta(minutes=30)).strftime("%Y%m%dT%H%M%SZ")
    lines = ["BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//QUOV desktop tests//EN", "BEGIN:VEVENT",
             "UID:acme-intro@quov.test", "DTSTAMP:20260101T000000Z", f"DTSTART:{stamp}", f"DTEND:{end}",
             f"SUMMARY:{TITLE}", "ORGANIZER;CN=Me:mailto:me@ourco.com",
             "ATTENDEE;CN=Ann;ROLE=REQ-PARTICIPANT:mailto:ann@acmebio.com",
             "ATTENDEE;CN=Bob;ROLE=REQ-PARTICIPANT:mailto:bob@acmebio.com",
             "END:VEVENT", "END:VCALENDAR", ""]
    with open(os.path.join(folder, "calendar.ics"), "w", encoding="utf-8", newline="") as f:
        f.write("\r\n".join(lines))


@contextlib.contextmanager
def own_bus(home, env, name):
    """A session bus of the test's own, started with the test's environment (the calendar services
    it starts on demand read the test's XDG folders) and named in `env` for the program, with the
    notification server of this script on it: yields the server. The calendar services end with
    the bus, at the end."""
    socket = os.path.join(home, name)
    log = open(os.path.join(home, name + ".out"), "w")
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                               f"--address=unix:path={socket}"], env=env, stdout=log, stderr=log)
    bus = None
    held = None
    loop = GLib.MainLoop()
    try:
        wait_for("the session bus", lambda: os.path.exists(socket))
        env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={socket}"
        bus = dbus.bus.BusConnection(env["DBUS_SESSION_BUS_ADDRESS"])
        threading.Thread(target=loop.run, daemon=True).start()
        held = dbus.service.BusName(NOTIFICATIONS, bus)
        yield Notifications(bus, ("actions", "body"), 900)
    finally:
        loop.quit()
        if bus:
            held = None  # gives the name back while the bus is there
            bus.close()
        daemon.terminate()
        daemon.wait(timeout=10)


def run(program):
    DBusGMainLoop(set_as_default=True)
    return run_against_service("meetings_e2e", program, "quov-meetings-e2e-", prep_in_two_starts)


def prep_in_two_starts(program, home, env, port, running):
    """Meeting prep is turned on in a first start, which has no calendar to read; a second start
    reads the seeded calendar at its first pass. The first pass of one start comes 45 s after it,
    whenever the test gets to turn meeting prep on: a start that turned it on after that would
    wait 300 s for its next."""
    env.update(TZ="UTC", GSETTINGS_BACKEND="memory", XDG_DATA_DIRS="/usr/share")
    # The test page opens the site's /chat in the `web` window, which signs in, then shows Today.
    env["QUOV_TEST_START_PAGE"] = "e2e.html?open=%2Fchat&screen=app.html"
    with own_bus(home, env, "bus-1") as notifications:
        turned_on(program, home, env, running, notifications)
    now = datetime.datetime.now(datetime.timezone.utc).replace(second=0, microsecond=0)
    start = now + datetime.timedelta(minutes=100)
    seed_calendar(home, start)
    with own_bus(home, env, "bus-2") as notifications:
        return brief_prepared(program, home, env, port, running, start, notifications)


def turned_on(program, home, env, running, notifications):
    setting = Program(program, env, "setting")
    running.append(setting)
    # Today has the Meeting briefs card from its first drawing: the state it is drawn from waits
    # for the first look for the calendar service.
    first = wait_for("Today's first drawing", lambda: [
        s for s in page_shots(setting, "app.html")
        if "Add deal folder" in (s["cards"].get("today-folders") or "")][:1])[0]
    check("today-meetings" in first["cards"], f"Today's first drawing has no Meeting briefs card: {first['cards']}")

    # Settings offer meeting prep once the calendar service is found.
    click_words(setting, "app.html", "links", "Settings")
    click_words(setting, "setup.html", "buttons", "Turn on")
    wait_for("meeting prep stored as on", lambda: settings_of(home).get("meeting_prep") is True)
    wait_for("the notice that meeting prep is on",
             lambda: [n for n in notifications.shown if n["summary"] == "Meeting prep is on"])
    setting.quit()
    running.remove(setting)


def brief_prepared(program, home, env, port, running, start, notifications):
    clock = start.strftime("%H:%M")
    record = recording_opener(home, env, [DOCX_TYPE])
    meetings = Program(program, env, "meetings")
    running.append(meetings)

    shown = wait_for("the brief's notification", lambda: [
        n for n in notifications.shown if n["summary"] == f"Meeting brief ready: {COMPANY}"],
        FIRST_PASS + WAIT)[0]
    check(shown["body"] == clock, f"the body {shown['body']!r}, not the meeting's time {clock}")
    folder = os.path.join(home, "Documents", "QUOV Reports", "Meeting briefs")
    briefs = [n for n in os.listdir(folder) if n.endswith(".docx")]
    check(len(briefs) == 1, f"the briefs folder holds {briefs}")
    brief = os.path.join(folder, briefs[0])
    check(briefs[0].startswith(f"Meeting brief – {COMPANY} – ") and clock.replace(":", "") in briefs[0],
          f"the brief's name {briefs[0]!r}")
    with zipfile.ZipFile(brief) as archive:
        document = archive.read("word/document.xml").decode()
    check(f"Meeting brief – {COMPANY}" in document, "the brief's title is in the document")
    check("The upfront payment is USD 20 million" in document, "the service's answer is in the document")

    # Only the company's name and the meeting's time were sent.
    seen = fake_requests(port)
    lookups = [urllib.parse.parse_qs(r["query"]) for r in seen if r["path"] == "/api/search/global"]
    check({"q": ["acmebio"], "limit": ["3"], "categories": ["companies"]} in lookups,
          f"the company look-ups {lookups}")
    asked = [json.loads(r["body"]) for r in seen if r["path"] == "/api/chat/ask" and r["method"] == "POST"]
    check(len(asked) == 1, f"{len(asked)} questions asked")
    question = asked[0]["question"]
    check(question.startswith(f"Prepare me for a meeting with {COMPANY} today at {clock}."),
          f"the question {question!r}")
    for private in ("acmebio.com", "ann@", "ourco", TITLE):
        check(private not in json.dumps(asked[0]), f"{private!r} was sent: {asked[0]}")

    # A click on the notification opens the brief in the default application for Word files.
    notifications.ActionInvoked(dbus.UInt32(shown["id"]), "default")
    wait_for("the brief opened", lambda: opened(record))
    check(opened(record) == [brief], f"the opener was given {opened(record)!r}")

    # The Meetings screen lists the meeting with its brief.
    click_words(meetings, "app.html", "links", "Meetings")
    listed = wait_for("the meeting on the Meetings screen", lambda: [
        s for s in page_shots(meetings, "meetings.html")
        if COMPANY in (s["text"] or "") and "Brief ready" in (s["text"] or "")], 60)[-1]
    # The screen writes the time in the page's locale, on a 12- or 24-hour clock.
    twelve = f"{(start.hour % 12) or 12:02}:{start.minute:02}"
    check((clock in listed["text"] or twelve in listed["text"]) and "Open brief" in listed["buttons"],
          f"the screen shows {listed['text']!r}")
    check(os.path.splitext(briefs[0])[0] in listed["text"], f"the saved brief is not listed: {listed['text']!r}")
    meetings.quit()
    running.remove(meetings)
    print("meetings_e2e: meeting prep turned on at setup, a brief written for the calendar's meeting, "
          "announced, opened from its notification and listed on the Meetings screen")
    return 0


if __name__ == "__main__":
    sys.exit(program_test_main(run, tools=("xdotool", "dbus-daemon"), screen=(1600, 1000),
                               python="/usr/bin/python3"))
