#!/usr/bin/python3
"""The update of the real program (test build) under Xvfb: the program is copied into a folder of
its own; the fake feed offers 9.9.9, an archive signed with the test key whose quov-desktop is a
stub that leaves a marker. The quiet check 30 s after start asks; Return on the prompt installs,
the program ends and the stub runs in its place. A tampered archive gives the error dialog and
leaves the folder as it was.

Usage: update_e2e.py <quov-desktop> <quov-sign-update>
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import (  # noqa: E402
    SET_UP, Failure, Program, centre, check, dialogs, home_env, locale_env, press_keys, serve, wait_for, x_server)

STUB = "#!/bin/sh\necho \"$@\" > \"$QUOV_UPDATE_MARKER\"\n"


def make_archive(path):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        info = zipfile.ZipInfo("quov-desktop")
        info.external_attr = (0o100755 << 16)
        archive.writestr(info, STUB)
        archive.writestr("readme.txt", "version 9.9.9\n")


def program_folder(home, program):
    folder = os.path.join(home, "apps", "quov")
    os.makedirs(folder)
    source = os.path.dirname(program)
    for name in ("quov-desktop", "libquov-shell.so"):
        shutil.copy2(os.path.join(source, name), folder)
    return folder


def run_once(program, signer, home, tamper):
    os.makedirs(home)
    archive_path = os.path.join(home, "update.zip")
    make_archive(archive_path)
    signature = subprocess.run([signer, archive_path, "timestamp:1 version:9.9.9 platform:linux-x86_64"],
                               capture_output=True, check=True).stdout
    archive = open(archive_path, "rb").read()
    if tamper:
        archive = archive[:-30] + bytes([archive[-30] ^ 1]) + archive[-29:]
    files = {"/q.zip": archive}
    server = serve(files)
    port = server.server_address[1]
    files["/desktop/latest.json"] = json.dumps({
        "version": "9.9.9", "notes": "", "pub_date": "2026-01-01T00:00:00Z",
        "platforms": {"linux-x86_64": {"url": f"http://127.0.0.1:{port}/q.zip",
                                       "signature": base64.b64encode(signature).decode()}}}).encode()
    folder = program_folder(home, program)
    marker = os.path.join(home, "marker")
    env = home_env(home, SET_UP, QUOV_TEST_START_PAGE="e2e.html", QUOV_TEST_SERVICE_PORT=str(port),
                   QUOV_UPDATE_MARKER=marker, **locale_env("en_US.UTF-8"))
    running = Program(os.path.join(folder, "quov-desktop"), env, "run")
    try:
        prompt = wait_for("the update prompt", lambda: dialogs(), 60)[0]
        # Without a window manager the key goes to the window under the pointer, once it is
        # mapped: press until the answer is seen, where the prompt is now (GTK places a window a
        # moment after it is mapped, so the first geometry read may be its old one).
        def answered():
            now = [d for d in dialogs() if d[0] == prompt[0]] or [prompt]
            press_keys(*centre(now[0]), "Return")
            time.sleep(0.5)
            return "installing QUOV 9.9.9" in running.output()
        try:
            wait_for("the answer Install", answered)
        except Failure:
            raise Failure(f"no answer Install: the prompt was {prompt}, our windows are {dialogs()}")
        if not tamper:
            try:
                status = running.ended("the program after Install")
            except Failure:
                raise Failure(f"the program did not end after Install: {dialogs()}")
            check(status == 0, f"the update ended with {status}:\n{running.output()[-3000:]}")
            wait_for("the new program to run", lambda: os.path.exists(marker))
            check(open(os.path.join(folder, "quov-desktop")).read() == STUB, "the new executable")
            check(sorted(os.listdir(folder)) == ["quov-desktop", "readme.txt"],
                  f"the new folder holds {os.listdir(folder)}")
            check(sorted(os.listdir(os.path.dirname(folder))) == ["quov"], "a staging folder was left")
        else:
            wait_for("the failure", lambda: "update install failed: the update's signature does not match"
                     in running.output())
            wait_for("the error dialog", lambda: dialogs())
            check(running.process.poll() is None, "the program ended after a failed install")
            check(sorted(os.listdir(folder)) == ["libquov-shell.so", "quov-desktop"],
                  f"the folder changed: {os.listdir(folder)}")
            check(not os.path.exists(marker), "the stub ran")
            running.quit()
    except Failure:
        print(f"--- output\n{running.output()[-4000:]}", file=sys.stderr)
        raise
    finally:
        running.kill()
        server.shutdown()


def main():
    if len(sys.argv) != 3:
        print("usage: update_e2e.py <quov-desktop> <quov-sign-update>", file=sys.stderr)
        return 2
    program, signer = (os.path.abspath(a) for a in sys.argv[1:])
    if not os.environ.get("DISPLAY"):
        return subprocess.call(["dbus-run-session", "--", *x_server(),
                                "/usr/bin/python3", os.path.abspath(__file__), program, signer])
    home = tempfile.mkdtemp(prefix="quov-update-")
    try:
        run_once(program, signer, os.path.join(home, "good"), tamper=False)
        run_once(program, signer, os.path.join(home, "tampered"), tamper=True)
        print("update_e2e: prompt answered, installed and restarted; a tampered archive refused")
        return 0
    except Failure as failure:
        print(f"update_e2e: {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
