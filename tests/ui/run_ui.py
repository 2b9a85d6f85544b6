#!/usr/bin/env python3
# tests/ui/run_ui.py — UI tests: each case runs the real programs (the gallery, zovra-studio) on
# an X server of its own with a temporary HOME and the UI-script variables, always under a time
# limit, and checks exit status, standard output and error, and pixels of PPM screenshots.
#
#   run_ui.py --gallery PATH --studio PATH CASE
#
# Standard library only. The X server is started with -displayfd, so parallel tests never race
# for a display number.
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

CASES = {}


def case(fn):
    CASES[fn.__name__] = fn
    return fn


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# [SECTION] X server and program runs

class XServer:
    def __init__(self):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.close()
            raise Failure("Xvfb did not start")
        self.display = ":" + number.decode().strip()

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Run:
    def __init__(self, returncode, stdout, stderr):
        self.returncode, self.stdout, self.stderr = returncode, stdout, stderr

    def frames(self):
        """(frame number, seconds) of every frame the gallery reported."""
        return [(int(m.group(1)), float(m.group(2))) for m in re.finditer(r"^frame (\d+) t=([\d.]+)$", self.stdout, re.M)]

    def last_frame(self):
        frames = self.frames()
        return frames[-1][0] if frames else 0

    def clicked_at(self, widget):
        found = re.findall(rf"^clicked {re.escape(widget)} at frame (\d+)$", self.stdout, re.M)
        return [int(n) for n in found]

    def describe(self):
        return f"exit {self.returncode}\n--- stdout (tail) ---\n{self.stdout[-1500:]}\n--- stderr ---\n{self.stderr[-3000:]}"


def program_env(home, display, variables):
    env = dict(os.environ)
    for name in ("ZOVR_UI_SCRIPT", "ZOVR_UI_FRAMES", "ZOVR_UI_SHOT", "GALLERY_CASE", "DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    env["HOME"] = home
    env["SDL_VIDEODRIVER"] = "x11"
    # No session bus: nothing reaches the desktop's real one, and nothing auto-launches one.
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent"
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    env.setdefault("LP_NUM_THREADS", "2")  # software GL: fewer threads per program, as tests run in parallel
    if display:
        env["DISPLAY"] = display
    for name, value in variables.items():
        if value is not None:
            env[name] = value
    return env


def run(program, seconds, display=True, **variables):
    """Runs program to its end under `timeout`; variables with value None are left unset."""
    home = tempfile.mkdtemp(prefix="zovr-ui-home-")
    server = XServer() if display else None
    try:
        env = program_env(home, server.display if server else None, variables)
        proc = subprocess.run(["timeout", "-k", "5", str(seconds), program], env=env, capture_output=True,
                              timeout=seconds + 30)
        return Run(proc.returncode, proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace"))
    finally:
        if server:
            server.close()
        shutil.rmtree(home, ignore_errors=True)


def run_after_first_frame(program, seconds, limit=90, **variables):
    """Runs program until `seconds` after it drew its first frame, then ends it with SIGTERM
    (the window closes normally). Returns the run, whose returncode is "still open" when the
    program was still running then. Start-up time under load does not count."""
    home = tempfile.mkdtemp(prefix="zovr-ui-home-")
    server = XServer()
    try:
        env = program_env(home, server.display, variables)
        # After the TERM below, timeout waits this long (-k) before it kills: closing the window
        # can take seconds on a loaded machine.
        proc = subprocess.Popen(["timeout", "-k", "40", str(limit), program], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        first_frame = threading.Event()
        out, err = [], []

        def read_out():
            for line in proc.stdout:
                out.append(line)
                if line.startswith(b"frame "):
                    first_frame.set()
            first_frame.set()

        def read_err():
            err.append(proc.stderr.read())

        readers = [threading.Thread(target=read_out), threading.Thread(target=read_err)]
        for t in readers:
            t.start()
        first_frame.wait(limit)
        still_open = False
        try:
            proc.wait(seconds)
        except subprocess.TimeoutExpired:
            still_open = True
            proc.terminate()  # timeout passes it on; the window closes as if the user closed it
            proc.wait(60)
        for t in readers:
            t.join()
        result = Run("still open" if still_open else proc.returncode, b"".join(out).decode(errors="replace"),
                     b"".join(err).decode(errors="replace"))
        result.closed_with = proc.returncode
        return result
    finally:
        server.close()
        shutil.rmtree(home, ignore_errors=True)


class LiveRun:
    """A program running on an X server of its own without a script, driven with real X input
    (xdotool). Its standard output is read line by line as it comes; `close` ends it with SIGTERM."""

    def __init__(self, program, limit=120, **variables):
        self.home = tempfile.mkdtemp(prefix="zovr-ui-home-")
        self.server = XServer()
        self.env = program_env(self.home, self.server.display, variables)
        self.proc = subprocess.Popen(["timeout", "-k", "40", str(limit), program], env=self.env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = []
        self.changed = threading.Condition()
        self.err = []
        self.readers = [threading.Thread(target=self._read_out), threading.Thread(target=self._read_err)]
        for t in self.readers:
            t.start()
        self.window = None

    def _read_out(self):
        for line in self.proc.stdout:
            with self.changed:
                self.lines.append(line.decode(errors="replace").rstrip("\n"))
                self.changed.notify_all()
        with self.changed:
            self.lines.append(None)  # the end of the output
            self.changed.notify_all()

    def _read_err(self):
        self.err.append(self.proc.stderr.read())

    def wait_for(self, pattern, after=0, seconds=30):
        """The match of the first line from index `after` on that matches, and its index; fails
        when the output ends or `seconds` pass without one (only a guard against a hang)."""
        regex = re.compile(pattern)
        with self.changed:
            index = after
            while True:
                while index < len(self.lines):
                    line = self.lines[index]
                    check(line is not None, f"the program ended before {pattern!r}\n" + self.describe())
                    m = regex.search(line)
                    if m:
                        return m, index
                    index += 1
                check(self.changed.wait(seconds), f"nothing matched {pattern!r}\n" + self.describe())

    def count(self):
        with self.changed:
            return len(self.lines)

    def frame_before(self, index):
        """The number of the last frame printed before line `index`."""
        with self.changed:
            for line in reversed(self.lines[:index]):
                m = re.match(r"frame (\d+) ", line or "")
                if m:
                    return int(m.group(1))
        return 0

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True, timeout=30, capture_output=True)

    def point_at(self, x, y, click=False):
        """Moves the pointer to (x, y) in the window, and clicks there when asked."""
        if self.window is None:
            found = subprocess.run(["xdotool", "search", "--sync", "--name", "Zovra Studio"], env=self.env,
                                   check=True, timeout=60, capture_output=True, text=True)
            self.window = found.stdout.split()[0]
        self.xdotool("mousemove", "--window", self.window, str(int(x)), str(int(y)))
        if click:
            self.xdotool("click", "1")

    def describe(self):
        text = "\n".join(line for line in self.lines[-40:] if line is not None)
        return f"--- stdout (tail) ---\n{text}\n--- stderr ---\n{b''.join(self.err).decode(errors='replace')[-3000:]}"

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(60)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        for t in self.readers:
            t.join()
        self.server.close()
        shutil.rmtree(self.home, ignore_errors=True)


def rect_centre(line):
    """The centre of a printed "rect NAME left= top= width= height=" line."""
    values = dict(re.findall(r"(\w+)=([\d.-]+)", line))
    return (float(values["left"]) + float(values["width"]) / 2, float(values["top"]) + float(values["height"]) / 2)


def in_parallel(jobs, at_once=3):
    """Runs callables, a few at a time; returns their results in order (re-raising a failure)."""
    results = [None] * len(jobs)
    errors = []
    slots = threading.Semaphore(at_once)

    def work(i, job):
        with slots:
            try:
                results[i] = job()
            except BaseException as e:  # noqa: BLE001 — reported below
                errors.append(e)

    threads = [threading.Thread(target=work, args=(i, j)) for i, j in enumerate(jobs)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise errors[0]
    return results


# [SECTION] Screenshots

def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    m = re.match(rb"P6\n(\d+) (\d+)\n255\n", data)
    check(m is not None, f"{path}: not a binary PPM")
    width, height = int(m.group(1)), int(m.group(2))
    header = m.end()
    check(len(data) == header + width * height * 3, f"{path}: {len(data)} bytes for {width}x{height}")
    return width, height, header, data


def pixel(ppm, x, y):
    width, _, header, data = ppm
    at = header + (y * width + x) * 3
    return "#%02X%02X%02X" % (data[at], data[at + 1], data[at + 2])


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


def run_case_from_args(cases, programs):
    """The command line of every UI test script: --NAME PATH for each program, then the case. Runs
    the case with the programs' paths and a temporary folder, and prints ok or FAIL."""
    parser = argparse.ArgumentParser()
    for name in programs:
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("case", choices=sorted(cases))
    args = parser.parse_args()
    tmp = tempfile.mkdtemp(prefix="zovr-ui-")
    try:
        cases[args.case](*(getattr(args, name) for name in programs), tmp)
    except Failure as failure:
        print(f"FAIL {args.case}: {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"ok {args.case}")
    return 0


def main():
    return run_case_from_args(CASES, ["gallery", "studio"])


if __name__ == "__main__":
    sys.exit(main())
