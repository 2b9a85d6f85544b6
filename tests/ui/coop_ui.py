#!/usr/bin/env python3
# tests/ui/coop_ui.py — UI tests of Co-Op: the real zovra-studio, signed in against the local
# Zovra Core, on an X server of its own with a temporary HOME, driven by a UI script; checks the
# folder a new shared space gets, its members at the service and the page it opens with.
#
#   coop_ui.py --studio PATH CASE
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from local_core import LocalZovraCore  # noqa: E402
from signed_in import sign_in  # noqa: E402
from studio_ui import fresh_home, run_studio  # noqa: E402
from ui_harness import check, read_ppm, pixel, run_case_from_args  # noqa: E402

CASES = {}
PLUS = "\ue3d4"  # the new-item menu's glyph
# The fill of a page's metric card, light / dark theme.
CARD_FILL = {"Light": "#EAE7E3", "Dark": "#1D1F27"}
# The strip of the central view where the opened page's metric cards lie (window points).
CARDS_ROW = (420, 1000, 150, 260)


def case(fn):
    CASES[fn.__name__] = fn
    return fn


def longest_run(ppm, colour, area):
    """The longest horizontal run of pixels of this colour inside the area (x0, x1, y0, y1)."""
    x0, x1, y0, y1 = area
    best = 0
    for y in range(y0, y1):
        run = 0
        for x in range(x0, x1):
            run = run + 1 if pixel(ppm, x, y) == colour else 0
            best = max(best, run)
    return best


@case
def a_new_shared_space_from_the_plus_menu_opens_its_page(studio, tmp):
    core = LocalZovraCore()
    try:
        for theme in ("Dark", "Light"):
            core.control("reset")  # the space of the run before would come with the space list
            home = fresh_home(tmp, theme)
            variables = sign_in(core, home)
            settings = os.path.join(home, "Desktop", "Zovra Studio", ".zovr")
            os.makedirs(settings)
            with open(os.path.join(settings, "settings.txt"), "w") as f:
                f.write(f"theme={theme}\n")
            shot = os.path.join(tmp, f"space-{theme}.ppm")
            script = (f"wait 3; tap {PLUS}; wait 1; tap New shared space; wait 2; type Team; wait 1; key enter; "
                      f"wait 2; type Bo@Example.org; wait 1; key enter; wait 4; shot {shot}; wait 1")
            variables["ZOVR_UI_SCRIPT"] = script
            r = run_studio(studio, home, **variables)
            check(r.returncode == 0, r.describe())
            folder = os.path.join(home, "Desktop", "Zovra Studio", "Team")
            for name in (".zovr/space.txt", "main.zv", "plan.zvp"):
                check(os.path.isfile(os.path.join(folder, name)), f"{theme}: no Team/{name}")
            with open(os.path.join(folder, ".zovr", "space.txt")) as f:
                space = f.read()
            spaces = {s["space"]: s for s in core.control("spaces")["spaces"]}
            check(space in spaces and spaces[space]["members"] == ["ada@example.com", "bo@example.org"],
                  f"{theme}: space {space!r} among {json.dumps(spaces)}")
            # The page opens in View mode: its metric cards are drawn, not its text.
            run = longest_run(read_ppm(shot), CARD_FILL[theme], CARDS_ROW)
            check(run >= 100, f"{theme}: no metric card in the page (longest fill run {run} px)")
    finally:
        core.close()


def main():
    return run_case_from_args(CASES, ["studio"])


if __name__ == "__main__":
    sys.exit(main())
