#!/usr/bin/env python3
# tests/ui/signin_ui.py — UI tests of the e-mail sign-in against the local Zovra Core: a program
# showing the sign-in screen runs on an X server of its own with a temporary HOME; the script
# types the address, the code that the service printed reaches the code field through the X
# clipboard (xclip), and the key store is checked afterwards. With the real key store the whole
# case runs inside a private D-Bus session with gnome-keyring unlocked by a throw-away password.
#
#   signin_ui.py --program PATH --core tools/zovra_core_local.py CASE
#
# The program is zovra-studio for the cases named "the_studio_…", else tests/ui/signin_frame.cpp, which
# prints "screen NAME at frame N" and "msg TEXT at frame N" when they change.
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from local_core import LocalZovraCore  # noqa: E402
from ui_harness import Failure, XServer, check, exit_after_listing, pixel, program_env, read_ppm  # noqa: E402

CASES = {}
KEYRING_FLAG = "ZOVRA_SIGNIN_KEYRING_SESSION"
KEYRING_CASES = ("email_code_sign_in_is_kept_in_the_key_store", "the_studio_signs_in_and_opens_its_main_screen",
                 "the_studio_signs_in_with_google", "the_studio_hears_a_cancelled_google_sign_in")
FAKE_BROWSER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_browser.py")
DONE_PAGE = "You're signed in. You can close this tab and go back to Zovra Studio."
FAILED_PAGE = "Sign-in didn't finish. Go back to Zovra Studio and try again."
ADDRESS = "ada@example.com"
WRONG_CODE = "0000000"  # seven digits: never the six the service sends
WRONG_CODE_TEXT = "That code isn't right — check the email and try again."
CODE_LINE = r"zovra-core-local: sign-in code for (\S+): (\d{6})"
TOAST_POINT, TOAST_FILL = (1416, 835), "#1D1F27"  # inside a notice in the bottom-right corner


def case(fn):
    CASES[fn.__name__] = fn
    return fn


# [SECTION] Runs

class Session:
    """A temporary HOME, an X server and the local Zovra Core; runs of the program share them."""

    def __init__(self, program, core_program, keyring):
        self.program, self.keyring = program, keyring
        self.home = tempfile.mkdtemp(prefix="zovr-signin-home-")
        # The desktop's browser is the fake one, first on PATH as xdg-open.
        self.bin = os.path.join(self.home, "bin")
        os.makedirs(self.bin)
        os.symlink(FAKE_BROWSER, os.path.join(self.bin, "xdg-open"))
        self.browser_page = os.path.join(self.home, "browser-page.html")
        self.browser_add = ""
        self.server = XServer()
        try:
            self.core = LocalZovraCore(os.path.join(self.home, "core-state"), core_program)
        except RuntimeError as e:
            self.server.close()
            raise Failure(str(e)) from None

    def env(self):
        # Without the keyring the bus is cut off, so the store refuses at once; with it, the
        # private bus of in_keyring_session stays.
        return program_env(self.home, self.server.display, {
            "ZOVR_CORE_URL": self.core.url, "ZOVR_GOOGLE_AUTH_URL": self.core.url + "/o/oauth2/v2/auth",
            "PATH": self.bin + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
            "FAKE_BROWSER_PAGE": self.browser_page, "FAKE_BROWSER_ADD": self.browser_add,
        }, keep_session_bus=self.keyring)

    def run(self, script, seconds=120, clipboard_code=False):
        """Runs the program with the script; with clipboard_code, the first code the service
        prints goes onto the X clipboard while the program runs. Returns (status, out, err)."""
        env = self.env()
        env["ZOVR_UI_SCRIPT"] = script
        proc = subprocess.Popen(["timeout", "-k", "5", str(seconds), self.program], env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        clip = None
        try:
            if clipboard_code:
                code = self.core.wait_printed(CODE_LINE, seconds)
                if code is not None:
                    clip = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-target", "UTF8_STRING"],
                                            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL, env=env)
                    clip.stdin.write(code.group(2).encode())
                    clip.stdin.close()
            out, err = proc.communicate(timeout=seconds + 30)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            if clip is not None:
                clip.terminate()
                clip.wait(10)
        return proc.returncode, out.decode(errors="replace"), err.decode(errors="replace")

    def close(self):
        self.core.close()
        self.server.close()
        shutil.rmtree(self.home, ignore_errors=True)


def said(out, what):
    """The texts of the program's "WHAT TEXT at frame N" lines, in order."""
    return [m.group(1) for m in re.finditer(rf"^{what} (.*) at frame \d+$", out, re.M)]


def describe(run):
    status, out, err = run
    return f"exit {status}\n--- stdout (tail) ---\n{out[-2000:]}\n--- stderr ---\n{err[-3000:]}"


def stored_record(session):
    """The device record as the desktop's store holds it, or "" (secret-tool, same session bus)."""
    found = subprocess.run(["secret-tool", "lookup", "service", "Zovra", "account", "device"],
                           env=session.env(), capture_output=True, text=True, timeout=30)
    return found.stdout


# Where the centred 400-point column below 90 points puts the two fields (fields have no label
# of their own for scripts to tap).
EMAIL_FIELD = "720 325"
CODE_FIELD = "720 323"

# The whole e-mail flow: the address with blanks and capitals, the code request, a wrong code
# (the service's text is shown and the screen stays), then the printed code from the clipboard.
SIGN_IN = "; ".join([
    "wait 2", f"click {EMAIL_FIELD}", "type  Ada@Example.COM ", "tap Email me a sign-in code", "wait 2",
    f"click {CODE_FIELD}", f"type {WRONG_CODE}", "tap Sign in", "wait 2",
    f"click {CODE_FIELD}", "pause 3000", "key cmd+a", "key cmd+v", "tap Sign in", "wait 3",
])


def check_signed_in(session, run):
    status, out, err = run
    check(status == 0 and err == "", describe(run))
    code = session.core.wait_printed(CODE_LINE, 0)
    check(code is not None and code.group(1) == ADDRESS,
          f"the code went to the trimmed, lower-cased address: {session.core.printed}\n" + describe(run))
    check(said(out, "msg") == [WRONG_CODE_TEXT, ""], "the wrong code shows the service's text, the right one "
          "clears it\n" + describe(run))
    check(said(out, "screen") == ["signin", "main"], "signed in, the main screen opens\n" + describe(run))


def check_no_key_file(session):
    keys = os.path.join(session.home, ".config", "zovr", "keys")
    written = os.listdir(keys) if os.path.isdir(keys) else []
    check(not written, f"a key file was written: {written}")


# [SECTION] Cases

@case
def email_code_sign_in_is_kept_in_the_key_store(session):
    shot = os.path.join(session.home, "signed-in.ppm")
    run = session.run(f"{SIGN_IN}; shot {shot}", clipboard_code=True)
    check_signed_in(session, run)
    check(pixel(read_ppm(shot), *TOAST_POINT) != TOAST_FILL, "a kept record needs no notice")
    record_text = stored_record(session)
    check(record_text, "the device record is not in the key store")
    record = json.loads(record_text)
    check(list(record) == ["id", "secret", "email"], f"record members: {list(record)}")
    check(record["email"] == ADDRESS and record["id"] and re.fullmatch(r"[0-9a-f]{32,}", record["secret"]),
          f"record: id {record['id']!r}, email {record['email']!r}")
    check(record["secret"] not in run[1] + run[2], "the device secret reached the program's output")
    check_no_key_file(session)

    # The next start finds the record and opens the main screen; signing out there removes it.
    again = session.run("wait 2; tap Sign out on this device; wait 2")
    check(again[0] == 0 and again[2] == "", describe(again))
    check(said(again[1], "screen") == ["main", "signin"], "remembered, then signed out\n" + describe(again))
    check(stored_record(session) == "", "sign-out left the record in the key store")


@case
def the_studio_signs_in_and_opens_its_main_screen(session):
    # The Studio itself: its start-up shows the sign-in screen without a device record, and the
    # sign-in leaves it (the screen's button is gone) with the record in the key store.
    gone = "Email me a sign-in code"
    run = session.run(f"{SIGN_IN}; tap {gone}", clipboard_code=True)
    check(run[0] == 0, describe(run))
    check(run[2] == f'ZOVR_UI_SCRIPT: tap: nothing labelled "{gone}" on screen\n',
          "every sign-in step found its widget, then the main screen\n" + describe(run))
    record = json.loads(stored_record(session) or "{}")
    check(record.get("email") == ADDRESS and record.get("id"), f"the key store's record: {sorted(record)}")
    check_no_key_file(session)


@case
def refused_key_store_signs_in_for_this_run_only(session):
    shot = os.path.join(session.home, "signed-in.ppm")
    run = session.run(f"{SIGN_IN}; shot {shot}; tap Sign out on this device; wait 2; tap Use a different email; wait 2",
                      clipboard_code=True)
    check(run[0] == 0 and run[2] == "", describe(run))
    check(pixel(read_ppm(shot), *TOAST_POINT) == TOAST_FILL, "the sign-in tells that it won't be remembered")
    check(said(run[1], "screen") == ["signin", "main", "signin"], "signed in for the run, then out\n" + describe(run))
    check_no_key_file(session)
    # Nothing was kept: the next start asks for a sign-in again.
    again = session.run("wait 2")
    check(said(again[1], "screen") == ["signin"], "the refused record must not outlive the run\n" + describe(again))


GOOGLE = "Continue with Google"


def browser_page(session):
    """The status line and the page the fake browser got back from the Studio's listener."""
    try:
        with open(session.browser_page, encoding="utf-8") as got:
            return got.read()
    except OSError:
        return "(the fake browser saved no page)"


def exchanges(session):
    return [e for e in session.core.control("log")["entries"] if e.get("path") == "/v1/auth/google"]


@case
def the_studio_signs_in_with_google(session):
    # The consent stand-in signs in as ADDRESS and sends the browser back to the listener; the
    # main screen opens (the button is gone) and the key store holds the service's device.
    session.browser_add = "&email=" + ADDRESS
    run = session.run(f"wait 2; tap {GOOGLE}; pause 8000; wait 2; tap {GOOGLE}")
    check(run[0] == 0, describe(run))
    check(run[2] == f'ZOVR_UI_SCRIPT: tap: nothing labelled "{GOOGLE}" on screen\n',
          "signed in with Google, the main screen opened\n" + describe(run))
    page = browser_page(session)
    check(page.startswith("200\n") and DONE_PAGE in page, f"the browser's page: {page}")
    record = json.loads(stored_record(session) or "{}")
    check(record.get("email") == ADDRESS and record.get("id"), f"the key store's record: {sorted(record)}")
    check([e["status"] for e in exchanges(session)] == [200], "one exchange, accepted by the local core")
    check_no_key_file(session)


@case
def the_studio_hears_a_cancelled_google_sign_in(session):
    session.browser_add = "&action=cancel"
    # The message under the card is a plain label (no script target); the unit tests read it. Here:
    # the first step is back after the callback, and the wait's Cancel leads to it again.
    run = session.run(f"wait 2; tap {GOOGLE}; pause 8000; wait 2; tap {GOOGLE}; pause 500; "
                      "tap Cancel; wait 2; tap Email me a sign-in code")
    check(run[0] == 0 and run[2] == "", "the first step is back, Cancel leads to it\n" + describe(run))
    page = browser_page(session)
    check(page.startswith("200\n") and FAILED_PAGE in page, f"the browser's page: {page}")
    check(stored_record(session) == "", "a cancelled sign-in stored a record")
    check(exchanges(session) == [], "a cancelled sign-in reached the code exchange")


def main():
    exit_after_listing(CASES)
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--core", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    keyring = args.case in KEYRING_CASES
    if keyring and not os.environ.get(KEYRING_FLAG):
        return in_keyring_session(sys.argv)
    try:
        session = Session(args.program, args.core, keyring)
    except Failure as failure:
        print(f"FAIL {args.case}: {failure}", file=sys.stderr)
        return 1
    try:
        CASES[args.case](session)
    except Failure as failure:
        print(f"FAIL {args.case}: {failure}", file=sys.stderr)
        return 1
    finally:
        session.close()
    print(f"ok {args.case}")
    return 0


def in_keyring_session(argv):
    """Runs this script again inside a private session bus with an unlocked gnome-keyring, all of
    it under a temporary HOME; the daemon ends with the bus."""
    home = tempfile.mkdtemp(prefix="zovr-keyring-home-")
    try:
        env = dict(os.environ)
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        env.update({KEYRING_FLAG: "1", "HOME": home, "XDG_DATA_HOME": os.path.join(home, ".local/share"),
                    "XDG_RUNTIME_DIR": os.path.join(home, "run")})
        os.makedirs(env["XDG_DATA_HOME"])
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        inner = ('printf %s zovra-test | gnome-keyring-daemon --unlock --components=secrets >"$HOME/keyring.log" 2>&1'
                 ' && exec "$@"')
        done = subprocess.run(["timeout", "280", "dbus-run-session", "--", "bash", "-c", inner, "keyring-session",
                               sys.executable] + argv, env=env)
        return done.returncode
    finally:
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
