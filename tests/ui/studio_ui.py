#!/usr/bin/env python3
# tests/ui/studio_ui.py — UI tests of the Studio's own screens: the real zovra-studio on an X
# server of its own with a temporary HOME, driven by UI scripts; checks pixels of screenshots and
# the files the Studio leaves in HOME. The harness (X server, screenshots) is tests/support/ui_harness.py.
#
#   studio_ui.py --studio PATH CASE
import os
import subprocess
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from local_core import AI_APIS_PROGRAM, LocalZovraCore  # noqa: E402
from signed_in import sign_in  # noqa: E402
from ui_harness import (Run, XServer, check, in_parallel, pixel, program_env, read_ppm, run_case_from_args,  # noqa: E402
                        run_to_end)
from waiting import eventually  # noqa: E402

CASES = {}


def case(fn):
    CASES[fn.__name__] = fn
    return fn


# Nothing answers here: a request the Studio sends fails at once instead of going out.
NO_SERVICE = "http://127.0.0.1:9"

# The main screen's panels (dark theme): 1-pixel stroke and fill; the central panel's own fill.
STROKE, FILL, CENTRAL = "#242630", "#14151B", "#0E0F13"
LIGHT_FILL = "#F4F2EF"


def run_studio(studio, home, seconds=120, **variables):
    """Runs the Studio to its end with this HOME (kept for the caller to look into)."""
    server = XServer()
    try:
        variables.setdefault("ZOVR_CORE_URL", NO_SERVICE)
        return run_to_end(studio, program_env(home, server.display, variables), seconds)
    finally:
        server.close()


def fresh_home(tmp, name):
    home = os.path.join(tmp, name)
    os.makedirs(home)
    return home


def expect_pixels(ppm, points, what):
    for (x, y), colour in points.items():
        got = pixel(ppm, x, y)
        check(got == colour, f"{what}: pixel ({x}, {y}) is {got}, expected {colour}")


# [SECTION] Cases

@case
def demo_first_screen_has_five_panels(studio, tmp):
    homes = [fresh_home(tmp, "editor"), fresh_home(tmp, "settings")]
    shots = [os.path.join(tmp, "editor.ppm"), os.path.join(tmp, "settings.ppm")]
    editor, settings = in_parallel([
        lambda: run_studio(studio, homes[0], ZOVR_STUDIO_DEMO="1", ZOVR_UI_FRAMES="3", ZOVR_UI_SHOT=shots[0]),
        lambda: run_studio(studio, homes[1], ZOVR_STUDIO_DEMO="1", ZOVR_STUDIO_DEMO_VIEW="settings",
                           ZOVR_UI_FRAMES="3", ZOVR_UI_SHOT=shots[1]),
    ])
    for r in (editor, settings):
        check(r.returncode == 0 and r.stderr == "", r.describe())
    # Points on the panels' strokes and inside their margins, where no body draws.
    ppm = read_ppm(shots[0])
    expect_pixels(ppm, {
        (700, 2): FILL, (700, 45): STROKE,            # top panel, 46 high
        (700, 876): FILL, (700, 874): STROKE,         # status panel, 26 high
        (3, 450): FILL, (249, 450): STROKE,           # explorer, 250 wide
        (1436, 450): FILL, (1040, 450): STROKE,       # assistant, 400 wide
        (252, 450): CENTRAL, (1037, 450): CENTRAL,    # the central panel between them
    }, "demo editor view")
    # The Settings view has no assistant panel: the central panel reaches the right edge.
    ppm = read_ppm(shots[1])
    expect_pixels(ppm, {(700, 45): STROKE, (249, 450): STROKE, (252, 450): CENTRAL, (1300, 450): CENTRAL,
                        (1436, 450): CENTRAL}, "demo settings view")
    check(os.path.isfile(os.path.join(homes[0], "Desktop", "Zovra Studio", "hello", "main.zv")),
          "demo mode prepares the library")


def ink_runs(ppm, left, right, top, bottom, gap=7):
    """Runs of columns holding near-white text (the dark theme's plain text and the accent
    button's white), with the rows that text spans: [first x, last x, top y, bottom y]."""
    width, _, header, data = ppm
    runs = []
    for x in range(left, right):
        rows = [y for y in range(top, bottom)
                if min(data[header + (y * width + x) * 3:header + (y * width + x) * 3 + 3]) >= 170]
        if not rows:
            continue
        if runs and x - runs[-1][1] <= gap:
            runs[-1] = [runs[-1][0], x, min(runs[-1][2], rows[0]), max(runs[-1][3], rows[-1])]
        else:
            runs.append([x, x, rows[0], rows[-1]])
    return runs


@case
def top_bar_centres_its_row(studio, tmp):
    home = fresh_home(tmp, "home")
    shot = os.path.join(tmp, "top.ppm")
    r = run_studio(studio, home, ZOVR_STUDIO_DEMO="1", ZOVR_UI_SCRIPT=f"wait 3; shot {shot}")
    check(r.returncode == 0 and r.stderr == "", r.describe())
    # From right of the logo to beyond Co-Op. Words are wider than 20 pixels, glyphs narrower;
    # every word here starts with a capital, so their text rows share a top.
    words = [run for run in ink_runs(read_ppm(shot), 36, 760, 1, 45) if run[1] - run[0] >= 20]
    check(len(words) >= 6, f"found the words at {words}")  # Zovra, Studio, Check, Preview, Publish, Co-Op
    name = words[0]
    centre = (name[2] + name[3]) / 2
    check(abs(centre - 23) <= 2, f"the name's text row is centred at y {centre} in the 46-pixel bar")
    for run in words[1:]:
        check(abs(run[2] - name[2]) <= 1, f"text at x {run[0]}..{run[1]} starts at y {run[2]}, the name at {name[2]}")


@case
def explorer_resizes_between_its_limits(studio, tmp):
    home = fresh_home(tmp, "home")
    narrow, wide = os.path.join(tmp, "narrow.ppm"), os.path.join(tmp, "wide.ppm")
    script = f"wait 3; drag 248 450 40 450; wait 3; shot {narrow}; drag 158 450 1000 450; wait 3; shot {wide}"
    r = run_studio(studio, home, ZOVR_STUDIO_DEMO="1", ZOVR_UI_SCRIPT=script)
    check(r.returncode == 0 and r.stderr == "", r.describe())
    expect_pixels(read_ppm(narrow), {(159, 450): STROKE, (161, 450): CENTRAL}, "dragged narrower than 160")
    expect_pixels(read_ppm(wide), {(599, 450): STROKE, (601, 450): CENTRAL}, "dragged wider than 600")


@case
def settings_choices_are_stored_and_light_applies(studio, tmp):
    home = fresh_home(tmp, "home")
    shot = os.path.join(tmp, "light.ppm")
    script = f"wait 3; tap Manual; wait 2; tap Light; wait 3; shot {shot}"
    r = run_studio(studio, home, ZOVR_STUDIO_DEMO="1", ZOVR_STUDIO_DEMO_VIEW="settings", ZOVR_UI_SCRIPT=script)
    check(r.returncode == 0 and r.stderr == "", r.describe())
    settings = os.path.join(home, "Desktop", "Zovra Studio", ".zovr", "settings.txt")
    check(os.path.isfile(settings), "no settings file")
    with open(settings, "rb") as f:
        text = f.read()
    check(text == b"autosave=off\ntheme=Light\n", f"settings file holds {text!r}")
    expect_pixels(read_ppm(shot), {(700, 2): LIGHT_FILL, (3, 450): LIGHT_FILL, (700, 45): "#DEDAD4"},
                  "light theme")


@case
def signin_screen_without_a_device_record(studio, tmp):
    home = fresh_home(tmp, "home")
    shot = os.path.join(tmp, "signin.ppm")
    # A demo value other than exactly "1" starts normally.
    r = run_studio(studio, home, ZOVR_STUDIO_DEMO=" 1", ZOVR_UI_FRAMES="3", ZOVR_UI_SHOT=shot)
    check(r.returncode == 0 and r.stderr == "", r.describe())
    # No main screen: no top panel, only the central panel's fill.
    expect_pixels(read_ppm(shot), {(700, 2): CENTRAL, (700, 45): CENTRAL, (249, 450): CENTRAL}, "sign-in screen")
    check(not os.path.exists(os.path.join(home, "Desktop")), "the studio folder was made before a sign-in")


@case
def typing_saves_at_once_with_auto_save_and_on_cmd_s_without(studio, tmp):
    main_zv = os.path.join("Desktop", "Zovra Studio", "hello", "main.zv")
    homes = {mode: fresh_home(tmp, mode) for mode in ("auto", "manual", "manual-saved")}
    for mode in ("manual", "manual-saved"):
        os.makedirs(os.path.join(homes[mode], "Desktop", "Zovra Studio", ".zovr"))
        with open(os.path.join(homes[mode], "Desktop", "Zovra Studio", ".zovr", "settings.txt"), "w") as f:
            f.write("autosave=off\n")
    # The click lands on the editor's first line, below the tab strip of the central view.
    typing = "wait 3; click 400 102; type zq_marker; wait 3"
    scripts = {"auto": typing, "manual": typing, "manual-saved": typing + "; key cmd+s; wait 3"}
    runs = in_parallel([lambda m=m: run_studio(studio, homes[m], ZOVR_STUDIO_DEMO="1", ZOVR_UI_SCRIPT=scripts[m])
                        for m in homes])
    for mode, r in zip(homes, runs):
        check(r.returncode == 0 and r.stderr == "", f"{mode}: " + r.describe())
        with open(os.path.join(homes[mode], main_zv)) as f:
            text = f.read()
        typed = "zq_marker" in text
        check(typed == (mode != "manual"), f"{mode}: the file on disk is {text!r}")


def run_studio_closed_by_the_user(studio, home, ready, seconds=120, **variables):
    """Runs the Studio until the screenshot `ready` exists, then asks it to quit as the desktop does
    (SIGTERM, which the window system layer turns into a quit request), and waits for its end."""
    server = XServer()
    try:
        variables.setdefault("ZOVR_CORE_URL", NO_SERVICE)
        env = program_env(home, server.display, variables)
        # After the TERM below, timeout waits this long (-k) before it kills: the Studio may ask first.
        proc = subprocess.Popen(["timeout", "-k", "60", str(seconds), studio], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        out, err = [], []
        readers = [threading.Thread(target=lambda: out.append(proc.stdout.read())),
                   threading.Thread(target=lambda: err.append(proc.stderr.read()))]
        for t in readers:
            t.start()
        try:
            eventually(lambda: os.path.exists(ready) or proc.poll() is not None, seconds, f"the Studio to write {ready}")
        finally:
            if proc.poll() is None:
                proc.terminate()  # timeout passes the TERM on to the Studio
            proc.wait(seconds + 30)
            for t in readers:
                t.join()
        return Run(proc.returncode, b"".join(out).decode(errors="replace"), b"".join(err).decode(errors="replace"))
    finally:
        server.close()


@case
def closing_with_unsaved_tabs_asks_first(studio, tmp):
    # Typed into main.zv, then the desktop asks the Studio to quit. With manual saving it asks:
    # the screenshot "asked" exists only when the Studio was still running after the request.
    main_zv = os.path.join("Desktop", "Zovra Studio", "hello", "main.zv")
    answers = {"save": "tap Save and quit", "discard": "tap Quit without saving",
               "cancel": "tap Cancel; wait 3; key cmd+s; wait 3", "auto": "tap Save and quit"}
    homes = {mode: fresh_home(tmp, mode) for mode in answers}
    for mode in ("save", "discard", "cancel"):
        os.makedirs(os.path.join(homes[mode], "Desktop", "Zovra Studio", ".zovr"))
        with open(os.path.join(homes[mode], "Desktop", "Zovra Studio", ".zovr", "settings.txt"), "w") as f:
            f.write("autosave=off\n")

    def one(mode):
        ready, asked = os.path.join(tmp, mode + "-ready.ppm"), os.path.join(tmp, mode + "-asked.ppm")
        script = "; ".join(["wait 3", "click 400 102", "type zq_marker", "wait 3", f"shot {ready}",
                            *["pause 300; wait 2"] * 30, f"shot {asked}", answers[mode]])
        r = run_studio_closed_by_the_user(studio, homes[mode], ready, ZOVR_STUDIO_DEMO="1", ZOVR_UI_SCRIPT=script)
        with open(os.path.join(homes[mode], main_zv)) as f:
            return r, os.path.exists(asked), f.read()

    runs = in_parallel([lambda m=m: one(m) for m in answers])
    for mode, (r, asked, text) in zip(answers, runs):
        check(r.returncode == 0 and r.stderr == "", f"{mode}: " + r.describe())
        check(asked == (mode != "auto"), f"{mode}: the Studio {'did not wait' if asked else 'stayed'} after the request")
        check(("zq_marker" in text) == (mode != "discard"), f"{mode}: the file on disk is {text!r}")


@case
def one_click_on_the_top_bar_after_typing_in_the_editor(studio, tmp):
    # The editor keeps the keyboard while focused; the first press elsewhere must still click.
    home = fresh_home(tmp, "home")
    shot = os.path.join(tmp, "settings.ppm")
    script = f"wait 3; click 400 102; type zq; tap Settings; wait 3; shot {shot}"
    r = run_studio(studio, home, ZOVR_STUDIO_DEMO="1", ZOVR_UI_SCRIPT=script)
    check(r.returncode == 0 and r.stderr == "", r.describe())
    # The Settings view: no assistant panel, so no stroke where its edge was.
    expect_pixels(read_ppm(shot), {(1300, 450): CENTRAL, (1436, 450): CENTRAL}, "settings after one tap")


@case
def chat_box_sends_on_enter_and_breaks_lines_on_shift_enter(studio, tmp):
    # The demo chat has one "You" box; each message sent adds one (no key is stored, so the
    # Studio answers with a note instead of asking a service). A tap on a missing box is reported.
    field = "click 1240 782"
    script = "; ".join([
        "wait 3", field, "type hello", "key shift+Enter", "type world", "key Enter", "wait 3", "tap You #2",
        "key Enter", "key Space", "key Space", "key Enter", "wait 3", "tap You #3",
    ])
    r = run_studio(studio, fresh_home(tmp, "chat"), ZOVR_STUDIO_DEMO="1", ZOVR_UI_SCRIPT=script)
    check(r.returncode == 0, r.describe())
    # One report only, so "You #2" was there and "You #3" wasn't: the first Enter sent; an Enter
    # on the emptied box and one on blanks sent nothing.
    check(r.stderr.strip() == 'ZOVR_UI_SCRIPT: tap: nothing labelled "You" on screen', r.describe())


# The highlighter's keyword colour (dark theme) and the chat column's span on the 1440-point screen.
KEYWORD = (0xC7, 0x92, 0xEA)
CHAT_LEFT, CHAT_RIGHT = 1060, 1440


def has_colour_near(ppm, colour, left, right, top, bottom, within=24):
    width, height, header, data = ppm
    for y in range(top, min(bottom, height)):
        for x in range(left, min(right, width)):
            at = header + (y * width + x) * 3
            if all(abs(data[at + i] - colour[i]) <= within for i in range(3)):
                return True
    return False


@case
def chat_answer_checked_and_used_in_the_editor(studio, tmp):
    # Signed in against the local Zovra Core, Claude's key in the old key file, the AI stand-in's
    # unscripted answer: a `print` program in a zv block, which the local compiler passes.
    core = LocalZovraCore()
    apis = LocalZovraCore(program=AI_APIS_PROGRAM)
    try:
        home = fresh_home(tmp, "home")
        variables = sign_in(core, home)
        key_file = os.path.join(variables["XDG_CONFIG_HOME"], "zovr", "keys", "claude_key")
        with open(os.open(key_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
            f.write("sk-local-test")
        variables["ZOVR_ANTHROPIC_URL"] = apis.url
        shot = os.path.join(tmp, "answer.ppm")
        # A tap on the note's speaker "Zovra" (the compiler's pass; a failure would be a "Problem")
        # waits, with retries, until the check is through; a missing one is reported.
        variables["ZOVR_UI_SCRIPT"] = "; ".join([
            "wait 10", "click 1240 782", "type Write a greeting program", "key Enter",
            *["pause 300; wait 2"] * 10, "tap Zovra", "wait 3", f"shot {shot}", "tap Use in editor",
            *["pause 300; wait 2"] * 5,
        ])
        r = run_studio(studio, home, seconds=150, **variables)
        check(r.returncode == 0 and r.stderr.strip() == "", r.describe())
        check(has_colour_near(read_ppm(shot), KEYWORD, CHAT_LEFT, CHAT_RIGHT, 80, 760),
              "no keyword-coloured ink in the chat: the code box isn't highlighted")
        main_zv = os.path.join(home, "Desktop", "Zovra Studio", "hello", "main.zv")
        with open(main_zv, encoding="utf-8") as f:
            code = f.read()
        # The block's lines, and the line break that a used block always ends with.
        check(code == 'fn main():\n    print("hello from the local AI")\n\n', f"hello/main.zv holds {code!r}")
    finally:
        apis.close()
        core.close()


def main():
    return run_case_from_args(CASES, ["studio"])


if __name__ == "__main__":
    sys.exit(main())
