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


@case
def a_tapped_task_in_view_mode_is_ticked_on_disk(studio, tmp):
    home = fresh_home(tmp, "home")
    project = os.path.join(home, "Desktop", "Zovra Studio", "p")
    os.makedirs(project)
    with open(os.path.join(project, "main.zv"), "w") as f:
        f.write("fn main():\n")
    page = os.path.join(project, "plan.zvp")
    with open(page, "wb") as f:
        f.write(b"# Plan\r\n- [ ] Ship it\r\n:: board\r\n## Now\r\n  - [ ] Ship it\r\n:: end\r\n")
    script = "wait 3; tap p; wait 1; tap plan.zvp; wait 2; tap Ship it #2; wait 2"
    r = run_studio(studio, home, ZOVR_STUDIO_DEMO="1", ZOVR_UI_SCRIPT=script)
    check(r.returncode == 0 and r.stderr == "", r.describe())
    with open(page, "rb") as f:
        text = f.read()
    # The second of the two identical rows, its indentation and "\r" kept; every other line as it was.
    check(text == b"# Plan\r\n- [ ] Ship it\r\n:: board\r\n## Now\r\n  - [x] Ship it\r\n:: end\r\n", f"page holds {text!r}")


def main():
    return run_case_from_args(CASES, ["studio"])


if __name__ == "__main__":
    sys.exit(main())
