#!/usr/bin/env python3
# tests/ui/publish_ui.py — publishing in the real zovra-studio, signed in against the local Zovra
# Core, on an X server of its own with a temporary HOME and a fake gio first on PATH: the version,
# the record and the desktop app's entries it leaves.
#
#   publish_ui.py --studio PATH CASE
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ui_harness import check, run_case_from_args, signed_in_home  # noqa: E402

CASES = {}


def case(fn):
    CASES[fn.__name__] = fn
    return fn


def fake_gio(home):
    """A gio that only records its arguments; returns the folder to put first on PATH."""
    folder = os.path.join(home, "bin")
    os.makedirs(folder)
    path = os.path.join(folder, "gio")
    with open(path, "w") as f:
        f.write('#!/bin/sh\nprintf \'%s\\n\' "$@" >> "$(dirname "$0")/gio.args"\n')
    os.chmod(path, 0o755)
    return folder


@case
def publish_from_the_top_bar(studio, tmp):
    with signed_in_home(tmp) as h:
        h.variables["PATH"] = fake_gio(h.home) + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin")
        # The check, the version, the build and the placement each take a few frames of waiting.
        settle = "; ".join(["pause 300; wait 2"] * 40)
        h.variables["ZOVR_UI_SCRIPT"] = f"wait 10; tap Publish; {settle}"
        run = h.run(studio, 150)
        check(run.returncode == 0, run.describe())
        home, project = h.home, h.project
        check(os.path.isfile(os.path.join(project, ".zovr", "versions", "v1", "main.zv")),
              f"no v1 of hello\n{run.describe()}")
        with open(os.path.join(project, ".zovr", "live.json"), encoding="utf-8") as f:
            record = json.load(f)
        check(record["version"] == 1 and [item["v"] for item in record["history"]] == ["1"], f"the record is {record!r}")
        menu = os.path.join(home, ".local", "share", "applications", "zovr-hello.desktop")
        desktop = os.path.join(home, "Desktop", "hello.desktop")
        check(os.path.isfile(menu) and os.path.isfile(desktop), f"desktop entries missing\n{run.describe()}")
        with open(menu, encoding="utf-8") as f:
            entry = f.read()
        check(f'\nExec="{project}/Desktop app/hello"\n' in entry, entry)
        check(os.access(os.path.join(project, "Desktop app", "hello"), os.X_OK), "the program isn't executable")
        with open(os.path.join(home, "bin", "gio.args"), encoding="utf-8") as f:
            check(f.read() == f"set\n{desktop}\nmetadata::trusted\ntrue\n", "gio wasn't asked to trust the copy")


def main():
    return run_case_from_args(CASES, ["studio"])


if __name__ == "__main__":
    sys.exit(main())
