#!/usr/bin/env python3
"""Quitting at any moment is clean, under Xvfb against the fake service.

1. A deal folder of 10,000 small text files is being read for the first time: the program is told
   to quit (the test build's quit path, SIGUSR2) ten times at different moments of that reading.
   Each time it ends with status 0, prints no sanitizer report and leaves no reader process
   behind; the store passes its integrity checks; the next start goes on where the last one
   stopped and completes the folder.
2. The program quits while the service holds a request open: a chat answer being streamed, a
   deck review waiting on its answer, a finished report being downloaded. Each time it ends with
   status 0 long before the service would answer, and no file is left under a report's name.

Usage: quit_e2e.py <quov-desktop>   (starts its own X server and session bus when DISPLAY is unset)
"""
import json
import os
import signal
import sqlite3
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import (  # noqa: E402
    SET_UP, WAIT, Failure, Program, adopt_orphans, check, fake, fake_requests, handler_ready, pdf_bytes,
    program_test_main, run_against_service, running_descendants, wait_for, wait_while_progressing)

FILES = 10_000
# The service holds a request three times as long as a quit may take (WAIT): a quit that waited
# for its answer would fail.
HELD_SECONDS = 3 * WAIT
# When each run is told to quit: seconds after its start, or once this many more files are stored.
MOMENTS = [("seconds", 0.5), ("rows", 1), ("rows", 40), ("seconds", 0.0), ("rows", 150),
           ("rows", 300), ("rows", 500), ("rows", 700), ("rows", 1000), ("rows", 1300)]
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")
STORE = "data/com.quov.desktop/deal-folders.sqlite3"
REPORTS = "Documents/QUOV Reports"


def described(pids):
    """Each process with its command line and the state, parent and signals of its status."""
    lines = []
    for pid in pids:
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace")
            with open(f"/proc/{pid}/status", encoding="ascii") as f:
                status = [l.strip() for l in f if l.split(":")[0] in ("State", "PPid", "SigPnd", "ShdPnd", "Threads")]
            lines.append(f"{pid} {command} {status}")
        except OSError:
            lines.append(f"{pid} gone")
    return lines


def quit_handler_ready(run):
    """The test build's SIGUSR2 handler is set just before the main loop starts: a signal before
    it would kill the process as the signal's default does."""
    return handler_ready(run, signal.SIGUSR2)


def quit_cleanly(run, program, what):
    """SIGUSR2 (the quit command's path), then the checks every quit must pass; answers how long
    the quit took."""
    started = time.monotonic()
    run.process.send_signal(signal.SIGUSR2)
    status = run.ended(f"{what}: the program asked to quit")
    took = time.monotonic() - started
    output = run.output()
    check(status == 0, f"{what}: the program ended with status {status}:\n{output[-3000:]}")
    for mark in SANITIZER_MARKS:
        check(mark not in output, f"{what}: a sanitizer report:\n{output[-6000:]}")
    # A reader helper gets its SIGKILL as the program ends; the kernel ends it a moment later.
    try:
        wait_for(f"{what}: the reader processes to end", lambda: not running_descendants(program))
    except Failure:
        left = running_descendants(program)
        raise Failure(f"{what}: reader processes left: {described(left)}")
    return took


def store_rows(path):
    """Files stored so far, read beside the running program (the store is in WAL mode)."""
    if not os.path.exists(path):
        return 0
    try:
        db = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=5)
        try:
            return db.execute("SELECT count(*) FROM files").fetchone()[0]
        finally:
            db.close()
    except sqlite3.Error:
        return 0


def check_store(path, what):
    db = sqlite3.connect(path, timeout=10)
    try:
        check(db.execute("PRAGMA integrity_check").fetchone()[0] == "ok",
              f"{what}: the store's integrity check failed")
        # The search index's own check needs an SQLite as new as the program's; an older one
        # (this Python's) does not know the table's options.
        try:
            db.execute("INSERT INTO passages_fts (passages_fts, rank) VALUES ('integrity-check', 0)")
        except sqlite3.OperationalError as error:
            if "no such module" not in str(error) and "unrecognized option" not in str(error):
                raise Failure(f"{what}: the search index's integrity check failed: {error}")
        statuses = dict(db.execute("SELECT status, count(*) FROM files GROUP BY status").fetchall())
        orphans = db.execute("SELECT count(*) FROM passages WHERE file_id NOT IN "
                             "(SELECT id FROM files)").fetchone()[0]
        check(orphans == 0, f"{what}: {orphans} passages without their file")
        return statuses
    finally:
        db.close()


def make_deal_folder(folder):
    os.makedirs(folder)
    for n in range(FILES):
        with open(os.path.join(folder, f"note-{n:05d}.txt"), "w", encoding="utf-8") as f:
            f.write(f"Note {n}: the milestone payment of deal {n} is due at the phase two readout.\n")


def store_with_a_large_folder(program, home, env, running):
    """A store that holds one deal folder of FILES notes, none read yet; answers its path."""
    deal_folder = os.path.join(home, "Deals", "Many notes")
    make_deal_folder(deal_folder)
    store = os.path.join(home, STORE)

    # A first start makes the store; the folder is then added to it as deals_add_folder would.
    first = Program(program, env, "store")
    running.append(first)
    wait_for("the store", lambda: os.path.exists(store), 60)
    wait_for("the store's tables", lambda: store_rows(store) == 0 and _has_folders_table(store), 60)
    wait_for("the quit handler", lambda: quit_handler_ready(first), 60)
    quit_cleanly(first, program, "the first start")
    running.remove(first)
    db = sqlite3.connect(store)
    with db:
        db.execute("INSERT INTO folders (path, name, added_at) VALUES (?, 'Many notes', 0)",
                   (deal_folder,))
    db.close()
    return store


def quits_while_reading(program, home, env, running):
    store = store_with_a_large_folder(program, home, env, running)

    stored = 0
    for number, (kind, amount) in enumerate(MOMENTS, 1):
        what = f"quit {number} ({kind} {amount})"
        run = Program(program, env, f"reading-{number}")
        running.append(run)
        if kind == "seconds":
            wait_for(f"{what}: the quit handler", lambda: quit_handler_ready(run), 60)
            time.sleep(amount)
        else:
            target = stored + amount
            wait_while_progressing(f"{what}: {target} files stored",
                                   lambda: store_rows(store) >= target, lambda: store_rows(store))
        quit_cleanly(run, program, what)
        running.remove(run)
        statuses = check_store(store, what)
        now = sum(statuses.values())
        check(now >= stored, f"{what}: stored files went from {stored} to {now}")
        stored = now
        print(f"quit_e2e: {what}: ended cleanly with {stored} files stored", flush=True)
    check(stored < FILES, f"the folder was read before the last quit ({stored} files)")

    last = Program(program, env, "reading-last")
    running.append(last)
    wait_while_progressing("the folder completed", lambda: store_rows(store) >= FILES,
                           lambda: store_rows(store))
    # The last file's row is written in its own transaction: quit once all are read.
    statuses = wait_for("every file read", lambda: (lambda s: s if s.get("read") == FILES else None)(
        check_store(store, "the completed folder")))
    quit_cleanly(last, program, "the quit after completion")
    running.remove(last)
    check(statuses == {"read": FILES}, f"the completed folder: {statuses}")
    print(f"quit_e2e: the next start completed the folder: {statuses}", flush=True)


def _has_folders_table(store):
    try:
        db = sqlite3.connect(f"file:{store}?mode=ro", uri=True, timeout=5)
        try:
            return db.execute("SELECT count(*) FROM sqlite_master WHERE name = 'folders'"
                              ).fetchone()[0] == 1
        finally:
            db.close()
    except sqlite3.Error:
        return False


def run(program):
    # A reader the program leaves behind becomes this test's, where the checks look for it.
    adopt_orphans()
    # The report baseline is taken: the first check saves what has finished.
    return run_against_service("quit_e2e", os.path.realpath(program), "quov-quit-e2e-", quits,
                               dict(SET_UP, reports_baseline=True))


def quits(program, home, env, port, running):
    quits_while_reading(program, home, env, running)
    quits_while_the_service_holds(program, home, env, port, running)
    print("quit_e2e: every quit ended with status 0, the store sound and no reader process or "
          "partial file left")
    return 0


def small_pdf(text):
    """A one-page PDF with one line of text."""
    stream = f"BT /F1 18 Tf 72 720 Td ({text}) Tj ET".encode()
    return pdf_bytes([b"<< /Type /Catalog /Pages 2 0 R >>",
                      b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                      b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                      b"/Resources << /Font << /F1 5 0 R >> >> >>",
                      b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream",
                      b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"])


def quit_while_held(program, env, page, name, held, run_checks=None, running=None):
    """Starts the program on `page`, waits until `held` says the service holds its request, quits."""
    run = Program(program, dict(env, QUOV_TEST_START_PAGE=page), name)
    running.append(run)
    wait_for(f"{name}: the request held open", lambda: _page_failed(run, name) or held(run), 90)
    check(quit_handler_ready(run), f"{name}: no quit handler")
    took = quit_cleanly(run, program, name)
    running.remove(run)
    print(f"quit_e2e: {name}: ended cleanly {took:.1f} s after the quit", flush=True)


def _page_failed(run, name):
    failed = run.line("QUOV-QUIT-FAILED")
    check(failed is None, f"{name}: the page failed: {failed}")
    return False


def quits_while_the_service_holds(program, home, env, port, running):
    # A chat answer being streamed: the first words arrive, then the service says nothing.
    fake(port, f"/fake/chat?task=T-quit&endings=silence:{HELD_SECONDS}",
         json.dumps(['{"seq":1,"type":"chunk","content":"The upfront"}']).encode())
    quit_while_held(program, env, "quit_e2e.html?follow=T-quit", "a chat answer streams",
                    lambda run: run.line("QUOV-QUIT-EVENT"), running=running)

    # A deck's first-look review: the service holds the upload of its passages.
    deck_folder = os.path.join(home, "Deals", "Deck")
    os.makedirs(deck_folder)
    with open(os.path.join(deck_folder, "deck.pdf"), "wb") as f:
        f.write(small_pdf("Acme Bio phase two readout deck"))
    store = os.path.join(home, STORE)
    db = sqlite3.connect(store)
    with db:
        deck_id = db.execute("INSERT INTO folders (path, name, added_at) VALUES (?, 'Deck', 0)",
                             (deck_folder,)).lastrowid
    db.close()
    fake(port, f"/fake/slow?ms={HELD_SECONDS * 1000}")
    fake(port, "/fake/fail?path=%2Fapi%2Fdesktop%2Fpassages&failure=slow")
    quit_while_held(program, env, f"quit_e2e.html?review={deck_id}&path=deck.pdf",
                    "a deck review waits on the service",
                    lambda run: fake_requests(port, "/api/desktop/passages"), running=running)
    left = [n for n in os.listdir(deck_folder) if n != "deck.pdf"]
    check(not left, f"the review left files in the deck's folder: {left}")

    # A finished report: the service sends half of its file, then holds the rest.
    fake(port, "/fake/reset")
    fake(port, f"/fake/slow?ms={HELD_SECONDS * 1000}")
    finished = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    fake(port, "/fake/reports", json.dumps({
        "tasks": [{"items": [{"task_id": "T-9", "slug": "deal-scan", "status": "done",
                              "title": "Acme landscape", "finished_at": finished}]}],
        "status": {"T-9": {"status": "done", "result": {"files": [
            {"filename": "Acme landscape.docx", "format": "docx"}]}}},
        "files": [{"task": "T-9", "format": "docx", "bytes": "x" * 20_000}]}).encode())
    download = "/api/reports/download/T-9/docx"
    fake(port, "/fake/fail?path=" + urllib.parse.quote(download, safe="") + "&failure=slow-body")
    quit_while_held(program, env, "quit_e2e.html", "a report downloads",
                    lambda run: fake_requests(port, download), running=running)
    reports = os.path.join(home, REPORTS)
    saved = os.listdir(reports) if os.path.isdir(reports) else []
    check(not saved, f"a report file was left: {saved}")


if __name__ == "__main__":
    sys.exit(program_test_main(run))
