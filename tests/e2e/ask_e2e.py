#!/usr/bin/env python3
"""A question about a deal folder under Xvfb against the fake service: the test page
(tests/e2e/pages/ask_e2e.js) signs in, adds a folder of two small text files through the real
folder picker (answered here by typing its path), waits until both are read and asks about them
with deals_ask. The service sees the availability check, the passage upload (with the `sent` rows
already committed to the store), the question, its polls and the removal of the upload, in that
order; deals_sent lists what left the computer. After a restart deals_history gives the same turn
back, sources and all.

Usage: ask_e2e.py <quov-desktop>   (starts its own X server and session bus when DISPLAY is unset)
"""
import json
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import (  # noqa: E402
    Program, answer_picker, check, fake, fake_requests, page_step, program_test_main, run_against_service,
    wait_for)

QUESTION = "What are the upfront payment and the milestone?"
FILES = {
    "terms.txt": "The upfront payment for the Acme licence is USD 20 million, due at signing.\n",
    "milestones.md": "# Milestones\n\nA development milestone of USD 5 million is due at the first "
                     "Phase 2 dosing.\n",
}
ASK_PATHS = ("/api/desktop/passages", "/api/chat/ask")


def ask_requests(port):
    return [r for r in fake_requests(port) if r["path"].startswith(ASK_PATHS)]


def check_service_saw(port, turn):
    seen = ask_requests(port)
    steps = [(r["method"], r["path"]) for r in seen]
    polls = [step for step in steps if step == ("GET", "/api/chat/ask/task-1")]
    check(len(polls) >= 2, f"the running answer was not polled again: {steps}")
    expected = ([("GET", "/api/desktop/passages/available"), ("POST", "/api/desktop/passages"),
                 ("POST", "/api/chat/ask")] + polls + [("DELETE", "/api/desktop/passages/held-1")])
    check(steps == expected, f"the service saw {steps}")
    uploaded = json.loads(seen[1]["body"])["passages"]
    check([p["text"] for p in uploaded] == [s["text"] for s in turn["sources"]],
          f"uploaded {uploaded}, cited {turn['sources']}")
    asked = json.loads(seen[2]["body"])
    check(asked == {"question": QUESTION, "context": {"type": "local_passages", "ref": "held-1"}},
          f"the question's body: {asked}")
    counts = fake(port, "/fake/sent-counts")
    check(counts == [len(turn["sources"])], f"`sent` rows committed at the upload: {counts}")


def check_turn(turn):
    check(turn["kind"] == "question" and turn["question"] == QUESTION, f"the turn: {turn}")
    check(turn["conversation_id"] == "conv-1" and
          turn["conversation_url"] == "https://quov.example/chat/conv-1", f"the conversation: {turn}")
    check(turn["partial"] is False and turn["has_table"] is True, f"the turn's flags: {turn}")
    check("USD 20 million" in turn["html"] and "<table" in turn["html"], f"the answer: {turn['html']}")
    cited = sorted(source["file"] for source in turn["sources"])
    check(cited == sorted(FILES), f"cited files {cited}")
    for source in turn["sources"]:
        check(source["text"].strip() in FILES[source["file"]], f"a cited passage: {source}")


def check_sent(sent, turn, folder):
    check(len(sent) == len(turn["sources"]), f"deals_sent: {sent}")
    check(all(entry["question"] == QUESTION and entry["folder_id"] == folder for entry in sent),
          f"deals_sent: {sent}")
    check(sorted((e["file"], e["text"]) for e in sent) ==
          sorted((s["file"], s["text"]) for s in turn["sources"]), f"deals_sent: {sent}")


def run(program):
    return run_against_service("ask_e2e", program, "quov-ask-e2e-", ask_and_read_back)


def ask_and_read_back(program, home, env, port, running):
    deal_folder = os.path.join(home, "Deals", "Acme licence")
    os.makedirs(deal_folder)
    for name, text in FILES.items():
        with open(os.path.join(deal_folder, name), "w", encoding="utf-8") as f:
            f.write(text)
    store = f"{home}/data/com.quov.desktop/deal-folders.sqlite3"
    fake(port, "/fake/store?path=" + urllib.parse.quote(store, safe=""), b"")
    fake(port, "/fake/progress?steps=running,completed", b"")
    asking = Program(program, dict(env, QUOV_TEST_START_PAGE="ask_e2e.html?phase=ask&question=" +
                                   urllib.parse.quote(QUESTION, safe="")), "ask")
    running.append(asking)

    def step(name, seconds=30):
        return page_step(asking, "QUOV-ASK", name, seconds)

    step("SIGNED-IN")
    answer_picker(deal_folder)
    folder = step("FOLDER")
    check(isinstance(folder, int), f"deals_add_folder answered {folder}")
    files = step("FILES")
    check(sorted((f["path"], f["status"]) for f in files) == [(n, "read") for n in sorted(FILES)],
          f"the folder's files: {files}")
    turn = step("TURN", 60)
    check_turn(turn)
    check_service_saw(port, turn)
    check_sent(step("SENT"), turn, folder)
    asking.quit()
    running.remove(asking)

    again = Program(program, dict(env, QUOV_TEST_START_PAGE=f"ask_e2e.html?phase=history&folder={folder}"),
                    "history")
    running.append(again)
    history = wait_for("the history after a restart", lambda: again.line("QUOV-ASK-HISTORY"))
    check(history == [turn], f"the history after a restart: {history}")
    again.quit()
    running.remove(again)
    print("ask_e2e: folder added and read, passages recorded then uploaded, asked, polled, upload "
          "removed, sent listed, the turn read back after a restart")
    return 0


if __name__ == "__main__":
    sys.exit(program_test_main(run, tools=("xdotool",)))
