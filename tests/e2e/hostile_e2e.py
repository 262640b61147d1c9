#!/usr/bin/env python3
"""Outside input that once froze the program, under Xvfb against the fake service: the test page
(tests/e2e/pages/hostile_e2e.js) runs each case while a tick on the program's main loop measures
the longest the loop was held, at work or waiting on something else (test_main_loop_stall: the
time its thread only waited for a processor, as on a loaded machine, is left out), and the test
fails when any case held it a second or more (the faults it guards against held it for seconds
to minutes; each case now holds it well under 100 ms):
- a task list of 200 MiB from the service (broken off at the answer cap, "server");
- a chat answer streamed as 20 MiB of text in paragraphs (cut at the answer cap, said once, and
  redrawn every 300 ms as the chat screen does) whose finished answer is 3 MB;
- calls whose argument nests 1,000,000 arrays deep (refused for its length), 500,000 deep
  (refused for its depth) and one of 32 MiB (cut by the bridge, refused), all unread;
- two PDFs opened through deals_open_source: one page holding a 30,000 x 30,000 image (2.7 MB),
  and 600 bytes that claim 30,000,000 pages.

Usage: hostile_e2e.py <quov-desktop>   (starts its own X server and session bus when DISPLAY is
unset)
"""
import json
import os
import sys
import urllib.parse
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import (  # noqa: E402
    Program, answer_picker, check, fake, page_step, pdf_bytes, program_test_main, run_against_service)

LONGEST_STALL_MS = 1000
# HOSTILE_CASES=json,chat runs some of them only (by hand, while looking into one).
CASES = os.environ.get("HOSTILE_CASES", "json,chat,deep,long,pdf")
CHAT_PIECE = 512 * 1024
CHAT_PIECES = 40  # 20 MiB of answer text
FINAL_ANSWER = 3_000_000
ANSWER_CAP = 500_000  # the chat answer cap of the program
TOO_DEEP = "invalid args `value` for command `test_echo`: the arguments nest deeper than 64 levels"
TOO_LONG = "invalid args `value` for command `test_echo`: the arguments are longer than 1 MiB"


def set_up_service(port):
    fake(port, "/fake/fail?path=" + urllib.parse.quote("/api/reports/tasks", safe="") + "&failure=huge", b"")
    paragraph = "Words of a long answer, " * 80 + "\n\n"
    piece = (paragraph * (CHAT_PIECE // len(paragraph) + 1))[:CHAT_PIECE]
    frames = [json.dumps({"seq": n + 1, "type": "chunk", "content": piece}) for n in range(CHAT_PIECES)]
    frames.append(json.dumps({"seq": CHAT_PIECES + 1, "type": "done"}))
    fake(port, "/fake/chat?task=hostile-1&endings=end", json.dumps(frames).encode())
    status = json.dumps({"status": "completed", "answer": "b" * FINAL_ANSWER, "partial": False})
    fake(port, "/fake/answer?path=" + urllib.parse.quote("/api/chat/ask/hostile-1", safe="") + "&status=200",
         status.encode())


def zeros_flate(length, piece=900_000):
    """zlib data of `length` zero bytes, made without compressing them all: one piece compressed
    with a full flush (nothing refers back past it) repeated, then the end and the checksum."""
    compressor = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = compressor.compress(bytes(piece)) + compressor.flush(zlib.Z_FULL_FLUSH)
    end = zlib.compressobj(9, zlib.DEFLATED, -15).flush(zlib.Z_FINISH)
    checksum = ((length % 65521) << 16) | 1  # Adler-32 of zeros only
    return b"\x78\xda" + block * (length // piece) + end + checksum.to_bytes(4, "big")


def stream(dictionary, data):
    return b"<< " + dictionary + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def write_pdfs(folder):
    side = 30_000
    image = zeros_flate(side * side * 3, piece=side * 3 * 10)
    page = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 4 0 R >> >> /Contents 5 0 R >>"
    with open(os.path.join(folder, "huge-image.pdf"), "wb") as f:
        f.write(pdf_bytes([b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                           page,
                           stream(b"/Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace /DeviceRGB "
                                  b"/BitsPerComponent 8 /Filter /FlateDecode" % (side, side), image),
                           stream(b"", b"q 612 0 0 792 0 0 cm /Im0 Do Q")]))
    with open(os.path.join(folder, "many-pages.pdf"), "wb") as f:
        f.write(pdf_bytes([b"<< /Type /Catalog /Pages 2 0 R >>",
                           b"<< /Type /Pages /Kids [3 0 R] /Count 30000000 >>",
                           b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
                           stream(b"", b"")]))


def check_cases(program):
    def seen(name, seconds=120):
        return page_step(program, "QUOV-HOSTILE", name, seconds, f"the case {name}")

    def stalled(name, outcome):
        check(outcome["stall"] < LONGEST_STALL_MS,
              f"{name} held the main loop for {outcome['stall']} ms: {outcome}")
        print(f"hostile_e2e: {name}: longest main-loop stall {outcome['stall']} ms")

    seen("SIGNED-IN", 60)
    if "json" in CASES:
        outcome = seen("JSON")
        check(outcome == dict(outcome, ok=False, error="server"), f"the 200 MiB task list: {outcome}")
        stalled("a 200 MiB answer", outcome)
    if "chat" in CASES:
        outcome = seen("CHAT")
        check(outcome["text"] == ANSWER_CAP and outcome["cut"] is True and outcome["final"] > ANSWER_CAP,
              f"the 20 MiB chat answer: {outcome}")
        stalled("a 20 MiB chat answer", outcome)
    if "deep" in CASES:
        outcome = seen("DEEP")
        check(outcome == dict(outcome, ok=False, errors=[TOO_LONG, TOO_DEEP]), f"the deep arguments: {outcome}")
        stalled("arguments 1,000,000 and 500,000 deep", outcome)
    if "long" in CASES:
        outcome = seen("LONG")
        check(outcome == dict(outcome, ok=False, error=TOO_LONG), f"the long argument: {outcome}")
        stalled("an argument of 32 MiB", outcome)
    return seen


def run(program):
    return run_against_service("hostile_e2e", program, "quov-hostile-e2e-", hostile_cases)


def hostile_cases(program, home, env, port, running):
    deal_folder = os.path.join(home, "Deals", "Hostile")
    os.makedirs(deal_folder)
    write_pdfs(deal_folder)
    set_up_service(port)
    hostile = Program(program, dict(env, QUOV_TEST_START_PAGE="hostile_e2e.html?cases=" + CASES), "hostile")
    running.append(hostile)
    seen = check_cases(hostile)
    pdf_cases = (("PDF-HUGE-IMAGE", "a PDF page of 30,000 x 30,000 pixels"),
                 ("PDF-MANY-PAGES", "a PDF claiming 30,000,000 pages"))
    if "pdf" in CASES:
        answer_picker(deal_folder)
        seen("FOLDER")
    else:
        pdf_cases = ()
    for name, what in pdf_cases:
        outcome = seen(name, 240)
        check(outcome["ok"] is True, f"{what}: {outcome}")
        check(outcome["stall"] < LONGEST_STALL_MS, f"{what} held the main loop for {outcome['stall']} ms")
        print(f"hostile_e2e: {what}: longest main-loop stall {outcome['stall']} ms")
    seen("DONE")
    hostile.quit()
    running.remove(hostile)
    print(f"hostile_e2e: no case held the main loop for {LONGEST_STALL_MS} ms")
    return 0


if __name__ == "__main__":
    sys.exit(program_test_main(run, tools=("xdotool",)))
