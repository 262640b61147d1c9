#!/usr/bin/env python3
"""Today under Xvfb against the fake service and the program's real commands: signed in, with a
finished and a running report on the service, the day's brief, a meeting brief in "QUOV
Reports/Meeting briefs", and a deal folder added with the card's own button through the real
picker (which shows the folder's own screen) and read while Today is shown again with Ctrl+1. Each card shows what the commands answer: Needs you the
finished report and the meeting brief, Running the running report and the folder being read with
its progress, Recent reports, the brief's counts and lines, and Deal folders the folder with its
files read.

The page's cards are read from the lines of tests/e2e/pages/e2e_watch.js.
Usage: today_e2e.py <quov-desktop>   (starts its own X server and session bus when DISPLAY is unset)
"""
import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import (  # noqa: E402
    Program, answer_picker, centre, check, click_words, fake, main_window, page_shots, press_keys,
    program_test_main, raise_and_focus, run_against_service, wait_for, wait_while_progressing)

FINISHED = "Acme Bio licensing landscape"
RUNNING = "Beta Pharma pipeline scan"
BRIEF = "Acme Bio 2026-03-05 10-00"
FOLDER = "Acme data room"
FILES = 4000  # enough that they are still being read when Today is shown again, on a fast machine too


def cards(run):
    shots = page_shots(run, "app.html")
    return shots[-1]["cards"] if shots else {}


def files_read(run):
    """The most files the page has shown read so far."""
    counts = [int(n) for shot in page_shots(run, "app.html") for card in shot["cards"].values()
              for n in re.findall(rf"(\d+) of {FILES} files", card or "")]
    return max(counts, default=0)


def card_shows(run, card, *words):
    """Some drawing of `card` showed all `words`: its text, else None."""
    for shot in page_shots(run, "app.html"):
        shown = shot["cards"].get(card) or ""
        if all(word in shown for word in words):
            return shown
    return None


def run(program):
    return run_against_service("today_e2e", program, "quov-today-e2e-", cards_drawn)


def cards_drawn(program, home, env, port, running):
    briefs = os.path.join(home, "Documents", "QUOV Reports", "Meeting briefs")
    os.makedirs(briefs)
    with open(os.path.join(briefs, BRIEF + ".docx"), "wb") as f:
        f.write(b"PK\x05\x06" + bytes(18))  # listed by its name; never opened here
    folder = os.path.join(home, "Deals", FOLDER)
    os.makedirs(folder)
    for n in range(FILES):
        with open(os.path.join(folder, f"note-{n:04}.txt"), "w", encoding="utf-8") as f:
            f.write(f"Note {n}: the Acme licence pays USD {n} million at milestone {n}.\n")
    now = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    fake(port, "/fake/reports", json.dumps({"tasks": [{"items": [
        {"task_id": "T-1", "slug": "deal-scan", "status": "done", "title": FINISHED, "finished_at": now},
        {"task_id": "T-2", "slug": "deal-scan", "status": "running", "title": RUNNING,
         "created_at": now}]}]}).encode())
    env["QUOV_TEST_START_PAGE"] = "e2e.html?open=%2Fchat&screen=app.html"
    today = Program(program, env, "today")
    running.append(today)

    # Signed in, the reports, the brief and the meeting brief are drawn.
    wait_for("the finished report and the meeting brief under Needs you",
             lambda: card_shows(today, "today-needs", f"Report ready: {FINISHED}", f"Meeting brief: {BRIEF}"), 60)
    wait_for("the running report", lambda: card_shows(today, "today-running", RUNNING))
    wait_for("the brief's counts and lines", lambda: card_shows(
        today, "today-brief", "3 deal updates · 1 new signals · 0 catalysts this week",
        "Acme Bio raises a Series C"))
    check(card_shows(today, "today-folders", "Add deal folder"), f"the empty folders card: {cards(today)}")

    # A folder added with the card's button is read while the page looks on.
    # Adding a folder shows it on its own screen; Ctrl+1 comes back to Today while it is read.
    click_words(today, "app.html", "buttons", "Add deal folder")
    answer_picker(folder)
    wait_for("the new folder's screen", lambda: [s for s in page_shots(today, "deals.html")
                                                 if "Reading" in (s["text"] or "")], 60)
    main = main_window()
    raise_and_focus(main)
    shown_before = len(page_shots(today, "app.html"))
    press_keys(*centre(main), "Control_L", "1")
    wait_for("Today again", lambda: len(page_shots(today, "app.html")) > shown_before)
    reading = wait_for("the folder being read", lambda: card_shows(
        today, "today-running", f"Reading {FOLDER}"), 60)
    progress = re.search(r"(\d+) of (\d+) files", reading)
    check(progress and int(progress.group(2)) == FILES and int(progress.group(1)) <= FILES,
          f"the reading progress: {reading!r}")
    check(card_shows(today, "today-folders", FOLDER, "reading"), f"the folders card while reading: {cards(today)}")
    wait_while_progressing("the folder read", lambda: card_shows(
        today, "today-folders", FOLDER, f"{FILES} of {FILES} files read"), lambda: files_read(today))
    wait_for("the reading row to go", lambda: f"Reading {FOLDER}" not in (cards(today).get("today-running") or ""))
    today.quit()
    running.remove(today)
    print("today_e2e: needs you, running, brief and folders cards drawn from the real commands, "
          "a folder read while the page looked on")
    return 0


if __name__ == "__main__":
    sys.exit(program_test_main(run, tools=("xdotool",)))
