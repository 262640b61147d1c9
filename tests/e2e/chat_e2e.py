#!/usr/bin/env python3
"""Chat under Xvfb against the fake service, on the real chat screen: after the sign-in the
question is typed into the compose box and sent with Return; the answer streams into its card
(several drawings of growing text under "Writing the answer…"); the stream drops in the middle,
the card says it is picking the answer up again and keeps its text, the stream is reopened after
the last frame received and the text grows on; the finished answer (the copy saved in the
conversation) replaces the streamed one. A second question is stopped with its card's Stop button
(the service sees the cancel, the card reads "Stopped…"); a third one's stream is refused with 401
when it is reopened, and the card keeps its text with "Sign in to QUOV to ask.".

The chat screen's state is read from the lines tests/e2e/pages/e2e_watch.js prints.
Usage: chat_e2e.py <quov-desktop>   (starts its own X server and session bus when DISPLAY is unset)
"""
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import (  # noqa: E402
    Program, check, click_in_page, fake, fake_requests, page_shots, program_test_main, run_against_service,
    wait_for)

WORDS = ["Acme", "Bio", "licensed", "AB-101", "to", "Beta", "Pharma", "for", "USD", "300",
         "million", "upfront."]
DROP_AFTER = 6  # frames of the first connection before it drops, in the middle of the next one
SAVED = "**Final answer:** Beta Pharma pays USD 300 million upfront for AB-101."
WRITING = "Writing the answer…"
RECONNECTING = "Connection dropped; picking the answer up again…"
STOPPED = "Stopped. Ask again whenever you like."
SIGNED_OUT = "Sign in to QUOV to ask."


def chunks(words, first_seq=1):
    return [json.dumps({"seq": first_seq + i, "type": "chunk", "content": word + " "})
            for i, word in enumerate(words)]


def event_bytes(frames):
    return sum(len(("data: " + frame + "\n\n").encode()) for frame in frames)


def script(port, task, frames, endings, gap_ms):
    fake(port, f"/fake/chat?task={task}&endings={endings}&gap_ms={gap_ms}", json.dumps(frames).encode())


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True)


def ask(program, question):
    """Clicks into the compose box, types the question and sends it with Return."""
    shot = wait_for("the compose box", lambda: [s for s in page_shots(program, "chat.html")
                                                if s["rects"]["input"]][-1:])[0]
    click_in_page(shot, shot["rects"]["input"])
    xdotool("type", "--delay", "15", question)
    xdotool("key", "Return")


def answer_shots(program, index):
    return [s["answers"][index] for s in page_shots(program, "chat.html") if len(s["answers"]) > index]


def run(program):
    return run_against_service("chat_e2e", program, "quov-chat-e2e-", streams)


def streams(program, home, env, port, running):
    # 1. Twelve chunks a quarter second apart; the first connection drops inside the seventh.
    frames = chunks(WORDS) + [json.dumps({"seq": len(WORDS) + 1, "type": "done"})]
    drop = event_bytes(frames[:DROP_AFTER]) + 12
    script(port, "task-1", frames, f"drop:{drop},end", 250)
    saved = {"id": "conv-1", "title": "Acme licence", "messages": [
        {"id": "m1", "role": "user", "content": "Who licensed AB-101?"},
        {"id": "m2", "role": "assistant", "content": SAVED,
         "task_lifecycle": {"task_id": "task-1", "status": "completed"}}]}
    fake(port, "/fake/answer?path=/api/sessions/conv-1&status=200", json.dumps(saved).encode())
    # 2. A stream that writes three chunks and then holds on until the task is cancelled.
    script(port, "task-2", chunks(["Stop", "me", "here"]), "silence", 250)
    # 3. A stream that drops after two chunks and is refused with 401 when reopened.
    third = chunks(["Signed", "out", "soon", "after"])
    script(port, "task-3", third, f"drop:{event_bytes(third[:2])},401", 250)

    env["QUOV_TEST_START_PAGE"] = "e2e.html?open=%2Fchat&screen=chat.html"
    chat = Program(program, env, "chat")
    running.append(chat)
    # Signed in: the list shows the service's chat.
    wait_for("the chat list", lambda: any("Phase 3 bispecifics" in (s["text"] or "")
                                          for s in page_shots(chat, "chat.html")), 60)

    ask(chat, "Who licensed AB-101?")
    final = wait_for("the final answer", lambda: [a for a in answer_shots(chat, 0)
                                                  if a["body"] and "Final answer:" in a["body"]], 60)[0]
    seen = answer_shots(chat, 0)
    streamed = [a["body"] for a in seen if a["step"] == WRITING and a["body"]]
    drawings = list(dict.fromkeys(streamed))
    check(len(drawings) >= 3, f"the answer was drawn {len(drawings)} times while streaming: {drawings}")
    check(all(b.startswith(a) for a, b in zip(drawings, drawings[1:])),
          f"the streamed text did not grow: {drawings}")
    dropped = [a for a in seen if a["step"] == RECONNECTING]
    check(dropped, f"the card never said the stream dropped: {[a['step'] for a in seen]}")
    check(dropped[0]["body"].startswith("Acme Bio licensed"),
          f"the text was lost at the drop: {dropped[0]}")
    # Text of the second connection is drawn after the kept text.
    check(any(d.startswith("Acme Bio licensed") and "Pharma" in d for d in drawings),
          f"the text did not grow on after the drop: {drawings}")
    check(final["step"] == "" and final["stop"] is None, f"the final card: {final}")
    check("Acme Bio licensed" not in final["body"] and "<strong>" in final["html"],
          f"the final answer did not replace the streamed one: {final}")
    streams = [r["query"] for r in fake_requests(port, "/api/chat/tasks/task-1/stream")]
    check(streams == ["since=0", f"since={DROP_AFTER}"], f"the stream was opened with {streams}")

    # Stop: the card's button, while the stream holds on.
    ask(chat, "Stop this one")
    streaming = wait_for("the second answer streaming with Stop", lambda: [
        a for a in answer_shots(chat, 1) if a["stop"] and a["body"] == "Stop me here"])[-1]
    shot = [s for s in page_shots(chat, "chat.html") if len(s["answers"]) > 1][-1]
    click_in_page(shot, shot["answers"][1]["stop"] or streaming["stop"])
    stopped = wait_for("the stopped card", lambda: [a for a in answer_shots(chat, 1)
                                                    if a["step"] == STOPPED])[0]
    check(stopped["stop"] is None and stopped["body"] == "Stop me here", f"the stopped card: {stopped}")
    cancels = fake_requests(port, "/api/chat/tasks/task-2/cancel")
    check(len(cancels) == 1 and cancels[0]["method"] == "POST", f"cancels: {cancels}")

    # 401 when the dropped stream is reopened: the text stays, the sign-in note follows.
    ask(chat, "And now?")
    refused = wait_for("the signed-out note", lambda: [a for a in answer_shots(chat, 2)
                                                      if a["notes"] == SIGNED_OUT])[0]
    check(refused["body"] == "Signed out" and refused["step"] == "" and refused["stop"] is None,
          f"the refused card: {refused}")
    chat.quit()
    running.remove(chat)
    print("chat_e2e: typed question streamed in several drawings, kept across a drop and reopened "
          "after the last frame, replaced by the saved answer; Stop stops; 401 on reopening notes "
          "the sign-in")
    return 0


if __name__ == "__main__":
    sys.exit(program_test_main(run, tools=("xdotool",)))
