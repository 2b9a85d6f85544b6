#!/usr/bin/env python3
# tests/ui/versions_ui.py — the Versions page in the real zovra-studio, signed in against the
# local Zovra Core, on an X server of its own with a temporary HOME: two publishes with notes, a
# roll-back and a restore from the page, driven by a UI script while the test watches the desktop
# app being placed.
#
#   versions_ui.py --studio PATH CASE
import json
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ui_harness import check, run_case_from_args, signed_in_home  # noqa: E402

CASES = {}

VERSIONS = "\"Versions: see what's live, run or bring back old versions\""
FIRST = 'fn main():\n    print("one")\n'
# Points of the note field: below the change list, which is two lines long before the first
# publish and one line long before the second.
NOTE_WITH_TWO_CHANGES = "826 273"
NOTE_WITH_ONE_CHANGE = "826 255"
# The change list is made off the frame: time for that scan before anything below it is clicked.
LISTED = "wait 3; pause 500; wait 3"
# Ample time for a check, a compile and a placement at the local Zovra Core.
SETTLE = "pause 2500; wait 5; pause 2500; wait 5"


def case(fn):
    CASES[fn.__name__] = fn
    return fn


def watch_placements(path, seen, stop):
    """Appends (inode, mtime) of every new file placed at `path` until `stop` is set."""
    while not stop.is_set():
        try:
            facts = os.stat(path)
            placed = (facts.st_ino, facts.st_mtime_ns)
            if not seen or seen[-1] != placed:
                seen.append(placed)
        except OSError:
            pass
        time.sleep(0.02)


def edit_main(line):
    """Script steps that open the editor, add a line to the end of main.zv's body and save it.
    Enter doesn't indent, and a step's text loses its leading blanks, so the line feed and the
    indentation are pasted together."""
    return (f"tap {VERSIONS}; wait 3; click 800 140; key cmd+end; key backspace; paste \\n    {line}\\n; key cmd+s; "
            f"wait 3; tap {VERSIONS}; {LISTED}")


@case
def publish_roll_back_and_restore_from_the_page(studio, tmp):
    with signed_in_home(tmp, {"main.zv": FIRST, "notes.txt": "kept in every version\n"}) as h:
        project = h.project
        script = "; ".join([
            f"wait 10; tap hello; wait 3; tap {VERSIONS}; {LISTED}",
            f"click {NOTE_WITH_TWO_CHANGES}; type first cut; wait 2; tap Publish v1; {SETTLE}",
            edit_main('print("two")'),
            f"click {NOTE_WITH_ONE_CHANGE}; type second; wait 2; tap Publish v2; {SETTLE}",
            # Only v1's row offers the roll-back.
            f"tap Make this version live again (rollback); {SETTLE}",
            edit_main('print("three")'),
            # Rows run newest first: v1's Restore is the second. Enter in the dialog is its OK.
            "tap Restore: put this version's files back into the project #2; wait 3; key Enter; wait 5",
        ])
        h.variables["ZOVR_UI_SCRIPT"] = script
        app = os.path.join(project, "Desktop app", "hello")
        seen, stop = [], threading.Event()
        watcher = threading.Thread(target=watch_placements, args=(app, seen, stop), daemon=True)
        watcher.start()
        try:
            run = h.run(studio, 200)
        finally:
            stop.set()
            watcher.join()
        check(run.returncode == 0 and "ZOVR_UI_SCRIPT" not in run.stderr, run.describe())

        with open(os.path.join(project, ".zovr", "live.json")) as f:
            record = json.load(f)
        check(record["version"] == 1, f"live.json is {record}")
        check([(item["v"], item["note"]) for item in record["history"]] == [("1", "first cut"), ("2", "second")],
              f"live.json is {record}")
        with open(os.path.join(project, ".zovr", "versions", "v2", "main.zv")) as f:
            kept = f.read()
            check(kept.startswith(FIRST) and 'print("two")' in kept, f"v2 holds {kept!r}")
        # Placed again after the roll-back wrote the record, with v1's program (v2's prints "two").
        rolled_back_at = os.stat(os.path.join(project, ".zovr", "live.json")).st_mtime_ns
        check(len(seen) >= 2 and seen[-1][1] > rolled_back_at, f"the desktop app was placed at {seen}, the record "
              f"written at {rolled_back_at}")
        printed = subprocess.run([app], capture_output=True, text=True, timeout=30)
        check(printed.stdout == "one\n", f"the placed app prints {printed.stdout!r}")
        with open(os.path.join(project, "main.zv")) as f:
            restored = f.read()
        check(restored == FIRST, f"main.zv after the restore is {restored!r}")
        check(os.path.exists(os.path.join(project, "notes.txt")), "notes.txt is restored too")


@case
def a_restore_during_a_publish_is_refused(studio, tmp):
    """Restore v1 clicked while v2 of a project of a few thousand files is being published: the
    Studio refuses it, and the draft becomes v2 and stays the project."""
    second = FIRST + '    print("two")\n'
    with signed_in_home(tmp, {
            ".zovr/versions/v1/main.zv": FIRST,
            ".zovr/live.json": json.dumps({"version": 1, "history": [{"v": "1", "note": "first cut", "when": "1"}]}),
            "main.zv": second}) as h:
        project = h.project
        # In v1 too, so that the change list (above the Publish button) is one line long.
        for where in (project, os.path.join(project, ".zovr", "versions", "v1")):
            for i in range(3000):
                folder = os.path.join(where, "data", f"d{i // 100}")
                os.makedirs(folder, exist_ok=True)
                with open(os.path.join(folder, f"n{i}.txt"), "w") as f:
                    f.write(f"note {i}\n")
        # The check's reply comes 4 s late, so the publish is surely under way when Restore is asked.
        h.core.control("fault", {"path": "/v1/check", "delay": 4})
        h.variables["ZOVR_UI_SCRIPT"] = "; ".join([
            f"wait 10; tap hello; wait 3; tap {VERSIONS}; {LISTED}",
            "tap Publish v2; wait 3",
            "tap Restore: put this version's files back into the project; wait 3; key Enter; wait 3",
            f"pause 4000; {SETTLE}",
        ])
        run = h.run(studio, 120)
        check(run.returncode == 0 and "ZOVR_UI_SCRIPT" not in run.stderr, run.describe())

        with open(os.path.join(project, ".zovr", "live.json")) as f:
            record = json.load(f)
        check(record["version"] == 2 and [item["v"] for item in record["history"]] == ["1", "2"],
              f"live.json is {record}")
        v2 = os.path.join(project, ".zovr", "versions", "v2")
        for where in (project, v2):
            with open(os.path.join(where, "main.zv")) as f:
                kept = f.read()
            check(kept == second, f"{where}/main.zv holds {kept!r}")
        copied = sum(len(names) for _, _, names in os.walk(os.path.join(v2, "data")))
        check(copied == 3000, f"v2 holds {copied} of the 3000 notes")
        with open(os.path.join(project, ".zovr", "versions", "v1", "main.zv")) as f:
            check(f.read() == FIRST, "v1 is as it was")


def main():
    return run_case_from_args(CASES, ["studio"])


if __name__ == "__main__":
    sys.exit(main())
