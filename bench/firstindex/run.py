#!/usr/bin/env python3
"""The first index as the program does it, against recollindex on the same folder, back to back.

The real program runs under Xvfb with a store that names one folder; its first index is timed from
the first file row stored to the folder's first_scan_done, by polling the store. recollindex
indexes the same folder from a fresh configuration, timed whole, with Debian's own python3 first
on the PATH (its Office filters need that python3's lxml; its `missing` file must stay empty).
Cases: 1,000 files of mixed kinds (the 1,000-file corpus's root) and 1,000 files of each kind (a
folder of the 5,000-file corpus). Each case prints both figures and their ratio, and a digest of
what the program stored (files and passages), which must not change between two builds.

Usage: run.py <build folder> <work folder> [rounds] [case ...]
  cases: mixed text word powerpoint excel pdf (all by default)
"""
import hashlib
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from program_run import x_server  # noqa: E402

KINDS = ["text", "word", "powerpoint", "excel", "pdf"]
POLL = 0.005
LIMIT = 600


def corpus(bench, work, files):
    root = os.path.join(work, f"corpus-{files}")
    if not os.path.isdir(root):
        subprocess.run([bench, "corpus", root, str(files), "1"], check=True, stdout=subprocess.DEVNULL)
    return root


def count_files(folder):
    return sum(len(names) for _, _, names in os.walk(folder))


def query(store, sql):
    try:
        db = sqlite3.connect(f"file:{store}?mode=ro", uri=True, timeout=1)
        try:
            return db.execute(sql).fetchone()[0]
        finally:
            db.close()
    except sqlite3.Error:
        return None


def digest(store):
    """What the scan stored, independent of row ids and times."""
    db = sqlite3.connect(f"file:{store}?mode=ro", uri=True)
    h = hashlib.sha256()
    for row in db.execute("SELECT rel_path, kind, size, modified, status, detail, passages FROM files "
                          "ORDER BY rel_path"):
        h.update(json.dumps(row, ensure_ascii=False).encode())
    for row in db.execute("SELECT f.rel_path, p.ordinal, p.unit, p.number, p.name, p.text FROM passages p "
                          "JOIN files f ON f.id = p.file_id ORDER BY f.rel_path, p.ordinal"):
        h.update(json.dumps(row, ensure_ascii=False).encode())
    not_read = db.execute("SELECT count(*) FROM files WHERE status != 'read'").fetchone()[0]
    db.close()
    return h.hexdigest()[:16], not_read


def ours(build, folder):
    """(seconds from the first file row to first_scan_done, files stored, digest, not read)."""
    home = tempfile.mkdtemp(prefix="quov-firstindex-")
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/config", XDG_DATA_HOME=f"{home}/data",
               XDG_STATE_HOME=f"{home}/state", XDG_CACHE_HOME=f"{home}/cache",
               XDG_RUNTIME_DIR=f"{home}/run", LANG="en_US.UTF-8", LANGUAGE="en_US")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    os.makedirs(f"{home}/config/com.quov.desktop")
    os.makedirs(f"{home}/data/com.quov.desktop")
    with open(f"{home}/config/com.quov.desktop/settings.json", "w", encoding="utf-8") as f:
        json.dump({"region": "global", "setup_done": True}, f)
    store = f"{home}/data/com.quov.desktop/deal-folders.sqlite3"
    subprocess.run([os.path.join(build, "bench/bench_store"), "store-with-folder", store, folder],
                   check=True, stdout=subprocess.DEVNULL)
    log = open(os.path.join(home, "program.log"), "wb")
    program = subprocess.Popen([os.path.join(build, "quov-desktop")], env=env, stdout=log,
                               stderr=subprocess.STDOUT, start_new_session=True)
    try:
        first = done = None
        deadline = time.monotonic() + LIMIT
        while done is None and time.monotonic() < deadline:
            now = time.monotonic()
            if first is None:
                if (query(store, "SELECT count(*) FROM files") or 0) > 0:
                    first = now
            elif query(store, "SELECT first_scan_done FROM folders") == 1:
                done = now
            if program.poll() is not None:
                raise RuntimeError(f"the program ended ({program.returncode}); see {home}/program.log")
            time.sleep(POLL)
        if done is None:
            raise RuntimeError("the first index did not end in time")
    finally:
        # The whole session we started: the program, its reader helper and any web process.
        try:
            os.killpg(program.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        program.wait()
        log.close()
    files = query(store, "SELECT count(*) FROM files")
    stored, not_read = digest(store)
    shutil.rmtree(home, ignore_errors=True)
    return done - first, files, stored, not_read


def recoll(folder):
    """(seconds of the whole recollindex run, its peak memory in MiB)."""
    config = tempfile.mkdtemp(prefix="quov-firstindex-recoll-")
    with open(os.path.join(config, "recoll.conf"), "w", encoding="utf-8") as f:
        f.write(f"topdirs = {folder}\nloglevel = 1\n")
    env = dict(os.environ, PATH="/usr/bin:/bin")
    start = time.monotonic()
    run = subprocess.run(["/usr/bin/recollindex", "-c", config], env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    took = time.monotonic() - start
    missing_file = os.path.join(config, "missing")
    missing = open(missing_file, encoding="utf-8").read().strip() if os.path.exists(missing_file) else ""
    shutil.rmtree(config, ignore_errors=True)
    if run.returncode != 0:
        raise RuntimeError(f"recollindex failed ({run.returncode})")
    if missing:
        raise RuntimeError(f"recollindex lacks filters (run it with Debian's python3 and lxml): {missing}")
    return took


def load():
    return os.getloadavg()[0]


def measure(build, work, rounds, cases):
    bench = os.path.join(build, "bench/bench_store")
    folders = {"mixed": corpus(bench, work, 1000)}
    if any(case in KINDS for case in cases):
        by_kind = corpus(bench, work, 5000)
        folders.update({kind: os.path.join(by_kind, kind) for kind in KINDS})
    print(f"{'case':<11} {'files':>5}  {'ours s':>7} {'files/s':>8}  {'recoll s':>8} {'files/s':>8}  "
          f"{'ratio':>5}  {'load':>4}  stored")
    for round_ in range(rounds):
        for case in cases:
            folder = folders[case]
            files = count_files(folder)
            # Each round changes who goes first, so neither always meets the other's leftovers.
            if round_ % 2 == 0:
                took, stored_files, stored, not_read = ours(build, folder)
                peer = recoll(folder)
            else:
                peer = recoll(folder)
                took, stored_files, stored, not_read = ours(build, folder)
            note = f"{stored}" + (f" ({not_read} not read)" if not_read else "")
            if stored_files != files:
                note += f" (stored {stored_files} of {files})"
            print(f"{case:<11} {files:>5}  {took:>7.2f} {files / took:>8.1f}  {peer:>8.2f} "
                  f"{files / peer:>8.1f}  {peer / took:>5.2f}  {load():>4.1f}  {note}", flush=True)
    return 0


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    if not os.environ.get("DISPLAY"):
        return subprocess.call(["dbus-run-session", "--", *x_server(),
                                sys.executable, os.path.abspath(__file__), *args])
    build, work = os.path.abspath(args[0]), os.path.abspath(args[1])
    rounds = int(args[2]) if len(args) > 2 else 1
    cases = args[3:] or ["mixed"] + KINDS
    unknown = [case for case in cases if case != "mixed" and case not in KINDS]
    if unknown:
        print(f"unknown case: {' '.join(unknown)}", file=sys.stderr)
        return 2
    os.makedirs(work, exist_ok=True)
    return measure(build, work, rounds, cases)


if __name__ == "__main__":
    sys.exit(main())
