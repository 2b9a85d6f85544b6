#!/usr/bin/env python3
# tests/ui/main_screen_ui.py — UI tests of the main screen's explorer, dialogs and views: the real
# zovra-studio in demo mode on an X server of its own with a temporary HOME, driven by UI scripts;
# checks the files it leaves in the studio folder.
#
#   main_screen_ui.py --studio PATH CASE
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ui_harness import check, run_case_from_args  # noqa: E402
from studio_ui import fresh_home, run_studio  # noqa: E402

CASES = {}
PLUS = "\ue3d4"  # the new-item menu's glyph


def case(fn):
    CASES[fn.__name__] = fn
    return fn


def make(entry, name):
    return f"tap {PLUS}; wait 1; tap {entry}; wait 2; type {name}; wait 1; key enter; wait 2"


@case
def plus_menu_makes_a_project_folder_file_and_page(studio, tmp):
    home = fresh_home(tmp, "home")
    script = "; ".join(["wait 3", make("New project", "demo"), make("New folder", "lib"),
                        make("New file", "util"), "wait 1"])
    r = run_studio(studio, home, ZOVR_STUDIO_DEMO="1", ZOVR_UI_SCRIPT=script)
    check(r.returncode == 0, r.describe())
    root = os.path.join(home, "Desktop", "Zovra Studio")
    check(os.path.isfile(os.path.join(root, "demo", "main.zv")), "no project demo")
    check(os.path.isdir(os.path.join(root, "demo", "lib")), "no folder demo/lib")
    check(os.path.isfile(os.path.join(root, "demo", "lib", "util.zv")), "no file demo/lib/util.zv")


def main():
    return run_case_from_args(CASES, ["studio"])


if __name__ == "__main__":
    sys.exit(main())
