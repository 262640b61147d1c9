#!/usr/bin/env python3
"""The page process's memory while chat answers stream, under Xvfb against the fake service.

Usage: chat_memory.py <test build folder> [minutes] [--same-chat] [--chunks N] [--gap-ms N]
                      [--snapshot-every N] [--channels N | --render N]
(default 10 minutes; starts its own X server and session bus when DISPLAY is unset).

Signs in, shows the chat screen and asks one question after another, typed into the compose box;
each answer streams N chunks (default 400, one event each, --gap-ms apart, default 5) and ends.
After each answer a new chat is started (New chat), so what the screen shows stays the same size
and whatever grows is kept by nobody's wish; --snapshot-every K makes every Kth chunk a snapshot
of the whole answer so far, as the service sends after a reconnect; with --same-chat every question goes into one chat
and the conversation grows as the user sees it. Every 15 s the resident memory of the program and
of each of its web processes (found among the descendants of the program this run started) is
noted; at the end the figures are printed by minute, with the growth of each over the first and
the second half of the run.

Two parts of following an answer can be measured alone, without the chat screen, on a test page
(tests/e2e/pages/memory_bench.js): --channels N has test_channel send it N messages on a new
channel, round after round, as fast as they go; --render N grows an answer's Markdown to N
characters, rendered with chat_render every 300 ms and drawn as the chat screen draws it, answer
after answer.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests/e2e"))
from program_run import Run, fail_if_ended, program_env, tree, x_server  # noqa: E402
from shell_e2e import click_in_page, fake, process_name, resident_kib  # noqa: E402

SAMPLE_SECONDS = 15
WORDS = ["Acme", "Bio", "licensed", "AB-101", "to", "Beta", "Pharma", "for", "USD", "300",
         "million", "upfront", "in", "a", "deal", "with", "milestones", "of", "up", "to"]


def rss_by_kind(pid):
    """The process's resident KiB by the kind of mapping: the C heap ([heap]), other anonymous
    memory (the script engine's heaps and the allocators' own mappings) and files."""
    kinds = {"heap": 0, "anon": 0, "file": 0}
    kind = None
    try:
        with open(f"/proc/{pid}/smaps", encoding="utf-8", errors="replace") as f:
            for line in f:
                head = line.split()
                if not head:
                    continue
                if "-" in head[0] and len(head) >= 5 and not head[0].endswith(":"):
                    name = head[5] if len(head) > 5 else ""
                    kind = "heap" if name == "[heap]" else "file" if name.startswith("/") else "anon"
                elif head[0] == "Rss:" and kind:
                    kinds[kind] += int(head[1])
    except OSError:
        pass
    return kinds


def web_processes(root):
    """The web engine's processes below `root`, by kind: the descendants this run's program
    started, named by the engine (its page processes and its network process)."""
    found = {}
    for pid in tree(root)[1:]:
        name = process_name(pid)
        if name.startswith("WebKitWebProces"):
            found.setdefault("page", []).append(pid)
        elif name.startswith("WebKitNetworkPr"):
            found.setdefault("network", []).append(pid)
    return found


class Output:
    """The program's output read as it grows: the chat screen's drawings (QUOV-PAGE lines of
    tests/e2e/pages/e2e_watch.js)."""

    def __init__(self, path):
        self.file = open(path, encoding="utf-8", errors="replace")
        self.rest = ""
        self.last = None

    def newest_chat(self):
        self.rest += self.file.read()
        lines = self.rest.split("\n")
        self.rest = lines.pop()
        for line in lines:
            at = line.find("QUOV-PAGE ")
            if at >= 0:
                try:
                    shot = json.loads(line[at + len("QUOV-PAGE "):])
                except ValueError:
                    continue
                if shot.get("page") == "chat.html":
                    self.last = shot
        return self.last


class GaveUp(Exception):
    pass


def wait_for(what, probe, run, seconds=120):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        found = probe()
        if found:
            return found
        run.check_alive("chat_memory")
        time.sleep(0.1)
    raise GaveUp(f"gave up waiting for {what}")


def frames(task, chunks, snapshot_every):
    """The answer's frames: `chunks` chunks, every `snapshot_every`th of them (when not 0) a
    snapshot of the whole answer so far instead, then "done"."""
    out, text = [], ""
    for i in range(chunks):
        chunk = f"{WORDS[i % len(WORDS)]}{task}-{i} " + ("\n\n" if i % 40 == 39 else "")
        text += chunk
        if snapshot_every and i % snapshot_every == snapshot_every - 1:
            out.append(json.dumps({"seq": i + 1, "type": "partial_snapshot", "content": text}))
        else:
            out.append(json.dumps({"seq": i + 1, "type": "chunk", "content": chunk}))
    out.append(json.dumps({"seq": chunks + 1, "type": "done"}))
    return out


def ask(output, run, question):
    shot = wait_for("the compose box", lambda: (s := output.newest_chat()) and s["rects"]["input"]
                    and s, run)
    click_in_page(shot, shot["rects"]["input"])
    subprocess.run(["xdotool", "type", "--delay", "10", question], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)


def answered(output, count):
    """Whether the newest drawing shows `count` answers, the last one ended (no Stop, no step)."""
    shot = output.newest_chat()
    if not shot or len(shot.get("answers") or []) < count:
        return None
    last = shot["answers"][count - 1]
    return shot if last["stop"] is None and not last["step"] and last["body"] else None


def sample(program, started, done):
    web = web_processes(program.process.pid)
    return {"t": time.monotonic() - started, "done": done,
            "program": resident_kib(program.process.pid),
            "page": [resident_kib(pid) for pid in web.get("page", [])],
            # The largest page process's memory by kind (the one that shows the chat screen).
            "kinds": rss_by_kind(max(web.get("page", [0]), key=resident_kib)),
            "network": [resident_kib(pid) for pid in web.get("network", [])]}


def mib(kib):
    return kib / 1024


def report(samples, title, unit):
    print(f"chat_memory: {title}, load average {os.getloadavg()[0]:.1f}")
    print(f" minute  {unit:>8}  program MiB  page MiB (each page process)  network MiB"
          "  largest page: C heap / other anon / files MiB")
    shown = -1
    for s in samples:
        minute = int(s["t"] // 60)
        if minute == shown and s is not samples[-1]:
            continue
        shown = minute
        pages = " + ".join(f"{mib(k):.0f}" for k in s["page"]) or "-"
        network = " + ".join(f"{mib(k):.0f}" for k in s["network"]) or "-"
        kinds = s["kinds"]
        print(f" {s['t'] / 60:6.1f}  {s['done']:8d}  {mib(s['program']):11.0f}  "
              f"{pages:>28}  {network:>11}  {mib(kinds['heap']):6.0f} / {mib(kinds['anon']):4.0f} / "
              f"{mib(kinds['file']):4.0f}")
    first, middle, last = samples[0], samples[len(samples) // 2], samples[-1]

    def size(s, key):
        return s[key] if key == "program" else sum(s[key])

    def rate(a, b, key):
        return mib(size(b, key) - size(a, key)) / max((b["t"] - a["t"]) / 60, 1e-9)
    for key in ("page", "program"):
        done = last["done"] - middle["done"]
        each = (size(last, key) - size(middle, key)) / done if done else 0
        print(f"chat-memory-{key}: {rate(first, middle, key):+.1f} MiB/min in the first half, "
              f"{rate(middle, last, key):+.1f} MiB/min in the second ({each:+.1f} KiB per one of "
              f"the {done} {unit} of the second half)")


def follow_answers(program, port, output, minutes, same_chat, chunks, gap_ms, snapshot_every):
    wait_for("the chat screen signed in", lambda: (s := output.newest_chat()) and
             "Phase 3 bispecifics" in (s["text"] or ""), program)
    started = time.monotonic()
    samples = [sample(program, started, 0)]
    try:
        ask_on(program, port, output, minutes, same_chat, chunks, gap_ms, snapshot_every, started,
               samples)
    except GaveUp as stop:
        # A page process that ended (the program loads the screen again, empty) stops the run;
        # the figures so far still count.
        print(f"chat_memory: {stop}; the figures end at the sample before")
    return samples


def ask_on(program, port, output, minutes, same_chat, chunks, gap_ms, snapshot_every, started,
           samples):
    next_sample = started + SAMPLE_SECONDS
    answers = 0
    shown = 0  # answers on the screen now
    while time.monotonic() - started < minutes * 60:
        task = answers + 1
        # The fake service names a new question's task "task-<n>", n counting the questions.
        fake(port, f"/fake/chat?task=task-{task}&endings=end&gap_ms={gap_ms}",
             json.dumps(frames(task, chunks, snapshot_every)).encode())
        ask(output, program, f"Question {task}")
        shown += 1
        wait_for(f"answer {task}", lambda: answered(output, shown), program, 300)
        answers += 1
        if not same_chat:
            shot = wait_for("New chat", lambda: (s := output.newest_chat()) and
                            "New chat" in s["buttons"] and s, program)
            click_in_page(shot, shot["buttons"]["New chat"])
            wait_for("the empty chat", lambda: (s := output.newest_chat()) and
                     not s.get("answers") and s, program)
            shown = 0
        if time.monotonic() >= next_sample:
            samples.append(sample(program, started, answers))
            next_sample += SAMPLE_SECONDS
    samples.append(sample(program, started, answers))


def page_count(program):
    found = [line for line in program.output().splitlines() if "QUOV-MEMORY-BENCH" in line]
    if found and "FAILED" in found[-1]:
        sys.exit(f"chat_memory: {found[-1]}")
    return json.loads(found[-1].split("QUOV-MEMORY-BENCH ", 1)[1])["count"] if found else 0


def bench_page(program, minutes):
    wait_for("the test page's first rounds", lambda: page_count(program), program)
    started = time.monotonic()
    samples = [sample(program, started, page_count(program))]
    while time.monotonic() - started < minutes * 60:
        time.sleep(SAMPLE_SECONDS)
        program.check_alive("chat_memory")
        samples.append(sample(program, started, page_count(program)))
    return samples


def run(build, minutes, same_chat, chunks, gap_ms, snapshot_every, batch, render):
    build = os.path.abspath(build)
    program_path = os.path.join(build, "quov-desktop")
    home = tempfile.mkdtemp(prefix="quov-chat-memory-")
    service = subprocess.Popen([os.path.join(build, "tests/support/fake_service/quov-fake-service")],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    port = int(service.stdout.readline())
    program = None
    try:
        env = program_env(home, port)
        if batch:
            env["QUOV_TEST_START_PAGE"] = f"memory_bench.html?channels={batch}"
            program = Run([program_path], env, "channels")
            samples = bench_page(program, minutes)
            title = f"{minutes} min of channel messages, {batch} a channel"
            unit = "messages"
        elif render:
            env["QUOV_TEST_START_PAGE"] = f"memory_bench.html?render={render}"
            program = Run([program_path], env, "render")
            samples = bench_page(program, minutes)
            title = f"{minutes} min of chat_render every 300 ms, answers of {render} characters"
            unit = "renders"
        else:
            env["QUOV_TEST_START_PAGE"] = "e2e.html?open=%2Fchat&screen=chat.html"
            program = Run([program_path], env, "chat")
            samples = follow_answers(program, port, Output(program.path), minutes, same_chat,
                                     chunks, gap_ms, snapshot_every)
            title = (f"{minutes} min, {'one chat' if same_chat else 'a new chat per answer'}, "
                     f"{chunks} chunks an answer {gap_ms} ms apart"
                     + (f", every {snapshot_every}th a snapshot" if snapshot_every else ""))
            unit = "answers"
        fail_if_ended(program.process, "chat_memory")
        report(samples, title, unit)
    finally:
        if program:
            program.stop()
        service.stdin.close()
        service.wait(timeout=10)
        shutil.rmtree(home, ignore_errors=True)


def main():
    args = sys.argv[1:]
    options = {"--chunks": 400, "--gap-ms": 5, "--snapshot-every": 0, "--channels": 0, "--render": 0}
    for name in options:
        if name in args:
            at = args.index(name)
            options[name] = int(args[at + 1])
            del args[at:at + 2]
    same_chat = "--same-chat" in args
    args = [a for a in args if a != "--same-chat"]
    if len(args) not in (1, 2):
        sys.exit("usage: chat_memory.py <test build folder> [minutes] [--same-chat] [--chunks N] "
                 "[--gap-ms N] [--snapshot-every N] [--channels N | --render N]")
    if not shutil.which("xdotool"):
        sys.exit("chat_memory: xdotool is not installed (scripts/setup --test installs it)")
    if not os.environ.get("DISPLAY"):
        sys.exit(subprocess.call(["dbus-run-session", "--", *x_server(), sys.executable,
                                  os.path.abspath(__file__), *sys.argv[1:]]))
    try:
        run(args[0], float(args[1]) if len(args) == 2 else 10, same_chat, options["--chunks"],
            options["--gap-ms"], options["--snapshot-every"], options["--channels"],
            options["--render"])
    except GaveUp as stop:
        sys.exit(f"chat_memory: {stop}")


if __name__ == "__main__":
    main()
