#!/usr/bin/env python3
# bench/idle_signed_in_bench.py — CPU seconds of the Studio in idle seconds, signed in against the
# local Zovra Core with the 100,000-line file's project open, beside Geany with that file when it
# is installed: each through bench/process_bench (all threads, those that ended included; the idle
# span starts once the program went quiet, so a large project's opening is not counted as idle), on
# an X server of this script's own with a temporary HOME, three times each (ZOVRA_BENCH_RUNS).
# With --offline the device is signed in but the local Zovra Core is stopped before the Studio
# starts, so every request is refused: the idle CPU, the window focused, of a project of one file,
# of the 100,000-line file, of 10,000 files, of 50,000 files and of the 1,000,000-line file while the
# service is out of reach, after the bare SDL2 + OpenGL window's (bench/bare_window_bench), focused
# alike: this machine's floor. ZOVRA_BENCH_CASES="a;b" keeps the cases whose names hold a or b.
#
#   bench/idle_signed_in_bench.py [--offline] [BUILD]
#                                             BUILD: a tree with bench/process_bench and
#                                             zovra-studio (default build/bench, as the .sh scripts)
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from local_core import LocalZovraCore  # noqa: E402
from signed_in import sign_in  # noqa: E402
from ui_harness import XServer  # noqa: E402

IDLE_SECONDS = "30"


def library_with_big_file(home, lines=100000):
    library = os.path.join(home, "Desktop", "Zovra Studio", "big")
    os.makedirs(library)
    with open(os.path.join(library, "main.zv"), "w", encoding="utf-8") as f:
        f.writelines(f"    let value_{i} = {i} * 3 + 7  # line {i}\n" for i in range(lines))
    return os.path.join(library, "main.zv")


def library_with_many_files(home, files):
    """A project of `files` small source files, 100 to a folder, beside its main.zv."""
    library = os.path.join(home, "Desktop", "Zovra Studio", "many")
    os.makedirs(library)
    with open(os.path.join(library, "main.zv"), "w", encoding="utf-8") as f:
        f.write('fn main():\n    print("hello")\n')
    for i in range(files - 1):
        folder = os.path.join(library, f"part{i // 100:03d}")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, f"unit{i % 100:02d}.zv"), "w", encoding="utf-8") as f:
            f.write(f"fn unit_{i}(x):\n    let y = x * {i} + 7\n    return y  # unit {i} of the project\n")
    return os.path.join(library, "main.zv")


def environment(home, display, variables):
    env = {name: value for name, value in os.environ.items() if not name.endswith("_proxy")}
    env.update({"HOME": home, "DISPLAY": display, "SDL_VIDEODRIVER": "x11", "NO_AT_BRIDGE": "1",
                "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent"})
    env.update(variables)
    return env


def focus_when_mapped(title, env):
    """Clicks into the window named `title` and gives it the keyboard focus, as a user at it
    would (a focused editor blinks its caret), once xdotool finds it (10 s at most) and the window
    has drawn its first frames."""
    if not shutil.which("xdotool"):
        return
    for _ in range(50):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title], env=env,
                               capture_output=True, text=True).stdout.split()
        if found:
            # The click lands once the first frames have laid out the editor (within the 3 s that
            # process_bench lets the program settle): one that comes with the mapping hits nothing.
            time.sleep(1.5)
            subprocess.run(["xdotool", "mousemove", "--window", found[0], "600", "300", "click", "1"], env=env)
            subprocess.run(["xdotool", "windowfocus", "--sync", found[0]], env=env, capture_output=True, timeout=5)
            return
        time.sleep(0.2)


def measure(name, command, variables=None, core=None, project=library_with_big_file, offline=False, focus=None):
    home = tempfile.mkdtemp(prefix="zovr-bench-home-")
    server = XServer()
    try:
        big = project(home)
        if offline:
            # A project at rest: files changed in the last 2 s are read at every look.
            time.sleep(2.1)
            # Signed in at a core that is then stopped: its port refuses every request.
            core = LocalZovraCore()
            try:
                variables = dict(variables or {}, **sign_in(core, home))
            finally:
                core.close()
        elif core is not None:
            variables = dict(variables or {}, **sign_in(core, home))
        env = environment(home, server.display, variables or {})
        command = [part.replace("{big}", big).replace("{home}", home) for part in command]
        os.makedirs(os.path.join(home, "geany"))
        focusing = None
        if focus:
            focusing = threading.Thread(target=focus_when_mapped, args=(focus, env), daemon=True)
            focusing.start()
        out = subprocess.run([os.path.join(BUILD, "bench", "process_bench"), "--idle", IDLE_SECONDS, "--until-quiet", name, "--",
                              *command], env=env, capture_output=True, text=True, timeout=120)
        print(out.stdout.strip() or out.stderr.strip(), flush=True)
        if focusing:
            focusing.join()
    finally:
        server.close()
        shutil.rmtree(home, ignore_errors=True)


OFFLINE = "--offline" in sys.argv[1:]
ARGS = [arg for arg in sys.argv[1:] if arg != "--offline"]
BUILD = os.path.abspath(ARGS[0] if ARGS else os.path.join(ROOT, "build", "bench"))


def measure_offline(runs):
    # The one-file project shows what the Studio costs idle whatever the project holds.
    projects = [("1 file", lambda home: library_with_many_files(home, 1)),
                ("100,000-line file", lambda home: library_with_big_file(home, 100000)),
                ("10,000 files", lambda home: library_with_many_files(home, 10000)),
                ("50,000 files", lambda home: library_with_many_files(home, 50000)),
                ("1,000,000-line file", lambda home: library_with_big_file(home, 1000000))]
    wanted = [case for case in os.environ.get("ZOVRA_BENCH_CASES", "").split(";") if case]
    projects = [(what, project) for what, project in projects if not wanted or any(w in what for w in wanted)]
    for _ in range(runs):
        measure("bare SDL2 + OpenGL window, focused", [os.path.join(BUILD, "bench", "bare_window_bench")],
                focus="bare window")
    for what, project in projects:
        for _ in range(runs):
            measure(f"Zovra Studio, signed in, Zovra Core stopped, {what}, focused", [os.path.join(BUILD, "zovra-studio")],
                    project=project, offline=True, focus="Zovra Studio")
    if shutil.which("geany"):
        for what, project in projects:
            for _ in range(runs):
                measure(f"Geany, {what} (its main.zv), focused",
                        ["geany", "--config={home}/geany", "--new-instance", "--no-session", "{big}"], project=project,
                        focus="main.zv")
    else:
        print("Geany is not installed (apt-get install geany): its figure is left out")
    print(f"target: idle CPU of every case within 2x Geany's ({IDLE_SECONDS} idle seconds, the window focused)")


if __name__ == "__main__":
    runs = int(os.environ.get("ZOVRA_BENCH_RUNS", "3"))
    if OFFLINE:
        measure_offline(runs)
        sys.exit(0)
    core = LocalZovraCore()
    try:
        for _ in range(runs):
            measure("Zovra Studio, signed in at the local Zovra Core, 100,000-line file",
                    [os.path.join(BUILD, "zovra-studio")], core=core)
    finally:
        core.close()
    if shutil.which("geany"):
        for _ in range(runs):
            measure("Geany, 100,000-line file", ["geany", "--config={home}/geany", "--new-instance", "--no-session", "{big}"])
    else:
        print("Geany is not installed (apt-get install geany): its figure is left out")
    print(f"target: idle CPU within 2x Geany's ({IDLE_SECONDS} idle seconds)")
