#!/usr/bin/env python3
"""A record path handed to app_open_site under Xvfb against the fake service: the main window
shows the record screen, which fetches the fake's company "Acme Bio" (its name encoded twice in
the path, as the website writes it) and then its three lists, which it asks for only once the
record has been drawn. The site's /chat in the `web` window signs in first.

Usage: records_e2e.py <quov-desktop>   (starts its own X server and session bus when DISPLAY is unset)
"""
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import Program, check, fake_requests, program_test_main, run_against_service, wait_for  # noqa: E402

RECORD = "/companies/Acme%2520Bio"
LISTS = ["/api/companies/Acme Bio/assets", "/api/companies/Acme Bio/deals",
         "/api/companies/Acme Bio/trials"]


def requested(port):
    return [r["path"] for r in fake_requests(port)]


def run(program):
    return run_against_service("records_e2e", program, "quov-records-e2e-", record_opened)


def record_opened(program, home, env, port, running):
    env["QUOV_TEST_START_PAGE"] = "e2e.html?open=%2Fchat&site=" + urllib.parse.quote(RECORD, safe="")
    program_run = Program(program, env, "program")
    running.append(program_run)
    # The record screen may load before the sign-in cookie is set: it then shows the sign-in
    # banner and loads again once the shell sees the sign-in (a poll every 5 s).
    wait_for("the record's lists", lambda: all(p in requested(port) for p in LISTS), 60)
    seen = requested(port)
    check("/api/companies/Acme Bio" in seen, f"the record was not fetched: {seen}")
    check("QUOV-E2E-SITE-FAILED" not in program_run.output(), program_run.output())
    check("/brief" not in seen, "a site page was opened")
    print("records_e2e: the record path opened the record screen and its lists")
    return 0


if __name__ == "__main__":
    sys.exit(program_test_main(run))
