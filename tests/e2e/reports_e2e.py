#!/usr/bin/python3
"""A finished report under Xvfb: the real program (test build) signs in at the fake service's site,
its report watcher finds a newly finished report at its first check, saves the report's Word file
into "QUOV Reports" in the temporary HOME's Documents folder and announces "Report ready" at the
notification server this script runs on a private session bus.

Usage: reports_e2e.py <quov-desktop>   (starts its own X server and session bus when DISPLAY is unset)
"""
import base64
import functools
import io
import json
import os
import sys
import time
import zipfile

import dbus
import dbus.service

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import (  # noqa: E402
    SET_UP, Program, check, fake, program_test_main, run_against_service, session_bus, settings_of, wait_for)
from tray_e2e import NOTIFICATIONS, Notifications  # noqa: E402

TITLE = "Acme Bio <licensing> landscape"


def small_docx():
    """A Word document with one paragraph, as a writer would store it."""
    parts = {
        "[Content_Types].xml": '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.'
        'openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="'
        'application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" '
        'ContentType="application/xml"/><Override PartName="/word/document.xml" ContentType="'
        'application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>',
        "_rels/.rels": '<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.'
        'openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.'
        'openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"'
        '/></Relationships>',
        "word/document.xml": '<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="http://'
        'schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:r><w:t>Acme Bio '
        'licensing landscape</w:t></w:r></w:p></w:body></w:document>',
    }
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, text in parts.items():
            archive.writestr(name, text)
    return buffer.getvalue()


def run(program):
    bus, loop = session_bus()
    name = dbus.service.BusName(NOTIFICATIONS, bus)  # noqa: F841 (held while the test runs)
    notifications = Notifications(bus, ("actions", "body"), 900)
    try:
        # The baseline is taken already, so the first check announces what finished.
        return run_against_service("reports_e2e", program, "quov-reports-e2e-",
                                   functools.partial(saved_and_announced, notifications),
                                   dict(SET_UP, reports_baseline=True))
    finally:
        loop.quit()


def saved_and_announced(notifications, program, home, env, port, running):
    docx = small_docx()
    finished = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    fake(port, "/fake/reports", json.dumps({
        "tasks": [{"items": [{"task_id": "T-7", "slug": "deal-scan", "status": "done",
                              "title": TITLE, "finished_at": finished}]}],
        "status": {"T-7": {"status": "done", "result": {"files": [
            {"filename": "Acme: landscape.pdf", "format": "pdf"},
            {"filename": "../Acme: landscape.docx", "format": "docx"}]}}},
        "files": [{"task": "T-7", "format": "docx", "base64": base64.b64encode(docx).decode()}],
    }).encode())
    # The test page opens the site's /chat in the `web` window, which signs in (a cookie).
    env["QUOV_TEST_START_PAGE"] = "e2e.html?open=%2Fchat"
    running.append(Program(program, env, "program"))

    # A check before the sign-in has landed waits 90 s for the next; other notices (the
    # morning brief) may come first.
    shown = wait_for("the notification", lambda: [n for n in notifications.shown
                                                  if n["summary"] == "Report ready"], 150)[0]
    check(shown["body"] == f"{TITLE}\nSaved in QUOV Reports. Click to open.", f"the body {shown['body']!r}")
    saved = os.path.join(home, "Documents", "QUOV Reports", "Acme_ landscape.docx")
    check(os.path.isfile(saved), f"no {saved}: {os.listdir(os.path.dirname(saved))}")
    with open(saved, "rb") as f:
        check(f.read() == docx, "the saved file holds the downloaded bytes")
    with zipfile.ZipFile(saved) as archive:
        check("word/document.xml" in archive.namelist(), "the saved file is a Word document")
    check(not os.path.exists(os.path.join(home, "Documents", "QUOV Reports", "Acme_ landscape.pdf")),
          "the PDF beside a Word file is not saved")
    settings = settings_of(home)
    check(settings.get("handled_reports") == ["T-7"], f"handled {settings.get('handled_reports')}")
    check(settings.get("saved_reports") == [{"task_id": "T-7", "path": saved}],
          f"saved {settings.get('saved_reports')}")
    print("reports_e2e: a finished report saved as Word into QUOV Reports and announced")
    return 0


if __name__ == "__main__":
    sys.exit(program_test_main(run, screen=(1280, 800), python="/usr/bin/python3"))
