#!/usr/bin/env python3
# tests/ui/run_ui.py — UI tests: each case runs the real programs (the gallery, zovra-studio) on
# an X server of its own with a temporary HOME and the UI-script variables, always under a time
# limit, and checks exit status, standard output and error, and pixels of PPM screenshots.
#
#   run_ui.py --gallery PATH --studio PATH CASE      (or --list)
#
# The harness is tests/support/ui_harness.py; its names are importable from here too.
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ui_harness import (Failure, LiveRun, Run, XServer, check, in_parallel, pixel, program_env, read_ppm,  # noqa: E402,F401
                        rect_centre, run, run_after_first_frame, run_case_from_args)

CASES = {}


def case(fn):
    CASES[fn.__name__] = fn
    return fn


# Points of the gallery that show the root panel's own fill (right of the first row).
ROOT_PANEL_POINT = (1430, 10)


# [SECTION] Cases

@case
def frame_budget_table(gallery, studio, tmp):
    # A usable budget closes the window after that many frames; an unusable one means no budget,
    # so the window stays open (and, with nothing to do, draws nothing after its first frames).
    plus_three = lambda: run(gallery, 120, ZOVR_UI_FRAMES="+3")
    unusable = ["-3", "3x", "", "+", "18446744073709551616", "99999999999999999999"]
    jobs = [plus_three] + [lambda v=v: run_after_first_frame(gallery, 7, ZOVR_UI_FRAMES=v) for v in unusable]
    results = in_parallel(jobs)
    r = results[0]
    check(r.returncode == 0 and r.last_frame() == 3, "ZOVR_UI_FRAMES=+3 should draw 3 frames and exit 0\n" + r.describe())
    for value, r in zip(unusable, results[1:]):
        check(r.returncode == "still open", f"ZOVR_UI_FRAMES={value!r} should leave the window open\n" + r.describe())
        frames = r.frames()
        check(frames, f"ZOVR_UI_FRAMES={value!r}: no frame drawn\n" + r.describe())
        # Mapping the window brings an expose or focus event or two (seconds late on a loaded
        # machine); then nothing at all.
        late = [f for f in frames if f[1] > frames[0][1] + 4.0]
        check(not late and len(frames) <= 4, f"ZOVR_UI_FRAMES={value!r}: an idle window drew frames\n" + r.describe())
        check(r.stderr == "", f"ZOVR_UI_FRAMES={value!r}: nothing belongs on stderr\n" + r.describe())
        check(r.closed_with == 0, f"closing the window ends the program with status 0, not {r.closed_with}")


@case
def one_frame_screenshot(gallery, studio, tmp):
    shot = os.path.join(tmp, "first.ppm")
    r, plain = in_parallel([lambda: run(gallery, 120, ZOVR_UI_FRAMES="1", ZOVR_UI_SHOT=shot),
                            lambda: run(gallery, 120, ZOVR_UI_FRAMES="1")])
    check(r.returncode == 0 and r.stderr == "", r.describe())
    check(os.path.getsize(shot) == 3888016, f"screenshot is {os.path.getsize(shot)} bytes")
    with open(shot, "rb") as f:
        check(f.read(16) == b"P6\n1440 900\n255\n", "PPM header")
    check(not [n for n in os.listdir(tmp) if ".tmp-" in n], "a temporary file was left behind")
    ppm = read_ppm(shot)
    check(pixel(ppm, *ROOT_PANEL_POINT) == "#14151B", f"first frame is dark: {pixel(ppm, *ROOT_PANEL_POINT)}")
    # The frame that delivers the screenshot writes it and closes: two frames in all.
    check(r.last_frame() == 2, r.describe())
    check(plain.returncode == 0 and plain.last_frame() == 1, "without ZOVR_UI_SHOT one frame\n" + plain.describe())


@case
def tap_wait_key_timing(gallery, studio, tmp):
    r = run(gallery, 120, ZOVR_UI_SCRIPT="tap Save; wait 3; key cmd+s")
    check(r.returncode == 0 and r.stderr == "", r.describe())
    taps = r.clicked_at("save-1")
    keys = [int(n) for n in re.findall(r"^key cmd\+s at frame (\d+)$", r.stdout, re.M)]
    check(taps == [4], f"the tap moves, presses and releases over three frames: {taps}\n" + r.describe())
    check(keys == [taps[0] + 4], f"the key lands three frames after the wait step: {keys}\n" + r.describe())
    check(r.last_frame() == keys[0] + 3, "the window closes on the fourth idle frame\n" + r.describe())


@case
def missing_label_is_reported_and_the_script_goes_on(gallery, studio, tmp):
    r = run(gallery, 120, ZOVR_UI_SCRIPT="tap Nowhere; tap Open")
    check(r.returncode == 0, r.describe())
    check(r.stderr == 'ZOVR_UI_SCRIPT: tap: nothing labelled "Nowhere" on screen\n', r.describe())
    # 21 tries in frames 1-21, then the next tap moves, presses and releases in 22-24.
    check(r.clicked_at("open") == [24], r.describe())


@case
def tap_indexes(gallery, studio, tmp):
    r = run(gallery, 120, ZOVR_UI_SCRIPT="tap Save #2; tap Save #0; tap Save #x")
    check(r.returncode == 0, r.describe())
    check(r.clicked_at("save-2") == [4], "tap Save #2 presses the second Save\n" + r.describe())
    check(r.clicked_at("save-1") == [7], "tap Save #0 is the first\n" + r.describe())
    check(r.stderr == 'ZOVR_UI_SCRIPT: tap: nothing labelled "Save #x" on screen\n', r.describe())


@case
def loose_label_match(gallery, studio, tmp):
    r = run(gallery, 120, ZOVR_UI_SCRIPT="tap settings; tap Tools")
    check(r.returncode == 0, r.describe())
    check(r.clicked_at("settings") == [4], "a glyph-prefixed label is found loosely\n" + r.describe())
    check(r.clicked_at("tools") == [], r.describe())
    check(r.stderr == 'ZOVR_UI_SCRIPT: tap: nothing labelled "Tools" on screen\n', "a trailing glyph is not dropped\n" + r.describe())


@case
def theme_switch(gallery, studio, tmp):
    shot = os.path.join(tmp, "light.ppm")
    r = run(gallery, 120, ZOVR_UI_SCRIPT=f"shot {tmp}/dark.ppm; tap Light; wait 2; shot {shot}; tap Dark; wait 2; shot {tmp}/dark-again.ppm")
    check(r.returncode == 0 and r.stderr == "", r.describe())
    for name, colour in (("dark.ppm", "#14151B"), ("light.ppm", "#F4F2EF"), ("dark-again.ppm", "#14151B")):
        got = pixel(read_ppm(os.path.join(tmp, name)), *ROOT_PANEL_POINT)
        check(got == colour, f"{name}: root panel {got}, expected {colour}")


@case
def guard_errors(gallery, studio, tmp):
    expected = {
        "outside": "window widgets can only be used while fn frame() is drawing",
        "row_end": "row_end() without row_start()",
        "next_column": "next_column() without columns_start()",
        "columns_end": "columns_end() without columns_start()",
    }
    names = list(expected)
    results = in_parallel([lambda n=n: run(gallery, 120, GALLERY_CASE=n, ZOVR_UI_FRAMES="5") for n in names])
    for name, r in zip(names, results):
        check(r.returncode == 101, f"{name}: exit status\n" + r.describe())
        check(r.stderr == f"Zovra runtime error at main.zv:0: {expected[name]}\n", f"{name}\n" + r.describe())


@case
def script_parse_errors(gallery, studio, tmp):
    script = 'frobnicate 1; click 10; click inf 5;\n  ;; drag 1 2 3; tap ; key nosuchkey; say "hi"\tthere'
    r = run(gallery, 120, ZOVR_UI_SCRIPT=script, ZOVR_UI_FRAMES="3")
    check(r.returncode == 0, r.describe())
    check(r.stderr == ('ZOVR_UI_SCRIPT: don\'t understand "frobnicate 1"\n'
                       'ZOVR_UI_SCRIPT: don\'t understand "click 10"\n'
                       'ZOVR_UI_SCRIPT: don\'t understand "click inf 5"\n'
                       'ZOVR_UI_SCRIPT: don\'t understand "drag 1 2 3"\n'
                       'ZOVR_UI_SCRIPT: don\'t understand "tap"\n'
                       'ZOVR_UI_SCRIPT: don\'t understand "say \\"hi\\"\\tthere"\n'), r.describe())
    check(r.last_frame() == 3, "no valid step: the budget closes the window\n" + r.describe())


@case
def container_geometry(gallery, studio, tmp):
    r = run(gallery, 120, GALLERY_CASE="geometry", ZOVR_UI_FRAMES="1")
    check(r.returncode == 0 and r.stderr == "", r.describe())
    rects = {m.group(1): tuple(float(v) for v in m.groups()[1:])
             for m in re.finditer(r"^(\S+) left=(\S+) top=(\S+) width=(\S+) height=(\S+)$", r.stdout, re.M)}
    c0, c1, c11 = rects["column-0"], rects["column-1"], rects["column-11"]
    check(c0[2] == 40 and c1[0] - c0[0] == 52 and c11[0] + c11[2] - c0[0] == 612, f"12 columns in 300: {c0} {c1} {c11}")
    check(rects["bar-first"][0] + rects["bar-first"][2] == 1440, f"the first bar item sits at the right edge: {rects['bar-first']}")
    check(rects["bar-first"][1] - rects["bar-parent-free"][1] == 4, f"bar items are centred in 28: {rects['bar-first']}")
    advance = float(re.search(r"^bar-advance (\S+)$", r.stdout, re.M).group(1))
    check(advance == 28 + 6, f"a bar is 28 high, then 6 of item spacing: {advance}")
    wide, narrow = rects["column-1000-in-800"], rects["column-100-in-800"]
    check(wide[2] == 776 and wide[0] == 320 + 12, f"column 1000 in 800: {wide}")
    check(narrow[2] == 200 and narrow[0] == 320 + 300, f"column 100 in 800: {narrow}")


@case
def toast_overlay_and_its_frames(gallery, studio, tmp):
    shot = os.path.join(tmp, "toast.ppm")
    scripted, timed = in_parallel([
        lambda: run(gallery, 120, ZOVR_UI_SCRIPT=f"tap Toast; wait 2; shot {shot}"),
        lambda: run_after_first_frame(gallery, 6.5, GALLERY_CASE="toast"),
    ])
    check(scripted.returncode == 0 and scripted.stderr == "", scripted.describe())
    ppm = read_ppm(shot)
    check(pixel(ppm, 1416, 835) == "#1D1F27", f"toast fill near the bottom-right corner: {pixel(ppm, 1416, 835)}")
    check(timed.returncode == "still open", timed.describe())
    # The toast is queued in the first frame; frames keep coming every 0.5 s until the one
    # that finds it expired, then stop. (Start-up under load can delay the first ones.)
    frames = timed.frames()
    expiry = frames[0][1] + 3.5
    removal = [f for f in frames if expiry <= f[1] <= expiry + 1.5]
    after = [f for f in frames if f[1] > expiry + 1.5]
    check(len(frames) >= 3 and removal, f"a toast asks for frames until it has gone: {frames}")
    check(not after, f"no frames once the toast has gone: {after}")


@case
def wake_after_from_another_thread(gallery, studio, tmp):
    r = run_after_first_frame(gallery, 5, GALLERY_CASE="wake")
    check(r.returncode == "still open", r.describe())
    asked = re.search(r"^wake asked t=([\d.]+)$", r.stdout, re.M)
    check(asked is not None, r.describe())
    at = float(asked.group(1))
    frames = r.frames()
    woken = [f for f in frames if at + 0.95 < f[1] < at + 2.5]
    late = [f for f in frames if f[1] > at + 2.5]
    check(woken, f"the sleeper's repaint hook woke the window 1 s after wake_after: {frames}, asked at {at}")
    check(not late, f"and then it slept: {late}")


@case
def ticks_run_between_frames_and_draw_only_what_they_change(gallery, studio, tmp):
    r = run_after_first_frame(gallery, 4, GALLERY_CASE="tick")
    check(r.returncode == "still open", r.describe())
    ticks = [(int(m.group(1)), float(m.group(2))) for m in re.finditer(r"^tick (\d+) t=([\d.]+)$", r.stdout, re.M)]
    frames = r.frames()
    shown = dict(ticks).get(6)
    check(shown is not None and len(ticks) >= 9, f"the timer runs every 0.3 s without frames: {ticks}\n" + r.describe())
    # The sixth tick changed what the frame draws: one frame follows at once and shows it; the
    # ticks before and after it only change a key no frame reads, so after it nothing is drawn.
    after = [f for f in frames if f[1] >= shown]
    check(after and after[0][1] < shown + 0.25, f"a frame follows the tick that changed it: {frames}, tick at {shown}")
    check(re.search(r"^frame shows tick 6$", r.stdout, re.M), "that frame draws the new value\n" + r.describe())
    check(len(after) <= 2, f"nothing more is drawn while the ticks go on: {after}")
    check(len([t for t in ticks if t[1] > shown + 0.5]) >= 2, f"the ticks go on after a frame: {ticks}")
    # A notice queued by a tick is drawn at once too.
    r = run_after_first_frame(gallery, 3, GALLERY_CASE="tick_toast")
    ticks = dict((int(m.group(1)), float(m.group(2))) for m in re.finditer(r"^tick (\d+) t=([\d.]+)$", r.stdout, re.M))
    check(6 in ticks, r.describe())
    check([f for f in r.frames() if ticks[6] <= f[1] < ticks[6] + 0.25], f"a frame shows the notice: {r.frames()}")


@case
def a_finished_job_wakes_the_window(gallery, studio, tmp):
    r = run_after_first_frame(gallery, 8, GALLERY_CASE="job")
    check(r.returncode == "still open", r.describe())
    frames = r.frames()
    start = frames[0][1]
    done = re.search(r"^job done at frame (\d+) t=([\d.]+)$", r.stdout, re.M)
    check(done is not None, "the frame after the job ended saw its result\n" + r.describe())
    done_at = float(done.group(2))
    check(start + 2.95 < done_at < start + 6.0, f"the job's end woke the window: {done_at - start:.3f} s\n" + r.describe())
    # While it ran, frames came at least once a second; after it, none.
    pending = [f for f in frames if start + 0.5 < f[1] < done_at - 0.05]
    check(pending, f"a pending job asks for a frame every second: {frames}")
    check(not [f for f in frames if f[1] > done_at + 1.2], f"no frames after the job: {frames}")


@case
def frames_on_demand_show_menus_tooltips_and_job_ends(gallery, studio, tmp):
    # Real clicks and pointer moves, no script: frames come only on demand. xdotool's click sends
    # the press and the release together; the toolkit takes them in two frames.
    live = LiveRun(gallery, GALLERY_CASE="on_demand")
    try:
        places = {}
        for name in ("menu", "gear", "job"):
            m, _ = live.wait_for(rf"^rect {name} ")
            places[name] = rect_centre(m.string)

        # The pointer rests on the gear: its tooltip shows after the hover delay, within a few
        # frames (the toolkit's own thresholds), not on continuous frames.
        start = live.count()
        live.point_at(*places["gear"])
        m, _ = live.wait_for(r"^tooltip shown at frame (\d+)$", start)
        before = live.frame_before(start)
        check(int(m.group(1)) - before <= 8, f"the tooltip took frames {before}..{m.group(1)}\n" + live.describe())

        start = live.count()
        live.point_at(*places["menu"], click=True)
        m, _ = live.wait_for(r"^popup shown at frame (\d+)$", start)
        release, _ = live.wait_for(r"^release at frame (\d+)$", start)
        opened, clicked = int(m.group(1)), int(release.group(1))
        check(clicked < opened <= clicked + 2, f"the menu opened at frame {opened}, the click was at {clicked}\n"
              + live.describe())
        start = live.count()
        live.point_at(700, 600, click=True)  # a click outside closes it
        live.wait_for(r"^popup gone at frame", start)

        start = live.count()
        live.point_at(*places["job"], click=True)
        m, _ = live.wait_for(r"^job seen at frame (\d+)$", start)
        seen = int(m.group(1))
        m, _ = live.wait_for(r"^job shown at frame (\d+)$", start)
        check(int(m.group(1)) <= seen + 2, f"the job's end was read at frame {seen}, shown at {m.group(1)}\n"
              + live.describe())
    finally:
        live.close()


@case
def ctrl_a_in_a_prefilled_dialog_field_right_after_it_opens(gallery, studio, tmp):
    # Real clicks and keys, frames on demand: a click opens the dialog with a name in its field,
    # Ctrl+A comes at once after the field got the focus, before any other frame is drawn, and the
    # name typed then replaces the selection.
    def attempt():
        live = LiveRun(gallery, GALLERY_CASE="prompt_prefilled")
        try:
            m, _ = live.wait_for(r"^rect rename ")
            start = live.count()
            live.point_at(*rect_centre(m.string))  # the move is drawn before the click
            live.wait_for(r"^frame ", start)
            start = live.count()
            live.xdotool("click", "1")
            live.wait_for(r"^field focused at frame \d+$", start)
            live.xdotool("key", "ctrl+a")
            live.xdotool("type", "helpers.zv")
            live.xdotool("key", "Return")
            m, _ = live.wait_for(r"^prompt (\d) text=(.*) at frame \d+$")
            return m.group(1), m.group(2)
        finally:
            live.close()
    for _ in range(3):
        answer, text = attempt()
        check((answer, text) == ("1", "helpers.zv"), f"the dialog answered {answer} with {text!r}")


@case
def studio_opens_its_window(gallery, studio, tmp):
    shot = os.path.join(tmp, "studio.ppm")
    r = run(studio, 120, ZOVR_UI_FRAMES="1", ZOVR_UI_SHOT=shot)
    check(r.returncode == 0 and r.stderr == "", r.describe())
    check(os.path.getsize(shot) == 3888016, "1440x900 screenshot")


@case
def no_display_is_an_error(gallery, studio, tmp):
    r = run(gallery, 120, display=False, ZOVR_UI_FRAMES="1")
    check(r.returncode == 1, r.describe())
    check(r.stderr.startswith("Zovra Studio: couldn't open the window: ") and r.stderr.endswith("\n")
          and r.stderr.count("\n") == 1, r.describe())


def main():
    return run_case_from_args(CASES, ["gallery", "studio"])


if __name__ == "__main__":
    sys.exit(main())
