#!/usr/bin/env python3
# tests/support/ui_harness.py — what every UI test script shares: an X server of its own per run
# (started with -displayfd, so parallel tests never race for a display number), program runs
# under a time limit with a temporary HOME and no session bus or proxies, PPM screenshots, and
# the command line (--NAME PATH for each program, then a case; --list prints the cases, which is
# how CMake learns them), and a home signed in at the local Zovra Core with one project. Standard
# library only, but for that home's local_core.py and signed_in.py beside it.
import argparse
import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading

from waiting import TimedOut, eventually


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# [SECTION] X server and program runs

def stop(proc, grace):
    """Ends proc with SIGTERM, and with SIGKILL when it has not gone after `grace` seconds."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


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
        stop(self.proc, 5)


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


# What a program under test never inherits from the tester: the UI-script variables, the display,
# the desktop's configuration folder, the service override, and the proxies (loopback stand-ins
# would otherwise be asked through them).
INHERITED_NOT = ("ZOVR_UI_SCRIPT", "ZOVR_UI_FRAMES", "ZOVR_UI_SHOT", "GALLERY_CASE", "DISPLAY", "WAYLAND_DISPLAY",
                 "XDG_CONFIG_HOME", "ZOVR_CORE_URL", "ZOVR_GOOGLE_AUTH_URL", "ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy",
                 "HTTP_PROXY", "http_proxy")


def program_env(home, display, variables, keep_session_bus=False):
    """The environment of a program under test with this HOME. The session bus is cut off unless
    the caller runs inside a private one of its own (keep_session_bus)."""
    env = dict(os.environ)
    for name in INHERITED_NOT:
        env.pop(name, None)
    env["HOME"] = home
    env["SDL_VIDEODRIVER"] = "x11"
    if not keep_session_bus:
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


def run_to_end(program, env, seconds):
    """Runs program in env to its end under `timeout`, which ends it after `seconds`."""
    proc = subprocess.run(["timeout", "-k", "5", str(seconds), program], env=env, capture_output=True,
                          timeout=seconds + 30)
    return Run(proc.returncode, proc.stdout.decode(errors="replace"), proc.stderr.decode(errors="replace"))


def run(program, seconds, display=True, **variables):
    """Runs program to its end under `timeout`; variables with value None are left unset."""
    home = tempfile.mkdtemp(prefix="zovr-ui-home-")
    server = XServer() if display else None
    try:
        return run_to_end(program, program_env(home, server.display if server else None, variables), seconds)
    finally:
        if server:
            server.close()
        shutil.rmtree(home, ignore_errors=True)


class SignedInHome:
    """What signed_in_home gives: the core, the X server, the HOME, the project's folder and the
    variables the Studio runs with (the caller may add to them before run)."""

    def __init__(self, core, server, home, project, variables):
        self.core, self.server, self.home, self.project, self.variables = core, server, home, project, variables

    def run(self, studio, seconds):
        """The Studio run to its end in this HOME on this server."""
        return run_to_end(studio, program_env(self.home, self.server.display, self.variables), seconds)


@contextlib.contextmanager
def signed_in_home(tmp, files=None):
    """A HOME under tmp whose Studio opens signed in at a local Zovra Core of its own, with an X
    server of its own, and the one project "hello" holding `files` (a path inside it -> its text);
    without files the Studio makes that first project itself. Both are closed on leaving."""
    from local_core import LocalZovraCore
    from signed_in import sign_in
    core = LocalZovraCore()
    server = XServer()
    try:
        home = os.path.join(tmp, "home")
        project = os.path.join(home, "Desktop", "Zovra Studio", "hello")
        os.makedirs(home)
        for rel, text in (files or {}).items():
            path = os.path.join(project, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        yield SignedInHome(core, server, home, project, sign_in(core, home))
    finally:
        server.close()
        core.close()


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


def start_window_manager(command, env, seconds=30):
    """Starts a window manager (openbox, say) on env's display and waits until it says it manages
    the screen (wmctrl -m answers); fails after `seconds`."""
    proc = subprocess.Popen([command], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def managing():
        if proc.poll() is not None:
            raise Failure(f"{command} ended before it managed the screen")
        return subprocess.run(["wmctrl", "-m"], env=env, capture_output=True, timeout=30).returncode == 0

    try:
        eventually(managing, seconds, f"{command} to manage the screen")
    except (Failure, TimedOut) as failure:
        stop(proc, 5)
        raise Failure(str(failure)) from None
    return proc


class LiveRun:
    """A program running on an X server of its own without a script, driven with real X input
    (xdotool), under `window_manager` when one is named. Its standard output is read line by line
    as it comes; `close` ends it with SIGTERM."""

    def __init__(self, program, limit=120, prepare_home=None, window_manager=None, **variables):
        self.home = tempfile.mkdtemp(prefix="zovr-ui-home-")
        if prepare_home:
            prepare_home(self.home)  # files the program finds at its start
        self.server = XServer()
        self.env = program_env(self.home, self.server.display, variables)
        self.manager = None
        if window_manager:
            try:
                self.manager = start_window_manager(window_manager, self.env)
            except Failure:
                self.server.close()
                shutil.rmtree(self.home, ignore_errors=True)
                raise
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
        stop(self.proc, 60)
        for t in self.readers:
            t.join()
        if self.manager:
            stop(self.manager, 5)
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


# [SECTION] The command line

def exit_after_listing(cases):
    """With --list as the only argument, prints the case names, one a line, and exits."""
    if sys.argv[1:] == ["--list"]:
        print("\n".join(sorted(cases)))
        sys.exit(0)


def run_case_from_args(cases, programs):
    """The command line of every UI test script: --NAME PATH for each program, then the case. Runs
    the case with the programs' paths and a temporary folder, and prints ok or FAIL. With --list
    alone it prints the case names instead."""
    exit_after_listing(cases)
    parser = argparse.ArgumentParser()
    for name in programs:
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("case", choices=sorted(cases))
    args = parser.parse_args()
    tmp = tempfile.mkdtemp(prefix="zovr-ui-")
    try:
        cases[args.case](*(getattr(args, name) for name in programs), tmp)
    except (Failure, TimedOut) as failure:
        print(f"FAIL {args.case}: {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"ok {args.case}")
    return 0
