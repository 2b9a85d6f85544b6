#!/usr/bin/env python3
# tests/ui/pipeline_ui.py — UI tests of Check, Preview and the automatic check: the real
# zovra-studio, signed in against the local Zovra Core, on an X server of its own with a temporary
# HOME, driven by a UI script while the test watches the files it leaves.
#
#   pipeline_ui.py --studio PATH CASE
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ui_harness import check, run_case_from_args, signed_in_home  # noqa: E402

CASES = {}


def case(fn):
    CASES[fn.__name__] = fn
    return fn


def watch_file(path, seen, stop):
    """Appends every new content of the file to `seen` until `stop` is set."""
    while not stop.is_set():
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except OSError:
            text = None
        if text is not None and (not seen or seen[-1] != text):
            seen.append(text)
        time.sleep(0.05)


@case
def problems_file_follows_edits(studio, tmp):
    with signed_in_home(tmp) as h:
        problems = os.path.join(h.project, ".zovr", "problems.md")
        # The first check goes out at once; each later one 8 s after the one before, so the
        # script keeps frames coming for a little more than that after each edit.
        settle = "; ".join(["pause 1000; wait 2"] * 12)
        script = f"wait 10; click 400 102; key End; key Enter; type (; {settle}; key Backspace; key Backspace; {settle}"
        h.variables["ZOVR_UI_SCRIPT"] = script
        seen, stop = [], threading.Event()
        watcher = threading.Thread(target=watch_file, args=(problems, seen, stop), daemon=True)
        watcher.start()
        try:
            run = h.run(studio, 150)
        finally:
            stop.set()
            watcher.join()
        check(run.returncode == 0, run.describe())
        forms = [text.split("\n")[2].split(" (checked")[0] for text in seen if text.count("\n") >= 3]
        check(seen and all(text.startswith("# Problems in hello\n\n") for text in seen), f"problems.md was {seen!r}")
        clean = "None — the Zovra compiler accepts every file"
        found = "The Zovra compiler found problems"
        check(forms[:1] == [clean] and found in forms and forms[-1] == clean and forms.index(found) > 0,
              f"problems.md went through {forms!r}")
        with_problems = next(text for text in seen if text.split("\n")[2].startswith(found))
        check("main.zv:2: `(` is never closed" in with_problems, with_problems)


@case
def an_endless_preview_ends_when_the_studio_quits(studio, tmp):
    """Nothing stops a Preview early, but quitting ends the program and removes its file."""
    with signed_in_home(tmp, {"main.zv": "fn main():\n    var n = 0\n    while true:\n        n = n + 1\n"}) as h:
        temp = os.path.join(tmp, "t")
        os.makedirs(temp)
        h.variables["TMPDIR"] = temp
        h.variables["ZOVR_UI_SCRIPT"] = "wait 10; key cmd+r; pause 3000; wait 2; key cmd+r; wait 2; pause 1000; wait 2"

        def programs():
            """Processes with this test's TMPDIR besides the Studio (the program execs awk)."""
            found = []
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open(f"/proc/{pid}/environ", "rb") as f:
                        ours = b"TMPDIR=" + temp.encode() + b"\0" in f.read()
                    with open(f"/proc/{pid}/comm", encoding="utf-8") as f:
                        name = f.read().strip()
                except OSError:
                    continue
                if ours and name not in ("zovra-studio", "timeout"):
                    found.append(pid)
            return found

        seen, stop = [], threading.Event()

        def watch():
            while not stop.is_set() and not seen:
                seen.extend(programs())
                time.sleep(0.1)

        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        try:
            run = h.run(studio, 120)
        finally:
            stop.set()
            watcher.join()
        running = programs()
        for pid in running:
            try:
                os.kill(int(pid), 9)  # ours: started under this test's temporary folder
            except OSError:
                pass
        check(run.returncode == 0, run.describe())
        check(seen, "the Preview's program never ran")
        check(not running, f"the program outlived the Studio: {running}")
        left = [name for name in os.listdir(temp) if name.startswith("zovr-run-")]
        check(not left, f"the program's file was left: {left}")


def main():
    return run_case_from_args(CASES, ["studio"])


if __name__ == "__main__":
    sys.exit(main())
