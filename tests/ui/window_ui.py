#!/usr/bin/env python3
# tests/ui/window_ui.py — the window as the X server shows it and as real X input reaches it:
# resized, unmapped and mapped, moved half off the screen (xdotool acts as the window manager),
# resized in quick succession, its corner dragged under openbox; its pixels read back with
# XGetImage and compared with the frame's own, also while an editor's cursor blinks; typing that
# is closed at once, and typing while a terminal floods, checked in the file and the buffer.
#
#   window_ui.py --gallery PATH --studio PATH --xwindow PATH CASE
import os
import random
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ui_harness import LiveRun, check, in_parallel, read_ppm, rect_centre, run_case_from_args  # noqa: E402
from waiting import eventually  # noqa: E402

CASES = {}


def case(fn):
    CASES[fn.__name__] = fn
    return fn


def window_of(live):
    found = subprocess.run(["xdotool", "search", "--sync", "--name", "Zovra Studio"], env=live.env, check=True,
                           timeout=60, capture_output=True, text=True)
    return found.stdout.split()[0]


def frames_since(live, index):
    """How many frames the gallery reported from output line `index` on."""
    with live.changed:
        return sum(1 for line in live.lines[index:] if line and line.startswith("frame "))


def settle(live, window, frames=2):
    """Waits until the window system and the program have taken what was done to the window: its
    place and size stay the same while the program draws `frames` frames (one every 0.2 s)."""
    seen = {}

    def still():
        check(live.proc.poll() is None, "the program ended\n" + live.describe())
        now = geometry(live, window)
        if now != seen.get("geometry"):
            seen["geometry"], seen["from"] = now, live.count()
            return False
        return frames_since(live, seen["from"]) >= frames

    eventually(still, 60, "the window to settle", lambda: f"{seen.get('geometry')}\n" + live.describe(),
               longest_pause=0.05)


def frames_stop(live, quiet=0.5):
    """Waits until the program has built no frame for `quiet` seconds: what was done to it has
    been drawn, and nothing more is owed."""
    seen = {}

    def still():
        check(live.proc.poll() is None, "the program ended\n" + live.describe())
        count, now = live.frame_before(live.count()), time.monotonic()
        if count != seen.get("count"):
            seen["count"], seen["since"] = count, now
            return False
        return now - seen["since"] >= quiet

    eventually(still, 60, f"{quiet} s without a frame", live.describe, longest_pause=0.05)


# The frame's own image and the window's buffer may have other pixel formats, which a software
# driver's blending rounds apart by a unit or two; a misplaced or lost frame differs by far more.
ROUNDING = 3


def grown(box, x, y):
    """The box (left, top, right, bottom) widened to hold the pixel x, y."""
    if box is None:
        return (x, y, x + 1, y + 1)
    return (min(box[0], x), min(box[1], y), max(box[2], x + 1), max(box[3], y + 1))


def differences(frame, shown, left, top):
    """Pixels of `shown` (a part of the window from left, top) that differ from the frame's by
    more than rounding: how many, the first, and the box around them, in the frame's pixels."""
    fw, _, fheader, fdata = frame
    sw, sh, sheader, sdata = shown
    count, first, box = 0, None, None
    for y in range(sh):
        row_f = fheader + ((top + y) * fw + left) * 3
        row_s = sheader + y * sw * 3
        a, b = fdata[row_f:row_f + sw * 3], sdata[row_s:row_s + sw * 3]
        if a == b:
            continue
        for x in range(sw):
            if max(abs(a[x * 3 + c] - b[x * 3 + c]) for c in range(3)) > ROUNDING:
                count += 1
                box = grown(box, left + x, top + y)
                if first is None:
                    first = (left + x, top + y, a[x * 3:x * 3 + 3].hex(), b[x * 3:x * 3 + 3].hex())
    return count, first, box


class PixelProbe:
    def __init__(self, live, xwindow, tmp):
        self.live, self.xwindow, self.tmp = live, xwindow, tmp
        self.window = window_of(live)
        self.shots = 0

    def act(self, *args):
        self.live.xdotool(*args)

    def compare(self, what):
        """The frame's own pixels (asked for with F9) against the window's as the X server has them."""
        live = self.live
        settle(live, self.window)
        self.shots += 1
        path = os.path.join(self.tmp, f"frame-{self.shots}.ppm")
        live.xdotool("windowfocus", "--sync", self.window)
        live.xdotool("key", "F9")

        def captured():
            check(live.proc.poll() is None, f"{what}: the program ended\n" + live.describe())
            return os.path.exists(path)

        eventually(captured, 30, f"{what}: the frame image", live.describe)
        settle(live, self.window)
        shown_path = os.path.join(self.tmp, f"shown-{self.shots}.ppm")
        probe = subprocess.run([self.xwindow, "pixels", self.window, shown_path], env=live.env, capture_output=True, text=True,
                               timeout=60)
        check(probe.returncode == 0, f"{what}: {probe.stderr}")
        left, top, _, _, window_w, window_h = (int(v) for v in probe.stdout.split())
        frame = read_ppm(path)
        check(frame[:2] == (window_w, window_h), f"{what}: the frame is {frame[:2]}, the window {window_w}x{window_h}")
        count, first, _ = differences(frame, read_ppm(shown_path), left, top)
        check(count == 0, f"{what}: {count} pixels differ from the frame's, the first at {first} (frame, shown)")


@case
def the_window_shows_its_frame_after_resizing_mapping_and_moving(gallery, studio, xwindow, tmp):
    live = LiveRun(gallery, GALLERY_CASE="window_pixels", GALLERY_SHOTS=tmp)
    try:
        live.wait_for(r"^frame ")
        p = PixelProbe(live, xwindow, tmp)
        p.compare("first frame")
        steps = [
            ("grown wider", ["windowsize", p.window, "1500", "900"]),
            ("grown both ways", ["windowsize", p.window, "1600", "1000"]),
            ("shrunk", ["windowsize", p.window, "1200", "800"]),
            ("at the minimum", ["windowsize", p.window, "640", "420"]),
            ("back to its size", ["windowsize", p.window, "1440", "900"]),
            ("grown by a few pixels", ["windowsize", p.window, "1448", "904"]),
        ]
        for what, args in steps:
            p.act(*args)
            p.compare(what)
        p.act("windowunmap", "--sync", p.window)
        settle(live, p.window, frames=5)  # frames are drawn while it is hidden
        p.act("windowmap", "--sync", p.window)
        p.compare("unmapped and mapped again")
        p.act("windowmove", "--sync", p.window, "1200", "300")
        p.compare("half off the screen")
        p.act("windowmove", "--sync", p.window, "0", "0")
        p.compare("moved back")
    finally:
        live.close()


def geometry(live, window):
    """The window's place on the screen and its size: x, y, width, height."""
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=live.env, check=True, timeout=30,
                         capture_output=True, text=True).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))


def corner_drag(live, window, steps, step_px, step_ms, back=True):
    """Drags the window's bottom-right corner up and left (and back), `steps` moves of `step_px`
    pixels `step_ms` apart each way, with openbox's resize binding (Alt + right button) held:
    XTEST events, as a hand on a mouse makes them, in one xdotool run so that the pace holds."""
    x, y, width, height = geometry(live, window)
    args = ["mousemove", str(x + width - 40), str(y + height - 40), "keydown", "alt", "mousedown", "3"]
    for sign in ("-", "") if back else ("-",):
        for _ in range(steps):
            args += ["mousemove_relative", "--", sign + str(step_px), sign + str(step_px), "sleep", str(step_ms / 1000)]
    args += ["mouseup", "3", "keyup", "alt"]
    live.xdotool(*args)


@case
def dragging_the_corner_under_a_window_manager_keeps_the_window(gallery, studio, xwindow, tmp):
    # A fast hand (8 px every 8 ms) and a 60 Hz pointer (4 px every 16 ms) drag the corner in
    # and out again under openbox; the window is still there and shows its frame at its size.
    live = LiveRun(gallery, window_manager="openbox", GALLERY_CASE="window_pixels", GALLERY_SHOTS=tmp)
    try:
        live.wait_for(r"^frame ")
        p = PixelProbe(live, xwindow, tmp)
        p.compare("first frame")
        for what, steps, step_px, step_ms in [("a fast drag", 50, 8, 8), ("a drag at 60 Hz", 60, 4, 16)]:
            corner_drag(live, p.window, steps, step_px, step_ms)
            p.compare(what)
        # Left smaller: the frame there is whole too.
        width = geometry(live, p.window)[2]
        corner_drag(live, p.window, 30, 8, 8, back=False)
        settle(live, p.window)
        check(geometry(live, p.window)[2] < width, "the window did not get smaller")
        p.compare("left smaller")
    finally:
        live.close()


@case
def many_quick_resizes_keep_the_window(gallery, studio, xwindow, tmp):
    # No window manager: rounds of 150 sizes 5 ms apart, as fast as a window manager's live
    # resize sends them, then a last one; the window is still there and shows its frame at that
    # size. Every other size is smaller than the one before: a shrink is what a copy of the old
    # size can meet.
    live = LiveRun(gallery, GALLERY_CASE="window_pixels", GALLERY_SHOTS=tmp)
    try:
        live.wait_for(r"^frame ")
        p = PixelProbe(live, xwindow, tmp)
        sizes = random.Random(51)
        for round_ in range(3):
            args = []
            for i in range(150):
                width, height = (sizes.randint(1200, 1600), sizes.randint(800, 1000)) if i % 2 == 0 else \
                    (sizes.randint(640, 1100), sizes.randint(420, 760))
                args += ["windowsize", p.window, str(width), str(height), "sleep", "0.005"]
            # xdotool fails when the window has gone; the check below says why.
            subprocess.run(["xdotool", *args, "windowsize", p.window, "1100", "700"], env=live.env, timeout=60,
                           capture_output=True)
            p.compare(f"after round {round_ + 1} of 150 quick resizes")
    finally:
        live.close()


# Logs the size it has at its start and at every change, prints 30 long lines, then a ticking
# counter on the line below them, so that frames keep coming while the window is minimised.
SIZE_LOGGER = """#!/bin/sh
trap 'stty size >> "$SIZE_LOG"' WINCH
stty size >> "$SIZE_LOG"
i=1
while [ $i -le 30 ]; do echo "line $i of the output, long enough to pass column twenty"; i=$((i + 1)); done
n=0
while :; do printf '\rtick %d ' $n; n=$((n + 1)); sleep 0.2 & wait $!; done
"""


@case
def minimising_keeps_the_terminal_size_and_its_text(gallery, studio, xwindow, tmp):
    # Under openbox the window is minimised for a second while the terminal's program ticks,
    # then restored: the program never saw a smaller size, and its lines are whole.
    logger = os.path.join(tmp, "size_logger.sh")
    with open(logger, "w") as f:
        f.write(SIZE_LOGGER)
    os.chmod(logger, 0o755)
    size_log = os.path.join(tmp, "sizes")
    live = LiveRun(gallery, window_manager="openbox", GALLERY_CASE="terminal", GALLERY_TERM_PROGRAM=logger,
                   GALLERY_TERM_FOLDER=tmp, SIZE_LOG=size_log)
    try:
        _, at = live.wait_for(r"^terminal text=.*line 30 of the output")
        live.wait_for(r"^terminal text=.*tick [2-9]", at)
        window = window_of(live)
        live.xdotool("windowminimize", "--sync", window)
        _, at = live.wait_for(r"^terminal text=.*tick", live.count())
        live.wait_for(r"^terminal text=.*tick", at + 1)  # frames were built while it was minimised
        subprocess.run(["wmctrl", "-i", "-a", window], env=live.env, check=True, timeout=30)
        _, at = live.wait_for(r"^terminal text=.*tick", live.count())
        _, at = live.wait_for(r"^terminal text=.*tick", at + 1)
        with live.changed:
            shown = live.lines[at]
        with open(size_log) as f:
            sizes = [tuple(int(v) for v in line.split()) for line in f if line.strip()]
        check(sizes and all(r >= sizes[0][0] and c >= sizes[0][1] for r, c in sizes),
              f"the program saw these sizes (rows, columns): {sizes}")
        for n in (1, 15, 30):
            whole = f"line {n} of the output, long enough to pass column twenty"
            check(whole in shown, f"after the restore the terminal shows {shown!r}, without {whole!r}")
    finally:
        live.close()


# Nothing answers here: a request the Studio sends fails at once instead of going out.
NO_SERVICE = "http://127.0.0.1:9"
DEMO_FILE = os.path.join("Desktop", "Zovra Studio", "hello", "main.zv")


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def keys_taken(live, window, keys, shown):
    """A condition for `eventually`: true once `shown()` is; until then it clicks into the first
    line of main.zv and types `keys` again, a second after each try (the window may not take keys
    before its first frames)."""
    tried = [None]

    def taken():
        check(live.proc.poll() is None, "the program ended\n" + live.describe())
        if shown():
            return True
        if tried[0] is None or time.monotonic() - tried[0] >= 1.0:
            tried[0] = time.monotonic()
            live.xdotool("windowfocus", "--sync", window)
            live.point_at(400, 102, click=True)
            live.xdotool("type", keys)
        return False

    return taken


def studio_editing(studio, **variables):
    """The Studio in demo mode with its editor focused on main.zv: a key typed there has reached
    the file (automatic saving). Returns the run and the window."""
    live = LiveRun(studio, ZOVR_STUDIO_DEMO="1", ZOVR_CORE_URL=NO_SERVICE, **variables)
    window = window_of(live)
    path = os.path.join(live.home, DEMO_FILE)
    eventually(keys_taken(live, window, "Q", lambda: "Q" in read_text(path)), 90, "the editor to take a key",
               live.describe, longest_pause=0.2)
    return live, window


@case
def keys_typed_just_before_the_window_manager_closes_reach_the_disk(gallery, studio, xwindow, tmp):
    # Real keys (XTEST), then at once the window manager's close: every key is on disk.
    def one(count, delay_ms):
        typed = ("abcdefghijklmnopqrstuvwxyz" * 2)[:count]
        live, window = studio_editing(studio)
        try:
            live.xdotool("type", "--delay", str(delay_ms), typed)
            subprocess.run([xwindow, "close", window], env=live.env, check=True, timeout=30)
            live.proc.wait(90)
            text = read_text(os.path.join(live.home, DEMO_FILE))
            return live.proc.returncode, typed, text
        finally:
            live.close()

    for code, typed, text in in_parallel([lambda: one(20, 50), lambda: one(34, 5)], at_once=2):
        check(code == 0, f"the Studio ended with {code}")
        check(typed in text, f"{len(typed)} keys typed, the file on disk holds {text!r}")


FLOOD = """#!/bin/sh
# About 70 coloured lines a second.
while :; do
  i=0
  while [ $i -lt 7 ]; do printf '\033[3%dmline %d of the flood\033[0m\n' $((i + 1)) $i; i=$((i + 1)); done
  sleep 0.1
done
"""


@case
def keys_typed_while_a_terminal_floods_are_in_the_next_frame(gallery, studio, xwindow, tmp):
    # 40 characters at 20 ms while the terminal below prints: the frame drawn after the one
    # under way when the last key went out shows all of them.
    flood = os.path.join(tmp, "flood.sh")
    with open(flood, "w") as f:
        f.write(FLOOD)
    os.chmod(flood, 0o755)
    live = LiveRun(gallery, GALLERY_CASE="editor_terminal", GALLERY_TERM_PROGRAM=flood, GALLERY_TERM_FOLDER=tmp,
                   GALLERY_EDITOR_TEXT="")
    try:
        m, _ = live.wait_for(r"^rect editor .*")
        live.wait_for(r"^terminal text=.*flood")
        window = window_of(live)
        live.xdotool("windowfocus", "--sync", window)
        live.point_at(*rect_centre(m.string), click=True)
        live.xdotool("type", "--delay", "20", "z")
        live.wait_for(r"^editor text=z ")
        typed = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN"
        live.xdotool("type", "--delay", "20", typed)
        after = live.count()
        _, second = live.wait_for(r"^drawn ", live.wait_for(r"^drawn ", after)[1] + 1)
        with live.changed:
            shown = [line for line in live.lines[after:second] if line and line.startswith("editor text=")]
            earlier = [line for line in live.lines[:after] if line and line.startswith("editor text=")]
        last = (earlier + shown)[-1]
        check(last.startswith("editor text=z" + typed + " "),
              f"two frames after the last key the editor holds {last!r}\n" + live.describe())
    finally:
        live.close()


TERMINAL_FLOOD = """#!/bin/sh
# Screens of coloured lines and backgrounds at once, a prompt, then a key's echo when asked.
i=0
while [ $i -lt 3000 ]; do
  printf '\033[3%dm%d:\033[0m a line \033[4%dmof the flood\033[0m reaching past a few tiles\n' $((i % 8)) $i $((i % 7))
  i=$((i + 1))
done
printf 'done> '
while [ ! -e go ]; do sleep 0.05; done
printf 'x'
exec sleep 600
"""


@case
def the_terminal_shows_its_frame_after_a_flood_and_a_key(gallery, studio, xwindow, tmp):
    # Frames drawn in parts while the terminal floods, and then for one changed cell, leave the
    # window with the pixels of the frame drawn whole.
    flood = os.path.join(tmp, "flood.sh")
    with open(flood, "w") as f:
        f.write(TERMINAL_FLOOD)
    os.chmod(flood, 0o755)
    live = LiveRun(gallery, GALLERY_CASE="terminal_pixels", GALLERY_SHOTS=tmp, GALLERY_TERM_PROGRAM=flood,
                   GALLERY_TERM_FOLDER=tmp)
    try:
        live.wait_for(r"^terminal text=.*done> ")
        p = PixelProbe(live, xwindow, tmp)
        p.compare("after the flood")
        at = live.count()
        open(os.path.join(tmp, "go"), "w").close()
        live.wait_for(r"^terminal text=.*done> x", at)
        p.compare("after the prompt's key")
    finally:
        live.close()


def manual_saving(home):
    os.makedirs(os.path.join(home, "Desktop", "Zovra Studio", ".zovr"))
    with open(os.path.join(home, "Desktop", "Zovra Studio", ".zovr", "settings.txt"), "w") as f:
        f.write("autosave=off\n")


# Places in the Studio's 1440x900 window, and the orange of its accent there.
UNSAVED_COUNT = (690, 8, 800, 38)   # the top bar's "1 unsaved", once a tab has changes
QUIT_BUTTON = (530, 395, 910, 505)  # the quit dialog's "Save and quit"


def orange_in(ppm, box):
    """Whether the accent's orange fills a good part of the box (no other colour is like it)."""
    width, _, header, data = ppm
    left, top, right, bottom = box
    count = 0
    for y in range(top, bottom):
        row = data[header + (y * width + left) * 3:header + (y * width + right) * 3]
        count += sum(1 for x in range(0, len(row), 3) if row[x] > 120 and row[x] - row[x + 2] > 60)
    return count > 50


@case
def a_lost_display_ends_through_the_exit_path_while_quitting_asks(gallery, studio, xwindow, tmp):
    # Manual saving, a tab with changes, the desktop asks to quit (the Studio asks back), then the
    # X server goes away, as at a logout: no answer can come, so the Studio ends, with status 0.
    live = LiveRun(studio, prepare_home=manual_saving, ZOVR_STUDIO_DEMO="1", ZOVR_CORE_URL=NO_SERVICE)
    try:
        window = window_of(live)
        shots = iter(range(1_000_000))

        def shows(box):
            path = os.path.join(tmp, f"studio-{next(shots)}.ppm")
            probe = subprocess.run([xwindow, "pixels", window, path], env=live.env, capture_output=True, text=True,
                                   timeout=60)
            check(probe.returncode == 0, f"no pixels of the window: {probe.stderr}")
            shown = orange_in(read_ppm(path), box)
            os.remove(path)
            return shown

        eventually(keys_taken(live, window, "zq", lambda: shows(UNSAVED_COUNT)), 90, "a tab with changes",
                   live.describe, longest_pause=0.2)
        live.proc.terminate()  # timeout passes it on: the desktop's quit
        eventually(lambda: live.proc.poll() is not None or shows(QUIT_BUTTON), 60, "the quit dialog", live.describe,
                   longest_pause=0.2)
        check(live.proc.poll() is None, "the Studio asks before it quits with changes unsaved\n" + live.describe())
        live.server.close()
        try:
            live.proc.wait(30)
        except subprocess.TimeoutExpired:
            check(False, "the Studio waits for an answer that can't come\n" + live.describe())
        check(live.proc.returncode == 0, f"the Studio ended with {live.proc.returncode}\n" + live.describe())
    finally:
        live.close()


CURSOR = bytes.fromhex("C0DEFF")  # the dark theme's text cursor


@case
def a_focused_editor_blinks_its_cursor_without_building_frames(gallery, studio, xwindow, tmp):
    # Between frames the window shows and hides the cursor itself: the cursor's pixels come and
    # go on the screen while the gallery builds no frame for them.
    live = LiveRun(gallery, GALLERY_CASE="editor", GALLERY_EDITOR_TEXT="let a\n")
    try:
        m, _ = live.wait_for(r"^rect editor .*")
        x, y = rect_centre(m.group(0))
        window = window_of(live)
        live.xdotool("windowfocus", "--sync", window)
        live.point_at(x, y, click=True)
        frames_stop(live)  # the click's frames
        frames_before = live.frame_before(live.count())
        started = time.monotonic()
        seen = set()
        # At least 2.5 s (five turns of the blink), at most 20 s, until both phases were seen.
        while time.monotonic() < started + 2.5 or len(seen) < 2:
            check(time.monotonic() < started + 20, f"the cursor's phases seen: {seen}\n" + live.describe())
            shot = os.path.join(tmp, "shown.ppm")
            probe = subprocess.run([xwindow, "pixels", window, shot], env=live.env, capture_output=True, text=True,
                                   timeout=60)
            check(probe.returncode == 0, probe.stderr)
            seen.add(read_ppm(shot)[3].count(CURSOR) >= 10)
            time.sleep(0.1)
        built = live.frame_before(live.count()) - frames_before
        check(built <= 1, f"{built} frames built while only the cursor blinked\n" + live.describe())
    finally:
        live.close()


def cursor_box(ppm, left=0, top=0):
    """The box around the cursor's pixels in an image of the window's part from left, top, or None."""
    width, _, header, data = ppm
    box, at = None, data.find(CURSOR, header)
    while at != -1:
        if (at - header) % 3 == 0:
            box = grown(box, left + (at - header) // 3 % width, top + (at - header) // 3 // width)
        at = data.find(CURSOR, at + 1)
    return box


def inside(box, outer):
    return outer is not None and outer[0] <= box[0] and outer[1] <= box[1] and box[2] <= outer[2] and box[3] <= outer[3]


class CursorWatch:
    """The window's pixels as the X server has them while its cursor blinks, and the frame's own."""

    def __init__(self, live, xwindow, tmp):
        self.live, self.xwindow, self.tmp = live, xwindow, tmp
        self.window = window_of(live)
        self.shots = 0

    def shown(self):
        """The window's pixels, where they lie in it, and whether they show the cursor."""
        path = os.path.join(self.tmp, "shown.ppm")
        probe = subprocess.run([self.xwindow, "pixels", self.window, path], env=self.live.env, capture_output=True,
                               text=True, timeout=60)
        check(probe.returncode == 0, probe.stderr)
        left, top = (int(v) for v in probe.stdout.split()[:2])
        ppm = read_ppm(path)
        return ppm, left, top, cursor_box(ppm, left, top) is not None

    def turns(self, count, each=None):
        """Waits until the cursor turned `count` times on the screen (20 s at most), handing every
        look at the window to `each`."""
        seen = {"turns": 0}

        def turned():
            ppm, left, top, phase = self.shown()
            if each:
                each(ppm, left, top)
            if "phase" in seen and phase != seen["phase"]:
                seen["turns"] += 1
            seen["phase"] = phase
            return seen["turns"] >= count

        eventually(turned, 20, f"{count} turns of the cursor", lambda: f"{seen}\n" + self.live.describe(),
                   longest_pause=0.05)

    def frame(self):
        """A frame asked for with F9, as the frame drawn whole has it."""
        self.shots += 1
        path = os.path.join(self.tmp, f"frame-{self.shots}.ppm")
        self.live.xdotool("key", "F9")
        eventually(lambda: os.path.exists(path), 30, "the frame image", self.live.describe)
        return read_ppm(path)


@case
def the_cursor_turns_and_the_frames_after_show_the_frame_drawn_whole(gallery, studio, xwindow, tmp):
    # The cursor turns by pixels the window keeps; typing moves it, and a frame follows turns. At
    # every look the window shows the last frame's own pixels, the cursor in one phase or the
    # other: none of its pixels at a place it left, none of the other phase's beside it.
    live = LiveRun(gallery, GALLERY_CASE="editor_pixels", GALLERY_EDITOR_TEXT="let a\n", GALLERY_SHOTS=tmp)
    try:
        m, _ = live.wait_for(r"^rect editor .*")
        x, y = rect_centre(m.group(0))
        watch = CursorWatch(live, xwindow, tmp)
        live.xdotool("windowfocus", "--sync", watch.window)
        live.point_at(x, y, click=True)
        frames_stop(live)
        watch.turns(3)  # the second phase's turns come from kept pixels
        for typed in ("x", "y", "z"):
            at = live.count()
            live.xdotool("type", typed)
            live.wait_for(rf"^editor text=.*{typed}", at)
            frames_stop(live)
            watch.turns(3)
            frame = watch.frame()
            in_frame = cursor_box(frame)
            check(in_frame is None or in_frame[2] - in_frame[0] <= 4, f"after {typed!r}: the frame's cursor {in_frame}")
            phases = set()

            def matches(ppm, left, top):
                count, first, box = differences(frame, ppm, left, top)
                cursor = in_frame or cursor_box(ppm, left, top)
                phases.add(cursor_box(ppm, left, top) is not None)
                check(count == 0 or (cursor is not None and inside(box, cursor) and cursor[2] - cursor[0] <= 4),
                      f"after {typed!r}: {count} pixels differ from the frame's in {box}, the first at {first} "
                      f"(frame, shown); the cursor is at {cursor}")

            watch.turns(4, matches)
            check(phases == {True, False}, f"after {typed!r}: the cursor's phases seen {phases}")
    finally:
        live.close()


def main():
    return run_case_from_args(CASES, ["gallery", "studio", "xwindow"])


if __name__ == "__main__":
    sys.exit(main())
