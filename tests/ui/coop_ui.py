#!/usr/bin/env python3
# tests/ui/coop_ui.py — Co-Op in the real window loop: two zovra-studio on one X server, signed
# in as two people against the local Zovra Core, share a project; what one types in its editor
# reaches the other's disk and its open tab.
#
#   coop_ui.py --studio PATH CASE
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from local_core import LocalZovraCore  # noqa: E402
from signed_in import sign_in, signed_post  # noqa: E402
from ui_harness import XServer, check, program_env, run_case_from_args  # noqa: E402

CASES = {}


def case(fn):
    CASES[fn.__name__] = fn
    return fn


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
        deadline = time.monotonic() + 90
        text = ""
        while time.monotonic() < deadline and "zq_from_ada" not in text:
            with open(bob_file, encoding="utf-8") as f:
                text = f.read()
            time.sleep(0.2)
        check("zq_from_ada" in text, f"Ada's typing never reached Bob's disk: {text!r}")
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


if __name__ == "__main__":
    sys.exit(run_case_from_args(CASES, ["studio"]))
