#!/usr/bin/python3
"""A deal folder's whole way under Xvfb against the fake service, with this script as the
notification server and a recording opener as the default application of Office files. The test
page (tests/e2e/pages/deals_e2e.js) adds a folder of a three-page PDF deck and a note through the
real folder picker (answered here by typing its path); both are read; a question is answered with
citations; the cited deck page opens in the PDF viewer scrolled to that page with the quote
highlighted; the answer is saved as Word, PowerPoint and Excel, each reaching the opener and read
back; the deck's review ends in "First look ready", whose click opens the review document; two
decks copied into the folder at once are each reviewed by themselves, with no offer of new decks.

Usage: deals_e2e.py <quov-desktop>   (starts its own X server and session bus when DISPLAY is unset)
"""
import os
import sys
import urllib.parse
import zipfile

import dbus
import dbus.service
import docx
import openpyxl

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from shell_e2e import (  # noqa: E402
    Failure, Program, against_service, answer_picker, check, opened, page_step, pdf_bytes,
    program_test_main, recording_opener, report_failure, session_bus, wait_for, x)
from tray_e2e import NOTIFICATIONS, Notifications  # noqa: E402
from viewer import highlight_pixels, ENOUGH_PIXELS  # noqa: E402

QUESTION = "What is the upfront payment in the deal terms?"
DECK = "Acme deck.pdf"
DECK_PAGES = [
    "Company overview. Acme Bio develops AB-101, an oral kinase inhibitor for fibrosis.",
    "Clinical data. The phase one study enrolled forty healthy volunteers without serious events.",
    "Deal terms. The upfront payment is USD 20 million, due at signing of the licence.",
]
NOTE = ("notes.txt", "Call with Acme on Tuesday about the data room and the next board meeting.\n")
NEW_DECKS = {
    "Beta deck.pdf": ["Beta Therapeutics. A bispecific antibody in phase two for asthma."],
    "Gamma deck.pdf": ["Gamma Bio. A gene therapy for a rare retinal disease, preclinical."],
}
OFFICE_TYPES = ("application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                "application/vnd.openxmlformats-officedocument.presentationml.presentation",
                "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet")


def write_pdf(path, pages):
    """A PDF with one line of Helvetica text on each page, cross-reference table and all."""
    count = len(pages)
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % (4 + 2 * i) for i in range(count)) +
               b"] /Count %d >>" % count,
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    for i, text in enumerate(pages):
        escaped = text.encode("latin-1").replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)")
        stream = b"BT /F1 12 Tf 72 720 Td (" + escaped + b") Tj ET"
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                       b"/Resources << /Font << /F1 3 0 R >> >> >>" % (5 + 2 * i))
        objects.append(b"<< /Length %d >>\nstream\n" % len(stream) + stream + b"\nendstream")
    with open(path, "wb") as f:
        f.write(pdf_bytes(objects))


def read_docx(path):
    return "\n".join(p.text for p in docx.Document(path).paragraphs)


def read_pptx(path):
    with zipfile.ZipFile(path) as package:
        return "\n".join(package.read(name).decode("utf-8") for name in sorted(package.namelist())
                         if name.startswith("ppt/slides/slide") and name.endswith(".xml"))


def read_xlsx(path):
    book = openpyxl.load_workbook(path)
    return [[cell for cell in row] for sheet in book.worksheets for row in sheet.iter_rows(values_only=True)]


def check_viewer(home):
    """The newest viewer shows the cited page with the quote painted over it."""
    window = wait_for("the viewer window", lambda: x("xdotool", "search", "--onlyvisible", "--name",
                                                      f"^{DECK}$").split())[-1]

    def highlighted():
        picture = os.path.join(home, "viewer.png")
        x("import", "-window", window, picture)
        return os.path.exists(picture) and highlight_pixels(picture) >= ENOUGH_PIXELS
    wait_for("the cited passage highlighted in the viewer", highlighted)


def check_saved(folder, saved, record):
    check([os.path.splitext(p)[1] for p in saved] == [".docx", ".pptx", ".xlsx"], f"saved {saved}")
    check(all(p.startswith("QUOV answers/") for p in saved), f"saved outside the answers folder: {saved}")
    full = [os.path.join(folder, p) for p in saved]
    wait_for("each saved file opened", lambda: all(p in opened(record) for p in full))
    word, slides, sheet = full
    text = read_docx(word)
    check(QUESTION in text and "USD 20 million" in text and "Sources from your files" in text,
          f"the Word document reads {text!r}")
    check(f"{DECK} · p. 3" in text, f"the Word document's sources: {text!r}")
    text = read_pptx(slides)
    check("USD 20 million" in text and "Sources from your files" in text, "the slides lack the answer")
    rows = read_xlsx(sheet)
    check(["Term", "Value"] in [list(r[:2]) for r in rows] and
          ["Upfront", "USD 20 million"] in [list(r[:2]) for r in rows], f"the workbook holds {rows}")


def check_review_notice(notifications, folder, deck):
    shown = [n for n in notifications.shown if n["summary"] == "First look ready" and n["body"] == deck]
    check(len(shown) == 1, f"notifications for {deck}: {notifications.shown}")
    title = os.path.splitext(deck)[0] + " – QUOV first look"
    document = os.path.join(folder, "QUOV answers", title + ".docx")
    check(os.path.exists(document), f"no review document {document}")
    check(read_docx(document).splitlines()[0] == title, f"the review's heading: {read_docx(document)!r}")
    return notifications.shown.index(shown[0]), document


def run(program):
    bus, loop = session_bus()
    notifications_name = dbus.service.BusName(NOTIFICATIONS, bus)  # noqa: F841 (ours while held)
    notifications = Notifications(bus)
    try:
        with against_service(program, "quov-deals-e2e-") as (home, env, port, running):
            try:
                return deal_folder_through(program, home, env, running, notifications)
            except Failure as failure:
                print(f"notifications: {notifications.shown}", file=sys.stderr)
                return report_failure("deals_e2e", failure, running)
    finally:
        loop.quit()


def deal_folder_through(program, home, env, running, notifications):
    folder = os.path.join(home, "Deals", "Acme licence")
    os.makedirs(folder)
    write_pdf(os.path.join(folder, DECK), DECK_PAGES)
    with open(os.path.join(folder, NOTE[0]), "w", encoding="utf-8") as f:
        f.write(NOTE[1])
    record = recording_opener(home, env, OFFICE_TYPES)
    query = urllib.parse.urlencode({"question": QUESTION, "deck": DECK, "decks": len(NEW_DECKS)})
    quov = Program(program, dict(env, QUOV_TEST_START_PAGE="deals_e2e.html?" + query), "deals")
    running.append(quov)

    def step(name, seconds=40):
        return page_step(quov, "QUOV-DEALS", name, seconds)

    answer_picker(folder)
    folder_id = step("FOLDER")
    files = step("FILES")
    check(sorted((f["path"], f["status"]) for f in files) == sorted([(DECK, "read"), (NOTE[0], "read")]),
          f"the folder's files: {files}")
    turn = step("TURN", 60)
    check("USD 20 million" in turn["html"] and turn["has_table"], f"the answer: {turn}")
    cited = [s for s in turn["sources"] if s["file"] == DECK]
    check(cited and cited[0]["page"] == 3 and "upfront payment" in cited[0]["text"],
          f"the deck's citation: {turn['sources']}")
    step("OPENED")
    check_viewer(home)
    check_saved(folder, step("SAVED"), record)

    step("REVIEWED", 60)
    wait_for("First look ready", lambda: any(n["summary"] == "First look ready" for n in notifications.shown))
    first, document = check_review_notice(notifications, folder, DECK)
    notifications.ActionInvoked(dbus.UInt32(701 + first), "default")
    wait_for("the review document opened", lambda: document in opened(record))

    # Two decks land in the folder at once: each gets its own review, and no offer is made.
    staging = os.path.join(home, "staging")
    os.makedirs(staging)
    for name, pages in NEW_DECKS.items():
        write_pdf(os.path.join(staging, name), pages)
    for name in NEW_DECKS:
        os.rename(os.path.join(staging, name), os.path.join(folder, name))
    history = step("HISTORY", 90)
    reviewed = sorted(t["question"] for t in history if t["kind"] == "review")
    check(reviewed == sorted([DECK, *NEW_DECKS]), f"reviewed decks: {reviewed}")
    wait_for("a notice for each new deck", lambda: len(
        [n for n in notifications.shown if n["summary"] == "First look ready"]) == 3)
    for name in NEW_DECKS:
        check_review_notice(notifications, folder, name)
    offers = [n for n in notifications.shown if "new deck" in n["summary"]]
    check(not offers, f"two new decks were offered for review: {offers}")
    check(isinstance(folder_id, int), f"deals_add_folder answered {folder_id}")
    quov.quit()
    running.remove(quov)
    print("deals_e2e: folder picked and read, question answered with citations, the cited PDF "
          "page highlighted in the viewer, Word/PowerPoint/Excel saved, opened and read back, "
          "review announced and its document opened, two new decks reviewed one by one")
    return 0


if __name__ == "__main__":
    sys.exit(program_test_main(run, tools=("xdotool",), screen=(1600, 1200), python="/usr/bin/python3"))
