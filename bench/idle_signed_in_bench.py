#!/usr/bin/env python3
# bench/idle_signed_in_bench.py — CPU seconds of the Studio in idle seconds, signed in against the
# local Zovra Core with the 100,000-line file's project open, beside Geany with that file when it
# is installed: each through bench/process_bench (all threads, those that ended included), on an
# X server of this script's own with a temporary HOME, three times each (ZOVRA_BENCH_RUNS).
#
#   bench/idle_signed_in_bench.py [BUILD]     BUILD: a tree with bench/process_bench and
#                                             zovra-studio (default build/bench, as the .sh scripts)
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from local_core import LocalZovraCore  # noqa: E402
from signed_in import sign_in  # noqa: E402
from ui_harness import XServer  # noqa: E402

IDLE_SECONDS = "30"


def library_with_big_file(home):
    library = os.path.join(home, "Desktop", "Zovra Studio", "big")
    os.makedirs(library)
    with open(os.path.join(library, "main.zv"), "w", encoding="utf-8") as f:
        f.writelines(f"    let value_{i} = {i} * 3 + 7  # line {i}\n" for i in range(100000))
    return os.path.join(library, "main.zv")


def environment(home, display, variables):
    env = {name: value for name, value in os.environ.items() if not name.endswith("_proxy")}
    env.update({"HOME": home, "DISPLAY": display, "SDL_VIDEODRIVER": "x11", "NO_AT_BRIDGE": "1",
                "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent"})
    env.update(variables)
    return env


def measure(name, command, variables=None, core=None):
    home = tempfile.mkdtemp(prefix="zovr-bench-home-")
    server = XServer()
    try:
        big = library_with_big_file(home)
        if core is not None:
            variables = dict(variables or {}, **sign_in(core, home))
        env = environment(home, server.display, variables or {})
        command = [part.replace("{big}", big).replace("{home}", home) for part in command]
        os.makedirs(os.path.join(home, "geany"))
        out = subprocess.run([os.path.join(BUILD, "bench", "process_bench"), "--idle", IDLE_SECONDS, name, "--",
                              *command], env=env, capture_output=True, text=True, timeout=120)
        print(out.stdout.strip() or out.stderr.strip(), flush=True)
    finally:
        server.close()
        shutil.rmtree(home, ignore_errors=True)


BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "bench"))

if __name__ == "__main__":
    runs = int(os.environ.get("ZOVRA_BENCH_RUNS", "3"))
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
