"""tests/tools/test_zovra_core_local.py — the local Zovra Core, driven over HTTP as the Studio
and the tests of other layers drive it: signed calls, sign-in, the stand-in compiler, spaces,
restarts, queued faults and the control interface. Signatures are computed here with Python's hmac, independently of
the tool. Every server runs on 127.0.0.1 with a port it picks and a temporary state folder.
"""

import base64
import hashlib
import hmac
import http.client
import json
import math
import os
import re
import secrets
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "support"))
from local_core import TOKEN_FILE, TOKEN_HEADER, LocalZovraCore  # noqa: E402

RUN_TIMEOUT = 60.0     # seconds for one compiled program

FIRST_PROGRAM = (
    "# Your first Zovra program. Press Preview (Cmd+R).\n"
    "fn main():\n"
    "    var hits = 0\n"
    "    par for i in 0..10000000:\n"
    "        let x = rand(2 * i)\n"
    "        let y = rand(2 * i + 1)\n"
    "        if x * x + y * y < 1.0:\n"
    "            hits += 1\n"
    "    print(\"pi is about\", 4.0 * float(hits) / 10000000.0)\n")


# The program in the demo's chat answer with clock(), as the Studio shows it.
DEMO_ANSWER = (Path(__file__).resolve().parents[2] / "assets" / "demo_answer.md").read_text(
    encoding="utf-8").split("```zv\n", 1)[1].split("```", 1)[0]


# Signing as the Studio does it, written from the description, not from the tool.

def body_sig(secret_hex, path, ts, nonce, body):
    message = f"{path}|{ts}|{nonce}|{hashlib.sha256(body).hexdigest()}".encode()
    return hmac.new(bytes.fromhex(secret_hex), message, hashlib.sha256).hexdigest()


def session_sig(secret_hex, device_id, ts, nonce):
    message = f"session|{device_id}|{ts}|{nonce}".encode()
    return hmac.new(bytes.fromhex(secret_hex), message, hashlib.sha256).hexdigest()


def challenge_of(verifier):
    digest = hashlib.sha256(verifier.encode()).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode()


def now_ts(offset=0.0):
    return f"{time.time() + offset:.6f}"


def fresh_nonce():
    return secrets.token_hex(12)


class Device:
    """A signed-in device: its record, a session token, and signed calls."""

    def __init__(self, core, email="ana@example.com", record=None):
        self.core = core
        record = record or core.control("seed_device", {"email": email})
        self.id = record["device_id"]
        self.secret = record["device_secret"]
        self.email = record["email"]
        self.token = ""

    def session(self, ts=None, nonce=None, sig=None, device_id=None):
        ts = ts or now_ts()
        nonce = nonce or fresh_nonce()
        device_id = device_id or self.id
        body = {"device_id": device_id, "ts": ts, "nonce": nonce,
                "sig": sig or session_sig(self.secret, device_id, ts, nonce)}
        status, reply = self.core.post("/v1/session", body)
        if status == 200:
            self.token = reply["token"]
        return status, reply

    def headers(self, path, raw, ts=None, nonce=None, sig=None, token=None):
        ts = ts or now_ts()
        nonce = nonce or fresh_nonce()
        return {"Authorization": "Bearer " + (self.token if token is None else token),
                "X-TS": ts, "X-Nonce": nonce,
                "X-Sig": sig or body_sig(self.secret, path, ts, nonce, raw),
                "Content-Type": "application/json"}

    def call(self, path, value=None, **signing):
        if not self.token:
            status, reply = self.session()
            assert status == 200, reply
        raw = json.dumps({} if value is None else value, separators=(",", ":")).encode()
        return self.core.post(path, raw, self.headers(path, raw, **signing))


class ServerTestCase(unittest.TestCase):
    """One server per test class, reset before every test."""

    @classmethod
    def setUpClass(cls):
        cls.state_dir = tempfile.TemporaryDirectory()
        cls.core = LocalZovraCore(cls.state_dir.name)

    @classmethod
    def tearDownClass(cls):
        cls.core.close()
        cls.state_dir.cleanup()

    def setUp(self):
        self.core.control("reset")

    def assertRefused(self, status, reply, want=403):
        self.assertEqual(status, want, reply)
        self.assertIsInstance(reply, dict)
        self.assertIsInstance(reply.get("error"), str)
        self.assertTrue(reply["error"])


# [SECTION] Signatures and sessions

class SignatureVectorTest(unittest.TestCase):
    def test_field_note_vectors(self):
        secret = bytes(range(32)).hex()
        self.assertEqual(
            body_sig(secret, "/v1/check", "1700000000.000000", "0123456789abcdef01234567", b"{}"),
            "f1c751cfad00642ef23703c974abd308cdc4ddb18feb03f74a43935bcebf3e5f")
        self.assertEqual(
            session_sig(secret, "dev-1", "1700000000.000000", "0123456789abcdef01234567"),
            "ae777c05df8ae545f9b155d755048d4e8b0f589ebad7a9572c45760e6e75d992")
        self.assertEqual(challenge_of("A" * 64), "1T7aemN8mcx_tWbZbp-hCb8VxHhBCj9etNTE4mzQgfY")


class SignedCallTest(ServerTestCase):
    def test_fifty_signed_calls_with_fresh_nonces_are_all_accepted(self):
        device = Device(self.core)
        nonces = set()
        for _ in range(50):
            nonce = fresh_nonce()
            nonces.add(nonce)
            status, reply = device.call("/v1/version", nonce=nonce)
            self.assertEqual(status, 200, reply)
            self.assertIn("zovr", reply)
        self.assertEqual(len(nonces), 50)
        log = self.core.control("log")["entries"]
        signed = [e for e in log if e["path"] == "/v1/version"]
        self.assertEqual(len(signed), 50)
        self.assertTrue(all(e["signed"] and e["auth"] == "ok" and e["status"] == 200
                            for e in signed))
        self.assertEqual({e["nonce"] for e in signed}, nonces)

    def test_signed_calls_from_several_threads(self):
        devices = [Device(self.core, f"user{i}@example.com") for i in range(4)]
        results = []

        def run(device):
            for _ in range(10):
                results.append(device.call("/v1/space/list")[0])

        threads = [threading.Thread(target=run, args=(d,)) for d in devices]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=60)
        self.assertEqual(results, [200] * 40)

    def test_refused_signed_calls(self):
        device = Device(self.core)
        device.session()
        raw = b"{}"
        other = body_sig(device.secret, "/v1/version", now_ts(), fresh_nonce(), b'{"x":1}')
        cases = {
            "stale time stamp": dict(ts=now_ts(-301)),
            "time stamp from the future": dict(ts=now_ts(+301)),
            "time stamp with 3 decimals": dict(ts=f"{time.time():.3f}"),
            "nonce in capitals": dict(nonce=fresh_nonce().upper()),
            "short nonce": dict(nonce="0123456789abcdef"),
            "signature of another body": dict(sig=other),
            "unknown token": dict(token="f" * 48),
            "empty token": dict(token=""),
        }
        for name, signing in cases.items():
            with self.subTest(name):
                headers = device.headers("/v1/version", raw, **signing)
                if "sig" not in signing:
                    # re-sign with the altered time stamp or nonce, so only that is wrong
                    headers["X-Sig"] = body_sig(device.secret, "/v1/version", headers["X-TS"],
                                                headers["X-Nonce"], raw)
                self.assertRefused(*self.core.post("/v1/version", raw, headers))
        with self.subTest("signature made for another path"):
            headers = device.headers("/v1/guide", raw)
            self.assertRefused(*self.core.post("/v1/version", raw, headers))
        with self.subTest("one hex digit of the signature changed"):
            headers = device.headers("/v1/version", raw)
            headers["X-Sig"] = ("0" if headers["X-Sig"][0] != "0" else "1") + headers["X-Sig"][1:]
            self.assertRefused(*self.core.post("/v1/version", raw, headers))
        with self.subTest("no signed headers at all"):
            self.assertRefused(*self.core.post("/v1/version", raw))

    def test_replayed_nonce_is_refused(self):
        device = Device(self.core)
        device.session()
        raw = b'{"space":"","email":""}'
        headers = device.headers("/v1/space/list", raw)
        self.assertEqual(self.core.post("/v1/space/list", raw, headers)[0], 200)
        self.assertRefused(*self.core.post("/v1/space/list", raw, headers))
        # the same nonce with a new time stamp and a correct signature is still a replay
        headers2 = device.headers("/v1/space/list", raw, nonce=headers["X-Nonce"])
        self.assertRefused(*self.core.post("/v1/space/list", raw, headers2))

    def test_session_requests(self):
        device = Device(self.core)
        status, reply = device.session()
        self.assertEqual(status, 200, reply)
        self.assertIsInstance(reply["token"], str)
        self.assertIsInstance(reply["expires_in"], (int, float))
        self.assertGreater(reply["expires_in"], 30)
        nonce = fresh_nonce()
        cases = {
            "bad signature": dict(sig="0" * 64),
            "signature that isn't hex": dict(sig="é" * 64),
            "stale time stamp": dict(ts=now_ts(-400)),
            "unknown device": dict(device_id="dev-0000000000000000"),
        }
        for name, fields in cases.items():
            with self.subTest(name):
                self.assertRefused(*device.session(**fields))
        with self.subTest("replayed nonce"):
            self.assertEqual(device.session(nonce=nonce)[0], 200)
            self.assertRefused(*device.session(nonce=nonce))

    def test_expired_token_is_refused_and_a_new_session_works(self):
        self.core.control("settings", {"token_lifetime": 1})
        device = Device(self.core)
        status, reply = device.session()
        self.assertEqual(reply["expires_in"], 1)
        time.sleep(1.2)  # past the token's one second
        self.assertRefused(*device.call("/v1/version"))
        device.session()
        self.assertEqual(device.call("/v1/version")[0], 200)

    def test_forgotten_sessions_are_refused_and_a_new_session_works(self):
        ana, bo = Device(self.core), Device(self.core, "bo@example.com")
        for device in (ana, bo):
            self.assertEqual(device.call("/v1/version")[0], 200)
        self.assertEqual(self.core.control("forget_sessions"), {"ok": True, "forgotten": 2})
        for device in (ana, bo):
            self.assertRefused(*device.call("/v1/version"))
        ana.session()
        self.assertEqual(ana.call("/v1/version")[0], 200)
        self.assertRefused(*bo.call("/v1/version"))

    def test_unknown_call_and_wrong_method(self):
        device = Device(self.core)
        self.assertRefused(*device.call("/v1/nothing"), want=404)
        status, body, _ = self.core.request("GET", "/v1/version")
        self.assertEqual(status, 405)
        self.assertIn("error", json.loads(body))


# [SECTION] Sign-in

class EmailSignInTest(ServerTestCase):
    def start(self, email):
        status, _ = self.core.post("/v1/auth/email/start",
                                   {"email": email, "device_name": "Zovra Studio on linux"})
        self.assertEqual(status, 200)
        line = self.core.next_line()
        match = re.fullmatch(r"zovra-core-local: sign-in code for (\S+): (\d{6})", line)
        self.assertIsNotNone(match, line)
        self.assertEqual(match.group(1), email)
        return match.group(2)

    def verify(self, email, code):
        return self.core.post("/v1/auth/email/verify",
                              {"email": email, "code": code,
                               "device_name": "Zovra Studio on linux"})

    def test_code_printed_on_stdout_signs_the_device_in(self):
        code = self.start("ana@example.com")
        wrong = f"{(int(code) + 1) % 1000000:06d}"
        self.assertRefused(*self.verify("ana@example.com", wrong), want=401)
        status, reply = self.verify("ana@example.com", " " + code + " ")
        self.assertEqual(status, 200, reply)
        self.assertEqual(reply["email"], "ana@example.com")
        self.assertRegex(reply["device_secret"], r"^[0-9a-f]{64}$")
        device = Device(self.core, record=reply)
        self.assertEqual(device.call("/v1/version")[0], 200)
        with self.subTest("a code works once"):
            self.assertRefused(*self.verify("ana@example.com", code), want=401)

    def test_five_wrong_codes_void_the_code(self):
        code = self.start("ben@example.com")
        wrong = f"{(int(code) + 1) % 1000000:06d}"
        for _ in range(5):
            self.assertRefused(*self.verify("ben@example.com", wrong), want=401)
        self.assertRefused(*self.verify("ben@example.com", code), want=401)

    def test_refused_starts(self):
        for email in ("no-at-sign", "two words@example.com", "line\nbreak@example.com"):
            with self.subTest(email=email):
                self.assertRefused(*self.core.post("/v1/auth/email/start",
                                                   {"email": email, "device_name": "x"}), 400)
        self.assertRefused(*self.verify("nobody@example.com", "123456"), want=401)


class GoogleSignInTest(ServerTestCase):
    REDIRECT = "http://127.0.0.1:45678"

    def grant(self, verifier, redirect=REDIRECT):
        return self.core.control("google_code", {"email": "cat@example.com",
                                                 "code_challenge": challenge_of(verifier),
                                                 "redirect_uri": redirect})["code"]

    def exchange(self, code, verifier, redirect=REDIRECT):
        return self.core.post("/v1/auth/google", {"code": code, "code_verifier": verifier,
                                                  "redirect_uri": redirect,
                                                  "device_name": "Zovra Studio on linux"})

    def test_pkce_check(self):
        verifier = base64.urlsafe_b64encode(os.urandom(48)).rstrip(b"=").decode()
        with self.subTest("wrong verifier, and the code is spent"):
            code = self.grant(verifier)
            self.assertRefused(*self.exchange(code, "B" * 64), want=400)
            self.assertRefused(*self.exchange(code, verifier), want=400)
        with self.subTest("other redirect address"):
            code = self.grant(verifier)
            self.assertRefused(*self.exchange(code, verifier, "http://127.0.0.1:1"), want=400)
        with self.subTest("right verifier"):
            code = self.grant(verifier)
            status, reply = self.exchange(code, verifier)
            self.assertEqual(status, 200, reply)
            self.assertEqual(reply["email"], "cat@example.com")
            self.assertEqual(Device(self.core, record=reply).call("/v1/version")[0], 200)

    def test_consent_page_redirects_to_the_loopback_listener_only(self):
        verifier = "A" * 64
        query = ("client_id=zovra&redirect_uri=http%3A%2F%2F127.0.0.1%3A45678&response_type=code"
                 "&scope=openid%20email&code_challenge=" + challenge_of(verifier) +
                 "&code_challenge_method=S256&state=0123abcd&prompt=select_account")
        status, page, _ = self.core.request("GET", "/o/oauth2/v2/auth?" + query)
        self.assertEqual(status, 200)
        self.assertIn(b'name="email"', page)
        status, _, reply = self.core.request(
            "GET", "/o/oauth2/v2/auth?" + query + "&email=dan%40example.com&action=allow")
        self.assertEqual(status, 302)
        location = reply.getheader("Location")
        match = re.fullmatch(r"http://127\.0\.0\.1:45678\?code=([^&]+)&state=0123abcd", location)
        self.assertIsNotNone(match, location)
        status, device = self.exchange(match.group(1), verifier)
        self.assertEqual((status, device["email"]), (200, "dan@example.com"))
        status, _, reply = self.core.request("GET", "/o/oauth2/v2/auth?" + query
                                             + "&action=cancel")
        self.assertEqual(reply.getheader("Location"),
                         "http://127.0.0.1:45678?error=access_denied&state=0123abcd")
        outside = query.replace("127.0.0.1", "evil.example")
        status, _, reply = self.core.request("GET", "/o/oauth2/v2/auth?" + outside
                                             + "&email=dan%40example.com")
        self.assertEqual(status, 400)
        self.assertIsNone(reply.getheader("Location"))


# [SECTION] Stand-in compiler

def run_program(program_b64, folder):
    path = os.path.join(folder, "zovr-run-test")
    with open(path, "wb") as f:
        f.write(base64.b64decode(program_b64, validate=True))
    os.chmod(path, 0o700)
    return subprocess.run([path], cwd=folder, stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=RUN_TIMEOUT)


class CompilerTest(ServerTestCase):
    def setUp(self):
        super().setUp()
        self.device = Device(self.core)
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def check(self, files, path="/v1/check"):
        status, reply = self.device.call(path, {"files": files, "main": "main.zv"})
        self.assertEqual(status, 200, reply)
        return reply

    def compile(self, main_text, target="linux"):
        status, reply = self.device.call("/v1/compile", {"files": {"main.zv": main_text},
                                                         "main": "main.zv", "target": target})
        self.assertEqual(status, 200, reply)
        return reply

    def test_check_accepts_the_first_program(self):
        for path in ("/v1/check", "/v1/autocheck"):
            with self.subTest(path):
                self.assertEqual(self.check({"main.zv": FIRST_PROGRAM}, path), {"ok": True})

    def test_check_reports_brackets_and_strings(self):
        cases = [
            ('fn main():\n    print("a)\n',
             ["main.zv:2: this string never ends", "main.zv:2: `(` is never closed"]),
            ('fn main():\n    let s = "x\\\n    print(s)\n', ["main.zv:2: this string never ends"]),
            ("fn main():\n    print((1)\n", ["main.zv:2: `(` is never closed"]),
            ("fn main():\n    x = [1)\n",
             ["main.zv:2: `)` doesn't match the `[` opened on line 2"]),
            ("fn main():\n    x = 1]\n", ["main.zv:2: `]` closes nothing"]),
            ('fn main():\n    # a comment with " and (\n    print("#(")\n', []),
            ('fn main():\n    print("a\\"b")\n', []),
        ]
        for text, wanted in cases:
            with self.subTest(text=text):
                reply = self.check({"main.zv": text})
                if not wanted:
                    self.assertEqual(reply, {"ok": True})
                    continue
                self.assertFalse(reply["ok"])
                messages = reply["messages"].split("\n")
                self.assertEqual(len(messages), len(wanted), messages)
                for message, start in zip(messages, wanted):
                    self.assertTrue(message.startswith(start), message)
        reply = self.check({"main.zv": FIRST_PROGRAM, "lib/util.zv": "fn f(:\n"})
        self.assertTrue(reply["messages"].startswith("lib/util.zv:1: "), reply)
        reply = self.check({"lib/util.zv": "fn f():\n"})
        self.assertIn("main.zv", reply["messages"])

    def test_check_finds_what_compile_finds_with_the_same_messages(self):
        cases = [
            ("an undeclared name", {"main.zv": "fn main():\n    print(y)\n"}),
            ("a tab in the indentation", {"main.zv": "fn main():\n\tprint(1)\n"}),
            ("types that mix", {"main.zv": "fn main():\n    print(1 + 2.0)\n"}),
            ("an empty block", {"main.zv": "fn main():\n"}),
            ("a string that never ends", {"main.zv": 'fn main():\n    print("a)\n'}),
            ("another file's bracket", {"main.zv": FIRST_PROGRAM, "lib/u.zv": "fn f(:\n"}),
            ("no main.zv", {"lib/u.zv": "fn f():\n"}),
            ("a sound program", {"main.zv": FIRST_PROGRAM}),
            ("a sound program beside another file", {"main.zv": FIRST_PROGRAM, "lib/u.zv": "# notes\n"}),
        ]
        for what, files in cases:
            status, compiled = self.device.call("/v1/compile", {"files": files, "main": "main.zv",
                                                                "target": "linux"})
            self.assertEqual(status, 200, compiled)
            for path in ("/v1/check", "/v1/autocheck"):
                with self.subTest(what=what, path=path):
                    checked = self.check(files, path)
                    self.assertEqual(checked["ok"], compiled["ok"], (checked, compiled))
                    self.assertEqual(checked.get("messages"), compiled.get("messages"))

    def test_first_program_compiles_runs_and_prints_pi(self):
        reply = self.compile(FIRST_PROGRAM)
        self.assertTrue(reply["ok"], reply)
        run = run_program(reply["program"], self.folder.name)
        self.assertEqual(run.returncode, 0, run.stderr)
        match = re.fullmatch(r"pi is about (3\.\d+)\n", run.stdout)
        self.assertIsNotNone(match, run.stdout)
        self.assertLess(abs(float(match.group(1)) - math.pi), 0.01)

    def test_compiled_programs_print_what_they_say(self):
        hostile = "it's $(touch pwned1) `touch pwned2` '; touch pwned3; ' \\ %s %d \" é 🙂"
        hostile_source = hostile.replace("\\", "\\\\").replace('"', '\\"')
        cases = [
            ('fn main():\n    print("hello")\n    print()\n', "hello\n\n"),
            ('fn main():\n    print("' + hostile_source + '")\n', hostile + "\n"),
            ('fn main():\n    print("tab\\there", "a\\nb")\n', "tab\there a\nb\n"),
            ("fn main():\n    var n = 7\n    n *= 6\n    print(n, n / 4, n % 4, -n / 4)\n",
             "42 10 2 -10\n"),
            ("fn main():\n    let x = 2.5\n    print(x * 2.0, 1.0 / 3.0, float(3), int(-2.9))\n",
             "5.0 0.3333333333333333 3.0 -2\n"),
            ("fn main():\n    let s = \"a\" + str(1) + str(true) + str(0.5)\n"
             "    print(s, s == \"a1true0.5\")\n", "a1true0.5 true\n"),
            ("fn main():\n    var i = 0\n    while true:\n        i += 1\n        if i == 2:\n"
             "            continue\n        elif i > 4:\n            break\n        else:\n"
             "            print(i)\n    print(\"done\", i, not (i < 3 or i > 9))\n",
             "1\n3\n4\ndone 5 true\n"),
            ("fn main():\n    for i in 0..3:\n        print(\n            i,\n            i * i)\n",
             "0 0\n1 1\n2 4\n"),
            ("fn main():\n    print(rand(7) >= 0.0 and rand(7) < 1.0, rand(7) == rand(7))\n",
             "true true\n"),
        ]
        for text, wanted in cases:
            with self.subTest(text=text):
                reply = self.compile(text)
                self.assertTrue(reply["ok"], reply)
                run = run_program(reply["program"], self.folder.name)
                self.assertEqual((run.returncode, run.stdout, run.stderr), (0, wanted, ""))
        self.assertEqual(sorted(os.listdir(self.folder.name)), ["zovr-run-test"])

    def test_runtime_errors_stop_the_program(self):
        cases = [
            ("fn main():\n    let z = 0\n    print(1 / z)\n", 3, "division by zero"),
            ("fn main():\n    var n = 4611686018427387904\n    n *= 4\n", 3,
             "whole number out of range"),
        ]
        for text, line, message in cases:
            with self.subTest(text=text):
                reply = self.compile(text)
                run = run_program(reply["program"], self.folder.name)
                self.assertEqual(run.returncode, 101)
                self.assertEqual(run.stderr,
                                 f"Zovra runtime error at main.zv:{line}: {message}\n")

    def test_what_it_cannot_translate_is_a_problem_not_a_program(self):
        cases = [
            ('fn main():\n    print("never ends)\n', "main.zv:2: "),
            ("print(\"top level\")\n", "main.zv:1: "),
            ("fn helper():\n    print(1)\n", "main.zv:1: "),
            ("# nothing\n", "main.zv:1: "),
            ("fn main():\n    let xs = [1, 2]\n", "main.zv:2: "),
            ("fn main():\n    print(cbrt(2.0))\n", "main.zv:2: "),
            ("fn main():\n    var n = 1\n    print(n + 2.0)\n", "main.zv:3: "),
            ("fn main():\n    let n = 1\n    n = 2\n", "main.zv:3: "),
            ("fn main():\n    print(y)\n", "main.zv:2: "),
            ("fn main():\n    for i in 0..10 step 2.0:\n        print(i)\n", "main.zv:2: "),
            ("fn main():\n    if 1:\n        print(1)\n", "main.zv:2: "),
            ("fn main():\n\tprint(1)\n", "main.zv:2: "),
            ("fn main():\n    print(1)\n      print(2)\n", "main.zv:3: "),
            ("fn main():\n    print(\"a\" + \"'\" + 1)\n", "main.zv:2: "),
        ]
        for text, start in cases:
            with self.subTest(text=text):
                reply = self.compile(text)
                self.assertFalse(reply["ok"], reply)
                self.assertNotIn("program", reply)
                self.assertTrue(reply["messages"].startswith(start), reply["messages"])

    def build(self, files, run=True):
        """(compile reply, its run or None), asserting that check and compile agree."""
        compiled = self.device.call("/v1/compile", {"files": files, "main": "main.zv",
                                                    "target": "linux"})[1]
        checked = self.check(files)
        self.assertEqual((checked["ok"], checked.get("messages")),
                         (compiled["ok"], compiled.get("messages")))
        ran = run_program(compiled["program"], self.folder.name) if compiled["ok"] and run else None
        return compiled, ran

    def test_every_example_of_the_guide_prints_what_the_guide_says(self):
        guide = self.device.call("/v1/guide")[1]["guide"]
        examples = re.findall(r"```zv\n(.*?)```\n\nprints:\n\n```\n(.*?)```", guide, re.S)
        self.assertGreaterEqual(len(examples), 4, guide)
        for source, output in examples:
            with self.subTest(source=source):
                compiled, run = self.build({"main.zv": source})
                self.assertTrue(compiled["ok"], compiled)
                self.assertEqual((run.returncode, run.stdout, run.stderr), (0, output, ""))
        for name in ("print", "str", "int", "float", "rand", "clock", "sqrt", "abs", "min",
                     "max", "len"):
            self.assertIn(f"- `{name}(", guide)

    def test_programs_of_the_language_run_as_written(self):
        cases = [
            ("several functions, called before they are defined",
             "fn main():\n    print(area(3, 4), half(5.0))\n"
             "fn area(w: int, h: int) -> int:\n    return w * h\n"
             "fn half(x: float) -> float:\n    return x / 2.0\n", "12 2.5\n"),
            ("recursion, deep and branching",
             "fn depth(n: int) -> int:\n    if n == 0:\n        return 0\n"
             "    return depth(n - 1) + 1\n"
             "fn fact(n: int) -> int:\n    if n <= 1:\n        return 1\n"
             "    return n * fact(n - 1)\n"
             "fn main():\n    print(depth(20000), fact(20))\n", "20000 2432902008176640000\n"),
            ("a function that gives nothing, left early",
             "fn shout(s: str, times: int):\n    for i in 0..times:\n        if i == 2:\n"
             "            return\n        print(s + \"!\")\nfn main():\n    shout(\"hey\", 5)\n",
             "hey!\nhey!\n"),
            ("loops with steps, nested break and continue",
             "fn main():\n    var out = \"\"\n    for i in 10..0 step -4:\n"
             "        out += str(i) + \" \"\n    for i in 0..3:\n        for j in 0..3:\n"
             "            if j == i:\n                continue\n            if j > 1:\n"
             "                break\n            out += str(i * 10 + j) + \" \"\n"
             "    print(out)\n", "10 6 2 1 10 20 21 \n"),
            ("constants, shadowing and whole numbers to 2^63",
             "const BIG = 9223372036854775807\nconst HALF = BIG / 2\n"
             "fn main():\n    let x = 1\n    if true:\n        let x = 2.5\n        print(x)\n"
             "    print(x, HALF, -7 / 2, -7 % 2, BIG)\n",
             "2.5\n1 4611686018427387903 -3 -1 9223372036854775807\n"),
            ("the built-ins",
             "fn main():\n    print(len(\"héllo\"), abs(-2.5), min(3, -3), max(0.5, 1.5), sqrt(9.0),"
             " int(-3.7), float(2), str(1.0) + str(false), rand(3) == rand(3), clock() >= 0.0)\n",
             "5 2.5 -3 1.5 3.0 -3 2.0 1.0false true true\n"),
            ("floats always show a point, in exponent form too",
             "fn main():\n    print(1.0e20, -2.5e-10, 1e16 * 10.0, str(1.0e22), 0.1, 3.0)\n",
             "1.0e+20 -2.5e-10 1.0e+17 1.0e+22 0.1 3.0\n"),
            ("the demo's answer, with fewer rounds",
             DEMO_ANSWER.replace("50000000", "20000"), None),
        ]
        for what, source, output in cases:
            with self.subTest(what):
                compiled, run = self.build({"main.zv": source})
                self.assertTrue(compiled["ok"], compiled)
                self.assertEqual((run.returncode, run.stderr), (0, ""))
                if output is not None:
                    self.assertEqual(run.stdout, output)
        self.assertTrue(self.build({"main.zv": DEMO_ANSWER}, run=False)[0]["ok"])  # 50M rounds
        compiled, run = self.build({"main.zv": DEMO_ANSWER.replace("50000000", "20000")})
        self.assertRegex(run.stdout, r"^pi is about 3\.1\d* in \d+\.\d+(e-\d+)? s\n$")

    def test_refusals_name_the_file_and_line_of_a_real_error(self):
        cases = [
            ("fn twice(n: int) -> int:\n    return n * 2\nfn main():\n    print(twice(1.5))\n",
             "main.zv:4: `twice` takes a int as `n` (value 1), not a float"),
            ("fn f(n: int) -> int:\n    return n\nfn main():\n    print(f(1, 2))\n",
             "main.zv:4: `f(n: int) -> int` takes 1 value, not 2"),
            ("fn f():\n    print(1)\nfn main():\n    let x = f()\n", "main.zv:4: `f` gives no value"),
            ("fn f() -> int:\n    return \"x\"\nfn main():\n    print(f())\n",
             "main.zv:2: `f` gives a int, not a str"),
            ("fn main():\n    print(1)\nfn main():\n    print(2)\n",
             "main.zv:3: `main` is already defined (main.zv:1)"),
            ("fn main():\n    let t = clock(1)\n", "main.zv:2: `clock` takes 0 values, not 1"),
            ("fn main():\n    print(clocks())\n", "main.zv:2: unknown function `clocks`"),
            ("fn main():\n    return 1\n", "main.zv:2: `main` gives no value"),
            ("fn main(n: int):\n    print(n)\n", "main.zv:1: `main` takes no values"),
            ("fn main():\n    struct P\n", "main.zv:2: `struct` is reserved"),
            # A file's top level takes no `var`: the way out is one inside the function.
            ("const N = 3\nfn main():\n    N = 4\n",
             "main.zv:3: `N` can't change — it is a constant of the file; keep the value that changes in a "
             "`var` inside the function (`var n = N`)"),
            ("fn main():\n    let n = 3\n    n = 4\n", "main.zv:3: `n` can't change — declare it with `var`"),
            ("fn main():\n    print(1)\nprint(2)\n", "main.zv:3: only `fn` and `const`"),
            ("fn main():\n" + "".join("    " * (n + 1) + "while true:\n" for n in range(21))
             + "    " * 22 + "break\n", "main.zv:22: loops nest more than 20 deep"),
        ]
        for source, start in cases:
            with self.subTest(source=source):
                compiled, _ = self.build({"main.zv": source})
                self.assertFalse(compiled["ok"])
                self.assertTrue(compiled["messages"].startswith(start), compiled["messages"])

    def test_every_zv_file_goes_through_the_same_front_end(self):
        uses_lib = "fn main():\n    print(twice(21), K)\n"
        lib = "const K = 2\nfn twice(n: int) -> int:\n    return n * K\n"
        compiled, run = self.build({"main.zv": uses_lib, "lib/util.zv": lib})
        self.assertEqual(run.stdout, "42 2\n")
        cases = [
            ({"main.zv": FIRST_PROGRAM, "lib/util.zv": "this is = = not zovra\n"},
             ["lib/util.zv:1: "]),
            ({"main.zv": FIRST_PROGRAM, "lib/util.zv": "fn f() -> int:\n    return 1.0\n"},
             ["lib/util.zv:2: "]),
            ({"main.zv": uses_lib, "lib/util.zv": lib, "lib/more.zv": lib},
             ["lib/util.zv:2: `twice` is already defined (lib/more.zv:2)"]),
            ({"main.zv": "fn main():\n    print(x)\n", "a.zv": "fn main():\n    print(1)\n"},
             ["main.zv:2: ", "a.zv:1: `fn main():` belongs in main.zv"]),
            ({"main.zv": uses_lib}, ["main.zv:2: unknown function `twice`"]),
        ]
        for files, starts in cases:
            with self.subTest(files=files):
                compiled, _ = self.build(files)
                self.assertFalse(compiled["ok"])
                messages = compiled["messages"].split("\n")
                self.assertEqual(len(messages), len(starts), messages)
                for message, start in zip(messages, starts):
                    self.assertTrue(message.startswith(start), messages)

    def test_only_linux_is_a_target(self):
        status, reply = self.device.call("/v1/compile", {"files": {"main.zv": FIRST_PROGRAM},
                                                         "main": "main.zv", "target": "mac"})
        self.assertRefused(status, reply, 400)


# [SECTION] Spaces

class SpaceTest(ServerTestCase):
    def setUp(self):
        super().setUp()
        self.ana = Device(self.core, "ana@example.com")
        self.ben = Device(self.core, "ben@example.com")
        status, reply = self.ana.call("/v1/space/create", {"name": "Team",
                                                           "members": ["Ben@Example.com "]})
        self.assertEqual(status, 200, reply)
        self.assertEqual(reply["members"], ["ana@example.com", "ben@example.com"])
        self.space = reply["space"]

    def push(self, device, path, base, content=None):
        body = {"space": self.space, "path": path}
        body.update({"deleted": True} if content is None else {"content": content})
        body["base_rev"] = base
        return device.call("/v1/space/push", body)

    def pull(self, device, since, file=""):
        status, reply = device.call("/v1/space/pull", {"space": self.space, "since": since,
                                                       "file": file})
        self.assertEqual(status, 200, reply)
        return reply

    def test_list_and_invite(self):
        self.assertEqual(self.ben.call("/v1/space/list")[1],
                         {"spaces": [{"space": self.space, "name": "Team"}]})
        carl = Device(self.core, "carl@example.com")
        self.assertEqual(carl.call("/v1/space/list")[1], {"spaces": []})
        self.assertRefused(*carl.call("/v1/space/pull", {"space": self.space, "since": 0,
                                                         "file": ""}), 404)
        self.assertRefused(*carl.call("/v1/space/invite", {"space": self.space,
                                                           "email": "carl@example.com"}), 404)
        self.assertRefused(*self.ana.call("/v1/space/invite", {"space": self.space,
                                                               "email": ""}), 400)
        status, _ = self.ana.call("/v1/space/invite", {"space": self.space,
                                                       "email": "carl@example.com"})
        self.assertEqual(status, 200)
        self.assertEqual(carl.call("/v1/space/list")[1]["spaces"][0]["space"], self.space)
        self.assertEqual(self.pull(carl, 0)["members"],
                         ["ana@example.com", "ben@example.com", "carl@example.com"])

    def test_push_then_pull_between_two_devices_with_a_conflict(self):
        self.assertEqual(self.push(self.ana, "main.zv", 0, "v1")[1], {"ok": True, "rev": 1})
        reply = self.pull(self.ben, 0, "main.zv")
        self.assertEqual(reply["changed"], [{"path": "main.zv", "rev": 1, "by": "ana@example.com",
                                             "deleted": False, "content": "v1"}])
        self.assertEqual(reply["seq"], 1)
        self.assertEqual(reply["members"], ["ana@example.com", "ben@example.com"])
        self.assertEqual(reply["here"], [
            {"email": "ana@example.com", "online": True, "file": ""},
            {"email": "ben@example.com", "online": True, "file": "main.zv"}])

        self.assertEqual(self.push(self.ben, "main.zv", 1, "v2 by ben")[1], {"ok": True, "rev": 2})
        status, conflict = self.push(self.ana, "main.zv", 1, "v2 by ana")
        self.assertEqual(status, 200)
        self.assertTrue(conflict["conflict"])
        self.assertNotEqual(conflict["ok"], True)
        self.assertEqual((conflict["rev"], conflict["by"], conflict["content"]),
                         (2, "ben@example.com", "v2 by ben"))
        self.assertEqual(self.push(self.ana, "main.zv", 2, "v3 by ana")[1], {"ok": True, "rev": 3})
        self.assertEqual(self.push(self.ana, "notes.md", 0, "n")[1], {"ok": True, "rev": 1})

        reply = self.pull(self.ben, 1)
        self.assertEqual([(c["path"], c["rev"], c["content"]) for c in reply["changed"]],
                         [("main.zv", 3, "v3 by ana"), ("notes.md", 1, "n")])
        self.assertEqual(self.pull(self.ben, reply["seq"])["changed"], [])

        self.assertEqual(self.push(self.ben, "notes.md", 1)[1], {"ok": True, "rev": 2})
        changed = self.pull(self.ana, reply["seq"])["changed"]
        self.assertEqual(changed, [{"path": "notes.md", "rev": 2, "by": "ben@example.com",
                                    "deleted": True}])
        status, conflict = self.push(self.ana, "notes.md", 1, "edited")
        self.assertEqual((conflict["rev"], conflict["content"]), (2, None))

    def test_pushes_that_change_nothing_make_no_revision(self):
        self.push(self.ana, "main.zv", 0, "same")
        self.assertEqual(self.push(self.ben, "main.zv", 0, "same")[1], {"ok": True, "rev": 1})
        self.assertEqual(self.push(self.ben, "gone.md", 0)[1], {"ok": True, "rev": 0})
        self.assertEqual(self.pull(self.ben, 0)["seq"], 1)

    def test_refused_pushes(self):
        for path in ("", "/etc/passwd", "../x.zv", "a/../b.zv", ".zovr/sync.txt", "a//b.zv",
                     "tab\there.zv", "line\nbreak.zv", "back\\slash.zv"):
            with self.subTest(path=path):
                self.assertRefused(*self.push(self.ana, path, 0, "x"), 400)
        bad_bodies = [
            {"space": self.space, "path": "a.zv", "base_rev": 0},
            {"space": self.space, "path": "a.zv", "content": "x", "deleted": True, "base_rev": 0},
            {"space": self.space, "path": "a.zv", "content": "x", "base_rev": -1},
            {"space": self.space, "path": "a.zv", "content": "x", "base_rev": "0"},
        ]
        for body in bad_bodies:
            with self.subTest(body=body):
                self.assertRefused(*self.ana.call("/v1/space/push", body), 400)
        self.assertRefused(*self.ana.call("/v1/space/push", {
            "space": "", "path": "a.zv", "content": "x", "base_rev": 0}), 404)
        self.assertEqual(self.pull(self.ana, 0)["changed"], [])

    def test_simultaneous_pushes_of_one_base_accept_exactly_one(self):
        replies = []

        def push(i):
            replies.append(self.push(self.ana if i % 2 else self.ben, "race.zv", 0, f"text {i}"))

        threads = [threading.Thread(target=push, args=(i,)) for i in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=60)
        self.assertEqual(len(replies), 8)
        self.assertTrue(all(status == 200 for status, _ in replies))
        self.assertEqual(sum(1 for _, r in replies if r.get("ok") is True), 1)
        self.assertEqual(sum(1 for _, r in replies if r.get("conflict")), 7)


# [SECTION] Shell calls, advances and guide

class ShellCallTest(ServerTestCase):
    def test_version_advances_and_guide(self):
        device = Device(self.core)
        self.assertEqual(device.call("/v1/version")[1], {"zovr": "0.1.0-local", "studio": "0.4.10"})
        digest = hashlib.sha256(b"installer").hexdigest()
        self.core.control("settings", {"studio_version": "0.5.0", "studio_sha256": digest})
        self.assertEqual(device.call("/v1/version")[1],
                         {"zovr": "0.1.0-local", "studio": "0.5.0", "studio_sha256": digest})
        self.core.control("settings", {"studio_sha256": ""})
        self.assertNotIn("studio_sha256", device.call("/v1/version")[1])
        self.assertEqual(device.call("/v1/advances")[1], {"total": 0, "new": []})
        record = {"kind": "lesson", "title": 't "q" \\ \n', "text": "x", "code": "", "errors": ""}
        self.assertEqual(device.call("/v1/advance", record)[0], 200)
        self.assertRefused(*device.call("/v1/advance", {**record, "kind": "wish"}), 400)
        self.assertRefused(*device.call("/v1/advance", {"kind": "bug"}), 400)
        self.core.control("adopt", {"email": device.email, "title": "sqrt", "version": "0.2"})
        self.assertEqual(device.call("/v1/advances")[1],
                         {"total": 1, "new": [{"title": "sqrt", "version": "0.2"}]})
        self.assertEqual(device.call("/v1/advances")[1]["new"], [])
        guide = device.call("/v1/guide")[1]["guide"]
        self.assertIn("fn main():", guide)

    def test_bodies_that_are_not_json_objects(self):
        device = Device(self.core)
        device.session()
        for raw in (b"", b"[]", b"{", b'{"a": NaN}', b'"\\ud800"', b"\xff",
                    b'{"a":' * 100000 + b"1" + b"}" * 100000):
            with self.subTest(raw=raw):
                self.assertRefused(*self.core.post("/v1/version", raw,
                                                   device.headers("/v1/version", raw)), 400)


# [SECTION] Restart

class RestartTest(unittest.TestCase):
    def test_restart_keeps_devices_sessions_nonces_and_spaces(self):
        with tempfile.TemporaryDirectory() as folder:
            core = LocalZovraCore(folder)
            try:
                ana = Device(core)
                status, reply = ana.call("/v1/space/create", {"name": "Kept", "members": []})
                space = reply["space"]
                ana.call("/v1/space/push", {"space": space, "path": "main.zv", "content": "kept",
                                            "base_rev": 0})
                raw = b"{}"
                used = ana.headers("/v1/version", raw)
                self.assertEqual(core.post("/v1/version", raw, used)[0], 200)
                core.control("settings", {"zovr_version": "9.9"})
                old_token = core.token
            finally:
                core.close()
            core = LocalZovraCore(folder)
            try:
                self.assertNotEqual(core.token, old_token)
                status, _ = core.post("/_control/log", {}, {TOKEN_HEADER: old_token})
                self.assertEqual(status, 403)
                ana.core = core
                self.assertEqual(ana.call("/v1/version")[1]["zovr"], "9.9")
                self.assertEqual(core.post("/v1/version", raw, used)[0], 403)
                status, reply = ana.call("/v1/space/pull", {"space": space, "since": 0,
                                                            "file": ""})
                self.assertEqual([c["content"] for c in reply["changed"]], ["kept"])
                self.assertEqual(ana.session()[0], 200)
            finally:
                core.close()

    def test_a_space_saved_in_pieces_is_the_space_encoded_whole(self):
        # Each file's entry is encoded once and kept while it stays the same; every way an entry
        # changes must still reach the disk.
        sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tools"))
        from core_local.common import json_bytes
        from core_local.state import StateFolder
        space = {"name": "Kept \u00e9\u2028", "members": ["b@x"], "seq": 1,
                 "files": {"a.md": {"rev": 1, "content": "one", "deleted": False}}}
        steps = [
            ("unchanged", lambda: None),
            ("an entry replaced", lambda: space["files"].__setitem__("a.md", {"rev": 2, "content": "two"})),
            ("an entry changed in place", lambda: space["files"]["a.md"].__setitem__("content", "three")),
            ("a file added", lambda: space["files"].__setitem__("b/c.zv", {"rev": 1, "content": "\u00fc"})),
            ("a file removed", lambda: space["files"].pop("a.md")),
            ("no files left", lambda: space["files"].clear()),
            ("a top-level field changed", lambda: space.__setitem__("seq", 9)),
        ]
        with tempfile.TemporaryDirectory() as folder:
            store = StateFolder(folder)
            for what, change in steps:
                change()
                store.save_space("s1", space)
                with self.subTest(what):
                    self.assertEqual(Path(folder, "spaces", "s1.json").read_bytes(), json_bytes(space))
                    self.assertEqual(store.load_space("s1"), space)


# [SECTION] Control interface and request log

class ControlInterfaceTest(ServerTestCase):
    def test_token_file_is_the_users_alone(self):
        path = os.path.join(self.state_dir.name, TOKEN_FILE)
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
        self.assertRegex(self.core.token, r"^[0-9a-f]{64}$")

    def test_refused_control_calls_change_and_reveal_nothing(self):
        device = Device(self.core)
        self.core.post("/v1/auth/email/start", {"email": "eve@example.com", "device_name": "x"})
        code = self.core.next_line().rsplit(" ", 1)[1]
        token = self.core.token
        other = ("0" if token[0] != "0" else "1") + token[1:]
        cases = {
            "GET with the token": ("GET", {TOKEN_HEADER: token}, 405),
            "POST without a token": ("POST", {}, 403),
            "POST with an empty token": ("POST", {TOKEN_HEADER: ""}, 403),
            "POST with one digit changed": ("POST", {TOKEN_HEADER: other}, 403),
            "POST with the token cut short": ("POST", {TOKEN_HEADER: token[:32]}, 403),
            "POST with a longer token": ("POST", {TOKEN_HEADER: token + "0"}, 403),
            "POST with the token as a bearer": ("POST", {"Authorization": "Bearer " + token},
                                                403),
        }
        for name, (method, headers, want) in cases.items():
            for call, body in (("reset", b"{}"),
                               ("email_code", b'{"email":"eve@example.com"}')):
                with self.subTest(name, call=call):
                    status, raw, _ = self.core.request(method, "/_control/" + call, body,
                                                       headers)
                    self.assertEqual(status, want, raw)
                    self.assertNotIn(code.encode(), raw)
        # Nothing was reset: the device still signs calls and the code still signs in.
        self.assertEqual(device.call("/v1/version")[0], 200)
        self.assertEqual(self.core.control("email_code", {"email": "eve@example.com"}),
                         {"code": code})

    def test_the_log_keeps_no_codes_verifiers_secrets_or_tokens(self):
        self.core.post("/v1/auth/email/start", {"email": "eve@example.com", "device_name": "x"})
        code = self.core.next_line().rsplit(" ", 1)[1]
        status, record = self.core.post("/v1/auth/email/verify", {
            "email": "eve@example.com", "code": code, "device_name": "x"})
        self.assertEqual(status, 200, record)
        verifier = "v" * 64
        google_code = self.core.control("google_code", {
            "email": "eve@example.com", "code_challenge": challenge_of(verifier),
            "redirect_uri": "http://127.0.0.1:45678"})["code"]
        status, _ = self.core.post("/v1/auth/google", {
            "code": google_code, "code_verifier": verifier,
            "redirect_uri": "http://127.0.0.1:45678", "device_name": "x"})
        self.assertEqual(status, 200)
        # Bodies the service refuses may still carry a code that works.
        for raw in ('{"email":"eve@example.com","code":"' + code,
                    '{"code": "' + code + '\\"", "email": ',
                    '{"a":' * 5000 + '{"code":"' + code + '"}' + '}' * 5000):
            self.core.post("/v1/auth/email/verify", raw.encode())
        device = Device(self.core, record=record)
        self.assertEqual(device.call("/v1/space/create", {"name": "Team", "members": [],
                                                          "token": "t0ken-in-a-body"})[0], 200)
        logged = json.dumps(self.core.control("log")["entries"])
        for secret in (code, google_code, verifier, record["device_secret"], device.token,
                       "t0ken-in-a-body"):
            with self.subTest(secret=secret):
                self.assertNotIn(secret, logged)
        self.assertIn("eve@example.com", logged)
        self.assertIn('\\"code\\":\\"[redacted]\\"', logged)


# [SECTION] Faults

class FaultTest(ServerTestCase):
    def test_queued_faults(self):
        device = Device(self.core)
        device.session()
        self.core.control("fault", {"path": "/v1/version", "status": 503,
                                    "body": {"error": "busy"}})
        self.core.control("fault", {"path": "/v1/version", "not_json": True})
        self.core.control("fault", {"path": "/v1/version", "status": 500, "body": "plain"})
        self.assertEqual(device.call("/v1/version"), (503, {"error": "busy"}))
        self.assertEqual(device.call("/v1/version"), (200, None))
        self.assertEqual(device.call("/v1/version"), (500, None))
        self.assertEqual(device.call("/v1/version")[0], 200)
        log = [e for e in self.core.control("log")["entries"] if e["path"] == "/v1/version"]
        self.assertEqual([(e["status"], e["fault"]) for e in log],
                         [(503, "status"), (200, "status"), (500, "status"), (200, "")])

    def test_a_rate_limit_answers_429_past_its_calls_per_window(self):
        device = Device(self.core)
        device.session()
        self.core.control("rate_limit", {"path": "/v1/version", "limit": 2, "window": 0.6})
        self.assertEqual([device.call("/v1/version")[0] for _ in range(2)], [200, 200])
        raw = b"{}"
        status, body, reply = self.core.request("POST", "/v1/version", raw,
                                                device.headers("/v1/version", raw))
        self.assertEqual(status, 429)
        self.assertIsInstance(json.loads(body)["error"], str)
        self.assertEqual(reply.getheader("Retry-After"), "1")
        self.assertEqual(device.call("/v1/guide")[0], 200)  # other paths go on
        time.sleep(0.7)
        self.assertEqual(device.call("/v1/version")[0], 200)  # the window moved on
        log = [e for e in self.core.control("log")["entries"] if e["path"] == "/v1/version"]
        self.assertEqual([(e["status"], e["fault"]) for e in log],
                         [(200, ""), (200, ""), (429, "rate_limit"), (200, "")])
        self.core.control("rate_limit", {"path": "/v1/check", "limit": 0})
        self.assertEqual(device.call("/v1/check", {"files": {}, "main": "main.zv"})[0], 429)
        self.core.control("rate_limit", {"path": "/v1/check"})
        self.assertEqual(device.call("/v1/check", {"files": {}, "main": "main.zv"})[0], 200)
        self.core.control("rate_limit", {"path": "/v1/version", "limit": 0})
        self.core.control("reset")
        self.assertEqual(Device(self.core).call("/v1/version")[0], 200)
        for bad in ({"limit": 1}, {"path": "/v1/x", "limit": -1}, {"path": "/v1/x", "limit": 1.5},
                    {"path": "/v1/x", "limit": 1, "window": 0}):
            with self.subTest(bad=bad):
                self.assertEqual(self.core.try_control("rate_limit", bad)[0], 400)

    def test_delay_then_normal_reply_and_times(self):
        device = Device(self.core)
        device.session()
        self.core.control("fault", {"path": "/v1/guide", "delay": 0.5})
        started = time.monotonic()
        status, reply = device.call("/v1/guide")
        self.assertGreaterEqual(time.monotonic() - started, 0.5)
        self.assertEqual(status, 200)
        self.assertIn("guide", reply)
        self.core.control("fault", {"path": "/v1/space/list", "status": 429, "times": 2})
        self.assertEqual([device.call("/v1/space/list")[0] for _ in range(3)], [429, 429, 200])

    def test_dropped_connection_and_session_faults(self):
        device = Device(self.core)
        device.session()
        self.core.control("fault", {"path": "/v1/check", "drop": True})
        with self.assertRaises((http.client.RemoteDisconnected, ConnectionError)):
            device.call("/v1/check", {"files": {}, "main": "main.zv"})
        self.assertEqual(device.call("/v1/check", {"files": {"main.zv": FIRST_PROGRAM},
                                                   "main": "main.zv"})[1], {"ok": True})
        self.core.control("fault", {"path": "/v1/session", "status": 500})
        self.assertEqual(device.session()[0], 500)
        self.assertEqual(device.session()[0], 200)
        self.core.control("fault", {"path": "/v1/space/list", "status": 418})
        self.core.control("clear_faults")
        self.assertEqual(device.call("/v1/space/list")[0], 200)

    def test_refused_fault_requests(self):
        for body in ({"status": 500}, {"path": "/v1/x", "delay": 600},
                     {"path": "/v1/x", "status": 99}, {"path": "/v1/x", "times": 0}):
            with self.subTest(body=body):
                self.assertRefused(*self.core.try_control("fault", body), 400)


if __name__ == "__main__":
    unittest.main()
