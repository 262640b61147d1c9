#!/usr/bin/env python3
"""Sign-in and a download through the real shell module under Xvfb: runs quov-sign-in-probe
(tests/e2e/sign_in_probe.cpp, built beside quov-desktop) under its own X server. The probe serves
the fake site and service itself, opens the sign-in page in the `web` window, checks that a
service request then carries the cookie's token, and that a download from the site lands in the
download folder with its quarantine attribute.

Usage: sign_in.py <quov-desktop>
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import built_beside, x_server  # noqa: E402


def main():
    probe, = built_beside(["quov-sign-in-probe"], "sign_in.py <quov-desktop>")
    sys.exit(subprocess.call([*x_server(), probe]))


if __name__ == "__main__":
    main()
