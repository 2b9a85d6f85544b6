#!/usr/bin/env python3
# tests/ui/coop_ui.py — UI tests of Co-Op: the real zovra-studio, signed in against the local
# Zovra Core, on an X server of its own with a temporary HOME, driven by a UI script; checks the
# folder a new shared space gets, its members at the service and the page it opens with; and two
# zovra-studio on one X server, signed in as two people, where what one types in its editor
# reaches the other's disk and its open tab.
#
#   coop_ui.py --studio PATH CASE
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from local_core import LocalZovraCore  # noqa: E402
from signed_in import sign_in, signed_post  # noqa: E402
from studio_ui import fresh_home, run_studio  # noqa: E402
from ui_harness import XServer, check, pixel, program_env, read_ppm, run_case_from_args  # noqa: E402
from waiting import eventually  # noqa: E402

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


def shared_project(home, space):
    """"alpha" (the first project in byte order, so the Studio opens its main.zv) bound to space."""
    project = os.path.join(home, "Desktop", "Zovra Studio", "alpha")
    os.makedirs(os.path.join(project, ".zovr"))
    with open(os.path.join(project, ".zovr", "space.txt"), "w") as f:
        f.write(space)
    with open(os.path.join(project, "main.zv"), "w") as f:
        f.write("fn main():\n")
    return project


@case
def typed_edit_reaches_the_other_studio(studio, tmp):
    core = LocalZovraCore()
    server = XServer()
    procs = []
    try:
        homes = {}
        for who in ("ada", "bob"):
            homes[who] = os.path.join(tmp, who)
            os.makedirs(homes[who])
        ada_vars = sign_in(core, homes["ada"], "ada@example.com")
        bob_vars = sign_in(core, homes["bob"], "bob@example.com")
        status, created = signed_post(core, homes["ada"], "/v1/space/create",
                                      {"name": "alpha", "members": ["bob@example.com"]})
        check(status == 200, f"/v1/space/create: {status} {created}")
        for who in ("ada", "bob"):
            shared_project(homes[who], created["space"])
        # Bob's Studio runs on its own; Ada's types a line at the end of main.zv and keeps going.
        settle = "; ".join(["pause 1000; wait 2"] * 14)
        ada_vars["ZOVR_UI_SCRIPT"] = f"wait 20; click 400 102; key End; key Enter; type zq_from_ada; {settle}"
        bob_env = program_env(homes["bob"], server.display, bob_vars)
        procs.append(subprocess.Popen(["timeout", "-k", "5", "120", studio], env=bob_env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        ada_env = program_env(homes["ada"], server.display, ada_vars)
        procs.append(subprocess.Popen(["timeout", "-k", "5", "120", studio], env=ada_env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        bob_file = os.path.join(homes["bob"], "Desktop", "Zovra Studio", "alpha", "main.zv")
        def bobs_text():
            with open(bob_file, encoding="utf-8") as f:
                return f.read()

        eventually(lambda: "zq_from_ada" in bobs_text(), 90, "Ada's typing on Bob's disk",
                   lambda: f"Bob's file {bobs_text()!r}", longest_pause=0.2)
        text = bobs_text()
        check(text.startswith("fn main():"), f"Bob's file: {text!r}")
    finally:
        for proc in procs:
            if proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(30)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        server.close()
        core.close()


def main():
    return run_case_from_args(CASES, ["studio"])


if __name__ == "__main__":
    sys.exit(main())
