#!/usr/bin/env python3
# tests/ui/editor_ui.py — UI tests of the code editor and the terminal widget on the gallery's
# "editor" and "terminal" pages, on X servers of their own (the harness is tests/support/ui_harness.py).
#
#   editor_ui.py --gallery PATH CASE
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ui_harness import check, read_ppm, run, run_after_first_frame, run_case_from_args  # noqa: E402

CASES = {}


def case(fn):
    CASES[fn.__name__] = fn
    return fn


def states(r):
    """Every text the bound key took, in order (the gallery prints one line per change)."""
    return [m.group(1).replace("\\n", "\n").replace("\\t", "\t") for m in
            re.finditer(r"^editor text=(.*) at frame \d+$", r.stdout, re.M)]


def editor_rect(r):
    m = re.search(r"^rect editor left=(\S+) top=(\S+) width=(\S+) height=(\S+)$", r.stdout, re.M)
    check(m is not None, r.describe())
    return tuple(float(v) for v in m.groups())


def tinted(colour, background, wanted):
    """Whether an anti-aliased text pixel is the wanted colour blended over the background at
    more than half coverage: every channel at one blend factor."""
    factors = [(c - b) / (w - b) for c, b, w in zip(colour, background, wanted) if abs(w - b) >= 40]
    return bool(factors) and min(factors) > 0.5 and max(factors) - min(factors) < 0.12 and all(
        abs(c - (b + factors[0] * (w - b))) < 14 for c, b, w in zip(colour, background, wanted))


def count_tinted(ppm, box, background, wanted):
    width, height, header, data = ppm
    left, top, right, bottom = (int(v) for v in box)
    count = 0
    for y in range(max(top, 0), min(bottom, height)):
        for x in range(max(left, 0), min(right, width)):
            at = header + (y * width + x) * 3
            count += tinted(data[at:at + 3], background, wanted)
    return count


# [SECTION] Cases

@case
def editor_types_selects_cuts_pastes_and_undoes(gallery, tmp):
    probe = run(gallery, 30, GALLERY_CASE="editor", GALLERY_EDITOR_TEXT="let a\n", ZOVR_UI_FRAMES="1")
    left, top, width, height = editor_rect(probe)
    # A click below the text puts the cursor at its end.
    script = "; ".join([
        f"click {left + width / 2} {top + height - 20}",
        "type x = 1",
        "key shift+left", "key shift+left", "key shift+left",  # "= 1"
        "key cmd+x",
        "key home", "key cmd+v",
        "key cmd+z",
        "key cmd+z",
        "key cmd+shift+z",
        "key enter", "key tab", "type \u00e9",
        "wait 3",  # the last input is handled before the script ends the run
    ])
    r = run(gallery, 60, GALLERY_CASE="editor", GALLERY_EDITOR_TEXT="let a\n", ZOVR_UI_SCRIPT=script)
    check(r.returncode == 0 and r.stderr == "", r.describe())
    check("differs" not in r.stdout, r.describe())
    seen = states(r)
    expected = [
        "let a\nx", "let a\nx ", "let a\nx =", "let a\nx = ", "let a\nx = 1",  # typed, one frame per character
        "let a\nx ",            # cut
        "let a\n= 1x ",         # pasted at the line's start
        "let a\nx ",            # undo the paste
        "let a\nx = 1",         # undo the cut
        "let a\nx ",            # redo the cut
        "let a\nx \n", "let a\nx \n\t", "let a\nx \n\t\u00e9",  # a bare line feed, a tab, non-ASCII
    ]
    # The typed text may arrive in one frame or spread over several; the edits after it may not.
    typed_end = seen.index("let a\nx = 1")
    check(seen[typed_end:] == expected[4:], f"{seen}\n" + r.describe())


@case
def editor_keeps_the_key_when_nothing_happens(gallery, tmp):
    r = run(gallery, 30, GALLERY_CASE="editor", GALLERY_EDITOR_TEXT="", ZOVR_UI_FRAMES="3")
    check(r.returncode == 0 and r.stderr == "" and "differs" not in r.stdout, r.describe())
    check(states(r) == [], r.stdout)


@case
def keywords_are_drawn_in_their_colour(gallery, tmp):
    text = "fn main()\nlet value = 12\n"
    for light, fill, keyword, call, number in (
            (False, (0x0E, 0x0F, 0x13), (0xC7, 0x92, 0xEA), (0x82, 0xAA, 0xFF), (0xF8, 0xB2, 0x6A)),
            (True, (0xFC, 0xFB, 0xF9), (0x98, 0x3C, 0xAA), (0x28, 0x64, 0xC8), (0xBE, 0x64, 0x14))):
        shot = os.path.join(tmp, f"editor-{light}.ppm")
        probe = run(gallery, 30, GALLERY_CASE="editor", GALLERY_EDITOR_TEXT=text, ZOVR_UI_FRAMES="1")
        left, top, width, height = editor_rect(probe)
        r = run(gallery, 60, GALLERY_CASE="editor", GALLERY_EDITOR_TEXT=text, GALLERY_LIGHT="1" if light else None,
                ZOVR_UI_SCRIPT=f"wait 3; shot {shot}")
        check(r.returncode == 0 and r.stderr == "", r.describe())
        ppm = read_ppm(shot)
        # The first two rows of text, right of the gutter: "fn" and "let" in the keyword colour,
        # "main" a call, "12" a number; none of those colours in the gutter.
        rows = (left + 40, top, left + 400, top + 40)
        gutter = (left, top, left + 30, top + 40)  # the text starts at about 32
        for name, colour in (("keyword", keyword), ("call", call), ("number", number)):
            check(count_tinted(ppm, rows, fill, colour) >= 5, f"{name} colour {colour} not drawn (light={light})")
            check(count_tinted(ppm, gutter, fill, colour) == 0, f"{name} colour in the gutter (light={light})")


@case
def terminal_runs_a_script_and_takes_keys(gallery, tmp):
    script_path = os.path.join(tmp, "greet.sh")
    received = os.path.join(tmp, "received.txt")
    with open(script_path, "w") as f:
        f.write("#!/bin/sh\n"
                "printf '\\033[38;5;196mRED RED RED\\033[0m ready\\n'\n"
                f"read line\nprintf '%s' \"$line\" > '{received}'\n"
                "printf 'got it\\n'\nsleep 30\n")
    os.chmod(script_path, 0o755)
    shot = os.path.join(tmp, "terminal.ppm")
    r = run(gallery, 60, GALLERY_CASE="terminal", GALLERY_TERM_PROGRAM=script_path, GALLERY_TERM_FOLDER=tmp,
            ZOVR_UI_SCRIPT="pause 1500; type hello; key enter; pause 1500; wait 3; shot " + shot)
    check(r.returncode == 0 and r.stderr == "", r.describe())
    check(os.path.exists(received) and open(received).read() == "hello", "the typed line did not reach the program")
    ppm = read_ppm(shot)
    check(count_tinted(ppm, (0, 0, ppm[0], ppm[1]), (0x0B, 0x0C, 0x0F), (0xFF, 0x00, 0x00)) >= 10,
          "colour 196 is not drawn as #FF0000")


@case
def terminal_sends_keys_chords_and_text_as_bytes(gallery, tmp):
    script_path = os.path.join(tmp, "bytes.sh")
    received = os.path.join(tmp, "bytes.txt")
    with open(script_path, "w") as f:
        f.write("#!/bin/sh\nstty raw -echo\nprintf 'ready\\n'\n"
                f"dd bs=1 count=8 2>/dev/null | od -An -tx1 | tr -s ' \\n' '  ' > '{received}'\nsleep 30\n")
    os.chmod(script_path, 0o755)
    # Tab stays in the widget; copy is an interrupt and cut sends nothing; Escape keeps the focus.
    steps = ["pause 1500", "key tab", "key shift+tab", "key cmd+c", "key cmd+x", "type \u00e9", "key escape",
             "pause 1000", "wait 3"]
    r = run(gallery, 60, GALLERY_CASE="terminal", GALLERY_TERM_PROGRAM=script_path, GALLERY_TERM_FOLDER=tmp,
            ZOVR_UI_SCRIPT="; ".join(steps))
    check(r.returncode == 0 and r.stderr == "", r.describe())
    got = open(received).read().split() if os.path.exists(received) else None
    check(got == ["09", "1b", "5b", "5a", "03", "c3", "a9", "1b"], f"bytes received: {got}")


@case
def terminal_shows_why_a_program_cannot_start(gallery, tmp):
    shot = os.path.join(tmp, "failed.ppm")
    r = run(gallery, 60, GALLERY_CASE="terminal", GALLERY_TERM_PROGRAM="zovra-no-such-program",
            GALLERY_TERM_FOLDER=tmp, ZOVR_UI_SCRIPT="wait 3; shot " + shot)
    check(r.returncode == 0 and r.stderr == "", r.describe())
    ppm = read_ppm(shot)
    # The failure text is drawn over the window's own fill.
    check(count_tinted(ppm, (0, 0, 700, 80), tuple(ppm[3][ppm[2]:ppm[2] + 3]), (0xF0, 0x6E, 0x6E)) >= 10,
          "no failure text drawn")


@case
def terminal_output_wakes_the_window(gallery, tmp):
    script_path = os.path.join(tmp, "late.sh")
    with open(script_path, "w") as f:
        f.write("#!/bin/sh\nsleep 2\nprintf 'LATE OUTPUT\\n'\nsleep 1\n")
    os.chmod(script_path, 0o755)
    r = run_after_first_frame(gallery, 6, GALLERY_CASE="terminal", GALLERY_TERM_PROGRAM=script_path,
                              GALLERY_TERM_FOLDER=tmp)
    check(r.returncode == "still open", r.describe())
    frames = r.frames()
    start = frames[0][1]
    shown = re.search(r"^terminal text=LATE OUTPUT at frame (\d+) t=([\d.]+)$", r.stdout, re.M)
    ended = re.search(r"^terminal ended at frame (\d+) t=([\d.]+)$", r.stdout, re.M)
    check(shown is not None and ended is not None, "the output and the end were never drawn\n" + r.describe())
    shown_at, ended_at = float(shown.group(2)), float(ended.group(2))
    # Nothing else draws: no frames while the program sleeps, and the output is on screen in the
    # first or second frame after it was printed (at 2 s), its end likewise (at 3 s).
    waiting = [f for f in frames if start + 1.0 < f[1] < start + 1.9]
    check(not waiting, f"frames came while nothing happened: {frames}")
    check(start + 1.9 < shown_at < start + 3.0, f"output drawn {shown_at - start:.3f} s after the start: {frames}")
    check(len([f for f in frames if start + 1.9 < f[1] < shown_at]) <= 1, f"output drawn late: {frames}")
    check(start + 2.9 < ended_at < start + 4.0, f"end drawn {ended_at - start:.3f} s after the start: {frames}")
    check(len([f for f in frames if shown_at + 0.5 < f[1] < ended_at]) <= 1, f"end drawn late: {frames}")


def main():
    return run_case_from_args(CASES, ["gallery"])


if __name__ == "__main__":
    sys.exit(main())
