"""tests/coop/coop_e2e.py — two Studios (zovra-studio-headless, each with its own HOME) sharing a
project through one local Zovra Core. Every scenario ends with both trees equal after a quiet
period and every text written on either side present on both sides, in the file or in a
conflict copy.

    coop_e2e.py --headless PATH CASE     runs one scenario; --list prints their names
"""

import hashlib
import json
import os
import queue
import signal
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "support"))

from local_core import LocalZovraCore  # noqa: E402
from signed_in import device_record, sign_in, signed_post  # noqa: E402
from ui_harness import Failure, check, program_env, run_case_from_args  # noqa: E402

ADA, BOB = "ada@example.com", "bob@example.com"
STUDIO_FOLDER = ("Desktop", "Zovra Studio")
SETTLE_LIMIT = 30.0   # seconds for both sides to agree
QUIET = 3.0           # seconds the trees must stay equal (a round every 2 s)
REPLY_LIMIT = 10.0    # seconds for a command's answer


# [SECTION] The link between one Studio and the core

class Link:
    """A loopback TCP proxy in front of the core for one Studio. Modes: "pass" forwards,
    "refuse" closes its port (connections are refused), "stall" accepts and never answers.
    fail_pushes_of names a path whose pushes it answers with 503 itself."""

    def __init__(self, core_port):
        self.core_port, self.mode, self.fail_pushes_of = core_port, "pass", None
        self.lock = threading.Lock()
        self.held = []
        self.listener, self.port = None, 0
        self._listen()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def _listen(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", self.port))
        listener.listen(64)
        self.listener, self.port = listener, listener.getsockname()[1]
        threading.Thread(target=self._accept, args=(listener,), daemon=True).start()

    def set(self, mode):
        with self.lock:
            was, self.mode = self.mode, mode
        if mode == "refuse" and was != "refuse":
            self.listener.close()
        elif mode != "refuse" and was == "refuse":
            self._listen()

    def close(self):
        self.set("refuse")
        with self.lock:
            held, self.held = self.held, []
        for conn in held:
            conn.close()

    def _accept(self, listener):
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with self.lock:
            mode, failing = self.mode, self.fail_pushes_of
            if mode == "stall":
                self.held.append(conn)
                return  # the request is read by nobody and never answered
        head, body = self._read_request(conn)
        if head is None:
            conn.close()
            return
        if failing and head.startswith(b"POST /v1/space/push ") and json.dumps(failing).encode() in body:
            conn.sendall(b"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            conn.close()
            return
        try:
            upstream = socket.create_connection(("127.0.0.1", self.core_port))
        except OSError:
            conn.close()
            return
        upstream.sendall(head + body)
        threading.Thread(target=self._pump, args=(conn, upstream), daemon=True).start()
        self._pump(upstream, conn)

    @staticmethod
    def _read_request(conn):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(65536)
            if not chunk:
                return None, None
            data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        head += b"\r\n\r\n"
        length = 0
        for line in head.split(b"\r\n"):
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":", 1)[1])
        while len(body) < length:
            chunk = conn.recv(1 << 20)
            if not chunk:
                return None, None
            body += chunk
        return head, body

    @staticmethod
    def _pump(source, target):
        try:
            while True:
                chunk = source.recv(1 << 20)
                if not chunk:
                    break
                target.sendall(chunk)
        except OSError:
            pass
        for sock in (source, target):
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


# [SECTION] One Studio

class Studio:
    """zovra-studio-headless with its own HOME, signed in as `email` at the core."""

    def __init__(self, program, core, home, email):
        self.program, self.home, self.email = program, str(home), email
        Path(self.home).mkdir(parents=True, exist_ok=True)
        self.variables = sign_in(core, self.home, email)
        self.link = Link(core.port)
        self.variables["ZOVR_CORE_URL"] = self.link.url
        self.device = device_record(self.home)
        self.proc = None
        self.start()

    def start(self):
        env = program_env(self.home, None, self.variables)
        self.proc = subprocess.Popen([self.program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, text=True)
        self.replies = queue.Queue()
        self.errors = []
        threading.Thread(target=self._read, args=(self.proc.stdout, self.replies), daemon=True).start()
        threading.Thread(target=self._collect, args=(self.proc.stderr, self.errors), daemon=True).start()

    @staticmethod
    def _read(stream, replies):
        for line in stream:
            replies.put(line)

    @staticmethod
    def _collect(stream, errors):
        for line in stream:
            errors.append(line)

    def send(self, command):
        check(self.proc.poll() is None, f"{self.email}'s Studio ended: {''.join(self.errors)[-2000:]}")
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        try:
            answer = json.loads(self.replies.get(timeout=REPLY_LIMIT))
        except queue.Empty:
            raise Failure(f"{self.email}'s Studio didn't answer {command[:80]!r}") from None
        check("error" not in answer, f"{command[:80]!r}: {answer}")
        return answer

    def get(self, key):
        return self.send("get " + key)["value"]

    def open(self, path):
        self.send("open " + path)

    def type(self, path, text):
        self.send(f"type {path} {json.dumps(text)}")

    @property
    def root(self):
        return Path(self.home, *STUDIO_FOLDER)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                code = self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
                raise Failure(f"{self.email}'s Studio didn't end on SIGTERM") from None
            check(code == 0, f"{self.email}'s Studio ended with {code}: {''.join(self.errors)[-2000:]}")

    def kill(self):
        self.proc.kill()
        self.proc.wait()


# [SECTION] Trees and texts

def tree(folder):
    """Every file under the project folder but its ".zovr", with its text."""
    files = {}
    folder = Path(folder)
    for path in sorted(folder.rglob("*")):
        rel = path.relative_to(folder)
        if rel.parts[0] == ".zovr" or not path.is_file():
            continue
        files[str(rel)] = path.read_bytes().decode("utf-8", "replace")
    return files


def write(path, text):
    path = Path(path)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")


def wait_for(condition, what, limit=SETTLE_LIMIT):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.1)
    raise Failure(f"waited {limit:.0f} s: {what}")


def settle(a, b, proj_a, proj_b, texts, limit=SETTLE_LIMIT):
    """Waits for both trees to be equal for a quiet period; then every text must be in a file of
    both trees."""
    deadline = time.monotonic() + limit
    equal_since = None
    while True:
        ta, tb = tree(a.root / proj_a), tree(b.root / proj_b)
        now = time.monotonic()
        if ta == tb:
            equal_since = equal_since or now
            if now - equal_since >= QUIET:
                break
        else:
            equal_since = None
        if now > deadline:
            raise Failure(f"the trees never agreed:\n{a.email}: {summary(ta)}\n{b.email}: {summary(tb)}")
        time.sleep(0.2)
    for text in texts:
        for who, files in ((a.email, ta), (b.email, tb)):
            check(any(text in content for content in files.values()),
                  f"{text!r} was lost on {who}'s side: {summary(files)}")
    return ta


def summary(files):
    return {path: (text if len(text) < 80 else f"{len(text)} characters") for path, text in files.items()}


def checksum_outside(home, projects):
    """A digest of every name and file under home except the studio folder's projects."""
    digest = hashlib.sha256()
    home = Path(home)
    skip = {home.joinpath(*STUDIO_FOLDER, p) for p in projects}
    for path in sorted(home.rglob("*")):
        if any(path == s or s in path.parents for s in skip):
            continue
        digest.update(str(path.relative_to(home)).encode() + b"\0")
        if path.is_symlink():
            digest.update(b"link " + os.readlink(path).encode())
        elif path.is_file():
            digest.update(path.read_bytes())
    return digest.hexdigest()


# [SECTION] The two Studios and their shared project

class Pair:
    """A core, Ada's Studio with project "team" shared with Bob, and Bob's Studio with the same
    space in a folder of the same name. Unshared, "team" is Ada's plain project and Bob's Studio
    waits for start_bob()."""

    def __init__(self, headless, tmp, files, bob_has_folder=True, shared=True, bob_now=True, token_lifetime=None):
        self.tmp = Path(tmp)
        self.core = LocalZovraCore(state_dir=self.tmp / "core")
        if token_lifetime is not None:  # before any session is made
            self.core.control("settings", {"token_lifetime": token_lifetime})
        self.headless = headless
        self.studios = []
        ada_home, self.bob_home = self.tmp / "ada", self.tmp / "bob"
        ada_root = Path(ada_home, *STUDIO_FOLDER)
        for path, text in files.items():
            write(ada_root / "team" / path, text)
        self.space, self.bob = None, None
        if shared:
            # Ada's first device makes the space; her Studio signs in anew, as a second device would.
            sign_in(self.core, str(ada_home), ADA)
            status, created = signed_post(self.core, str(ada_home), "/v1/space/create", {"name": "team", "members": [BOB]})
            check(status == 200, f"/v1/space/create: {status} {created}")
            self.space = created["space"]
            write(ada_root / "team" / ".zovr" / "space.txt", self.space)
            if bob_has_folder:
                write(Path(self.bob_home, *STUDIO_FOLDER, "team", ".zovr", "space.txt"), self.space)
        self.ada = self.add(ada_home, ADA)
        if shared and bob_now:
            self.start_bob()

    def start_bob(self):
        self.bob = self.add(self.bob_home, BOB)

    def add(self, home, email):
        studio = Studio(self.headless, self.core, home, email)
        self.studios.append(studio)
        return studio

    def restart_core(self):
        port = self.core.port
        self.core.close()
        self.core = LocalZovraCore(state_dir=self.tmp / "core", port=port)

    def close(self):
        try:
            for studio in self.studios:
                studio.stop()
        finally:
            for studio in self.studios:
                if studio.proc.poll() is None:
                    studio.kill()
                studio.link.close()
            self.core.close()


def with_pair(files=None, bob_has_folder=True, shared=True, bob_now=True, token_lifetime=None):
    def wrap(scenario):
        def run(headless, tmp):
            pair = Pair(headless, tmp, files or {"main.zv": "fn main():\n", "notes/plan.md": "# Plan\n"},
                        bob_has_folder, shared, bob_now, token_lifetime)
            try:
                scenario(pair)
            finally:
                pair.close()
        run.__name__ = scenario.__name__
        return run
    return wrap


# [SECTION] Scenarios

@with_pair(bob_has_folder=False)
def share_and_join(pair):
    # Bob's Studio makes the folder from its space list, then the first pull fills it.
    def joined():
        return (pair.bob.root / "team" / ".zovr" / "space.txt").is_file()
    wait_for(joined, "Bob's Studio made the shared folder")
    check((pair.bob.root / "team" / ".zovr" / "space.txt").read_text() == pair.space, "the space id")
    files = settle(pair.ada, pair.bob, "team", "team", ["fn main():\n", "# Plan\n"])
    check(set(files) == {"main.zv", "notes/plan.md"}, f"the files: {sorted(files)}")


@with_pair(files={"main.zv": "fn main():\n    print(\"Ada's\")\n"}, shared=False)
def share_from_studio(pair):
    # Ada shares her open project from her Studio; Bob's Studio, started then, asks for its space
    # list at once and makes the folder that its first pull fills.
    pair.ada.open("team/main.zv")
    said = pair.ada.send("share team " + BOB)["toast"]
    check(said.endswith("team is shared — bob gets a copy now"), f"Ada's notice: {said!r}")
    space = (pair.ada.root / "team" / ".zovr" / "space.txt").read_text().strip()
    check(space.startswith("sp-"), f"Ada's space file: {space!r}")
    plan = (pair.ada.root / "team" / "plan.zvp").read_text()
    check("metric: Members | 2\n" in plan and "- [x] Started Co-Op\n" in plan, f"Ada's shared page: {plan!r}")
    pair.start_bob()
    space_file = pair.bob.root / "team" / ".zovr" / "space.txt"
    wait_for(space_file.is_file, "Bob's Studio made the shared folder")
    check(space_file.read_text().strip() == space, "Bob's space id is Ada's")
    files = settle(pair.ada, pair.bob, "team", "team", ["fn main():\n    print(\"Ada's\")\n", plan])
    check(set(files) == {"main.zv", "plan.zvp"}, f"the files: {sorted(files)}")


@with_pair()
def edit_reaches_open_tab(pair):
    settle(pair.ada, pair.bob, "team", "team", ["fn main():\n"])
    pair.bob.open("team/main.zv")
    pair.ada.open("team/main.zv")
    text = "fn main():\n    print(\"from Ada\")\n"
    pair.ada.type("team/main.zv", text)
    wait_for(lambda: (pair.bob.root / "team" / "main.zv").read_text() == text, "Ada's edit on Bob's disk")
    wait_for(lambda: pair.bob.get("buf:team/main.zv") == text, "Ada's edit in Bob's open tab")
    check(pair.bob.get("saved:team/main.zv") == text, "Bob's tab is clean")
    settle(pair.ada, pair.bob, "team", "team", [text])


@with_pair()
def both_edit_one_file(pair):
    settle(pair.ada, pair.bob, "team", "team", ["fn main():\n"])
    mine, theirs = "# Ada's plan\n", "# Bob's plan\n"
    write(pair.ada.root / "team" / "notes" / "plan.md", mine)
    write(pair.bob.root / "team" / "notes" / "plan.md", theirs)
    files = settle(pair.ada, pair.bob, "team", "team", [mine, theirs])
    check(any("(from " in path for path in files), f"a conflict copy: {sorted(files)}")


@with_pair(files={"main.zv": "fn main():\n", "a.md": "a\n", "b.md": "b\n"})
def delete_against_edit(pair):
    settle(pair.ada, pair.bob, "team", "team", ["a\n", "b\n"])
    # Ada deletes a.md while Bob edits it; Bob deletes b.md while Ada edits it.
    (pair.ada.root / "team" / "a.md").unlink()
    write(pair.bob.root / "team" / "a.md", "a, edited by Bob\n")
    (pair.bob.root / "team" / "b.md").unlink()
    write(pair.ada.root / "team" / "b.md", "b, edited by Ada\n")
    settle(pair.ada, pair.bob, "team", "team", ["a, edited by Bob\n", "b, edited by Ada\n"])


@with_pair(files={"main.zv": "fn main():\n", "a.md": "a\n", "b.md": "b\n"})
def offline_then_back(pair):
    settle(pair.ada, pair.bob, "team", "team", ["a\n"])
    port = pair.core.port
    pair.core.close()
    write(pair.ada.root / "team" / "a.md", "a, offline at Ada's\n")
    write(pair.ada.root / "team" / "new.md", "new at Ada's\n")
    (pair.bob.root / "team" / "b.md").unlink()
    write(pair.bob.root / "team" / "bob.md", "new at Bob's\n")
    wait_for(lambda: pair.ada.get("sync.state") == "offline" and pair.bob.get("sync.state") == "offline",
             "both sides see the service offline", 15)
    pair.core = LocalZovraCore(state_dir=pair.tmp / "core", port=port)
    files = settle(pair.ada, pair.bob, "team", "team", ["a, offline at Ada's\n", "new at Ada's\n", "new at Bob's\n"])
    check("b.md" not in files, "Bob's deletion reached Ada")
    wait_for(lambda: pair.ada.get("sync.state") == "live", "live again", 10)


@with_pair(files={"main.zv": "fn main():\n", "a.md": "a\n"})
def killed_after_pull(pair):
    settle(pair.ada, pair.bob, "team", "team", ["a\n"])
    bob_device = pair.bob.device["id"]
    # Bob has a change of his own; Ada's edit waits in the space.
    write(pair.ada.root / "team" / "a.md", "a, by Ada\n")
    wait_for(lambda: any(e["path"] == "/v1/space/push" and "a, by Ada" in e["body"]
                         for e in pair.core.control("log")["entries"]), "Ada's push reached the core")
    write(pair.bob.root / "team" / "bob.md", "Bob's own\n")
    last = pair.core.control("log")["last"]
    # Bob's next pull is held, so his Studio is killed after it reached the core and before any push.
    pair.core.control("fault", {"path": "/v1/space/pull", "delay": 1.5, "times": 2})

    def bob_pulled():
        return any(e["path"] == "/v1/space/pull" and e["device"] == bob_device
                   for e in pair.core.control("log", {"since": last})["entries"])
    wait_for(bob_pulled, "Bob's pull reached the core", 15)
    pair.bob.kill()
    pair.core.control("clear_faults")
    pair.bob.start()
    settle(pair.ada, pair.bob, "team", "team", ["a, by Ada\n", "Bob's own\n"])


HOSTILE_PULL = {"here": [{"online": True, "email": "x\n\t", "file": "../../x"}], "members": ["m"],
                "changed": [
                    {"path": "../../escaped.md", "rev": 50, "by": "x", "deleted": False, "content": "evil"},
                    {"path": "/tmp/abs.md", "rev": 51, "by": "x", "deleted": False, "content": "evil"},
                    {"path": ".zovr/space.txt", "rev": 52, "by": "x", "deleted": False, "content": "sp-evil"},
                    {"path": "notes/../../../up.md", "rev": 53, "by": "x", "deleted": False, "content": "evil"},
                    {"path": "main.zv", "rev": 54, "by": "../../x", "deleted": True}],
                "seq": 1}
HOSTILE_SHAPES = [
    {"here": "nope", "members": [], "changed": [], "seq": 1},
    {"here": [], "members": [], "changed": [{"path": 5, "rev": "x", "by": None}], "seq": "9"},
    {"here": [], "members": [], "changed": [{"path": "a.md", "rev": 99, "by": "x", "content": 7}], "seq": 2},
]
HOSTILE_PUSH = [
    {"conflict": True, "rev": 77, "by": "../../x", "content": "their hostile text"},
    {"conflict": True, "rev": "x", "by": ["a"], "content": 5},
    {"ok": True, "rev": "../1"},
    {"ok": True, "rev": 1.5},
]


@with_pair(files={"main.zv": "fn main():\n", "a.md": "a\n"})
def hostile_replies(pair):
    settle(pair.ada, pair.bob, "team", "team", ["a\n"])
    before = {s.email: checksum_outside(s.home, ["team"]) for s in pair.studios}
    for body in [HOSTILE_PULL] + HOSTILE_SHAPES:
        pair.core.control("fault", {"path": "/v1/space/pull", "status": 200, "body": body})
    pair.core.control("fault", {"path": "/v1/space/pull", "status": 200, "body": '{"here":[', "times": 2})
    for body in HOSTILE_PUSH:
        pair.core.control("fault", {"path": "/v1/space/push", "status": 200, "body": body})
    write(pair.ada.root / "team" / "a.md", "a, by Ada\n")
    write(pair.bob.root / "team" / "bob.md", "Bob's own\n")
    wait_for(lambda: fault_queue_empty(pair), "every queued reply was handed out", 40)
    files = settle(pair.ada, pair.bob, "team", "team", ["a, by Ada\n", "Bob's own\n"])
    for s in pair.studios:
        check(checksum_outside(s.home, ["team"]) == before[s.email], f"something outside the project changed at {s.email}")
        check((s.root / "team" / ".zovr" / "space.txt").read_text() == pair.space, "the space file")
    check(not any(".." in path for path in files), f"a copy outside its folder: {sorted(files)}")


def fault_queue_empty(pair):
    """True once no queued fault is left: one more pull or push then goes to the space."""
    entries = pair.core.control("log")["entries"]
    faults = sum(1 for e in entries if e.get("fault") == "status")
    return faults >= 1 + len(HOSTILE_SHAPES) + 2 + len(HOSTILE_PUSH)


@with_pair(files={"main.zv": "fn main():\n", "big.md": "small\n"})
def refused_then_remote_edit(pair):
    settle(pair.ada, pair.bob, "team", "team", ["small\n"])
    big = "x" * (8 * 1024 * 1024 + 10) + "\nAda's big text\n"
    write(pair.ada.root / "team" / "big.md", big)
    wait_for(lambda: any(e["path"] == "/v1/space/push" and e.get("status") == 413
                         for e in pair.core.control("log")["entries"]), "the core refused the big text", 30)
    write(pair.bob.root / "team" / "big.md", "Bob's edit\n")
    copy = pair.ada.root / "team" / "big (from bob).md"
    wait_for(lambda: copy.is_file() and copy.read_text() == "Bob's edit\n", "Bob's edit beside Ada's text")
    check((pair.ada.root / "team" / "big.md").read_text() == big, "Ada's big text survived")
    # Ada makes it small enough to share; then both sides agree.
    write(pair.ada.root / "team" / "big.md", "small again, Ada's big text\n")
    settle(pair.ada, pair.bob, "team", "team", ["Bob's edit\n", "small again, Ada's big text\n"])


BIG_LIMIT = 120.0  # seconds for 4 MB files to travel (each round hashes them, a sanitized build is slow)


def big_text(n):
    """About 4 MB of text, different for each n."""
    line = f"line of big file {n}, long enough to make it count ........................\n"
    return line * (4_000_000 // len(line))


def pushed(pair, path):
    return lambda: any(e["path"] == "/v1/space/push" and e.get("status") == 200 and json.dumps(path) in e["body"]
                       for e in pair.core.control("log")["entries"])


@with_pair()
def twelve_mib_waiting_while_away(pair):
    settle(pair.ada, pair.bob, "team", "team", ["fn main():\n"])
    pair.bob.link.set("refuse")
    bigs = {f"big{n}.md": big_text(n) for n in range(3)}
    for path, text in bigs.items():
        write(pair.ada.root / "team" / path, text)
    for path in bigs:
        wait_for(pushed(pair, path), f"Ada's {path} reached the core", BIG_LIMIT)
    write(pair.ada.root / "team" / "notes" / "plan.md", "# Plan, a small edit later\n")
    wait_for(pushed(pair, "notes/plan.md"), "Ada's small edit reached the core", 20)
    pair.bob.link.set("pass")
    settle(pair.ada, pair.bob, "team", "team", list(bigs.values()) + ["# Plan, a small edit later\n"], BIG_LIMIT)


@with_pair(bob_has_folder=False, bob_now=False)
def twelve_mb_project_joined_late(pair):
    bigs = {f"big{n}.md": big_text(n) for n in range(3)}
    for path, text in bigs.items():
        write(pair.ada.root / "team" / path, text)
    for path in ["main.zv", *bigs]:
        wait_for(pushed(pair, path), f"Ada's {path} reached the core", BIG_LIMIT)
    pair.start_bob()
    files = settle(pair.ada, pair.bob, "team", "team", ["fn main():\n", *bigs.values()], BIG_LIMIT)
    check("main.zv" in files, f"the files: {sorted(files)}")


@with_pair()
def edited_copy_then_second_conflict(pair):
    settle(pair.ada, pair.bob, "team", "team", ["fn main():\n"])
    plan = Path("notes", "plan.md")
    copy = Path("notes", "plan (from bob).md")

    def conflict_at_ada(ada_text, bob_text, meanwhile=lambda: None):
        # Ada changes the plan offline while Bob's change reaches the space: her next pull meets it.
        pair.ada.link.set("refuse")
        wait_for(lambda: pair.ada.get("sync.state") == "offline", "Ada's side is offline", 15)
        write(pair.ada.root / "team" / plan, ada_text)
        meanwhile()
        last = pair.core.control("log")["last"]
        write(pair.bob.root / "team" / plan, bob_text)
        wait_for(lambda: any(e["path"] == "/v1/space/push" and json.dumps(bob_text)[1:-1] in e["body"]
                             for e in pair.core.control("log", {"since": last})["entries"]),
                 "Bob's plan reached the core", 20)
        pair.ada.link.set("pass")

    conflict_at_ada("# Ada's plan\n", "# Bob's plan\n")
    settle(pair.ada, pair.bob, "team", "team", ["# Ada's plan\n", "# Bob's plan\n"])
    check((pair.ada.root / "team" / copy).is_file(), f"Ada has {copy}")
    # Ada edits the copy too, offline; then Bob's plan changes again.
    conflict_at_ada("# Ada's plan, second\n", "# Bob's plan, second\n",
                    lambda: write(pair.ada.root / "team" / copy, "# Bob's plan, with Ada's notes\n"))
    settle(pair.ada, pair.bob, "team", "team",
           ["# Bob's plan, with Ada's notes\n", "# Ada's plan, second\n", "# Bob's plan, second\n"])


@with_pair(files={"main.zv": "fn main():\n", "a.md": "a\n", "b.md": "b\n"})
def stalled_link_for_90_s(pair):
    settle(pair.ada, pair.bob, "team", "team", ["a\n"])
    pair.bob.link.set("stall")
    write(pair.ada.root / "team" / "a.md", "a, by Ada while Bob's link stalls\n")
    write(pair.bob.root / "team" / "b.md", "b, by Bob while his link stalls\n")
    time.sleep(90)
    pair.bob.link.set("pass")
    settle(pair.ada, pair.bob, "team", "team",
           ["a, by Ada while Bob's link stalls\n", "b, by Bob while his link stalls\n"], limit=30)


SESSION_LIFETIME = 45.0  # seconds; the Studio renews 30 s before the end, so every 15 s here


@with_pair(files={"main.zv": "fn main():\n", "a.md": "a\n", "b.md": "b\n"}, token_lifetime=SESSION_LIFETIME)
def offline_past_the_session_lifetime(pair):
    settle(pair.ada, pair.bob, "team", "team", ["a\n"])
    pair.bob.link.set("refuse")
    ada_text, bob_text = "a, by Ada while Bob is away\n", "b, by Bob while he is away\n"
    write(pair.ada.root / "team" / "a.md", ada_text)
    write(pair.bob.root / "team" / "b.md", bob_text)
    wait_for(lambda: pair.bob.get("sync.state") == "offline", "Bob's side is offline", 15)
    # Longer than a session lives: Bob's token has expired at the core and his renewals have
    # failed meanwhile, so his back-off runs when the link returns.
    time.sleep(SESSION_LIFETIME + 25)
    pair.bob.link.set("pass")

    def agreed():
        ta, tb = tree(pair.ada.root / "team"), tree(pair.bob.root / "team")
        return ta == tb and ta.get("a.md") == ada_text and ta.get("b.md") == bob_text
    wait_for(agreed, "both disks hold both edits", 10)
    settle(pair.ada, pair.bob, "team", "team", [ada_text, bob_text])


@with_pair(files={"main.zv": "fn main():\n", "a.md": "a\n", "b.md": "b\n"})
def push_that_always_fails_then_another_file(pair):
    settle(pair.ada, pair.bob, "team", "team", ["a\n"])
    pair.ada.link.fail_pushes_of = "a.md"
    write(pair.ada.root / "team" / "a.md", "a, never accepted\n")
    write(pair.ada.root / "team" / "b.md", "b, after the stuck one\n")
    wait_for(lambda: (pair.bob.root / "team" / "b.md").read_text() == "b, after the stuck one\n",
             "the file after the stuck one reached Bob", 30)
    pair.ada.link.fail_pushes_of = None
    settle(pair.ada, pair.bob, "team", "team", ["a, never accepted\n", "b, after the stuck one\n"])


CASES = {f.__name__: f for f in (share_and_join, share_from_studio, edit_reaches_open_tab, both_edit_one_file, delete_against_edit,
                                 offline_then_back, killed_after_pull, hostile_replies, refused_then_remote_edit,
                                 twelve_mib_waiting_while_away, twelve_mb_project_joined_late,
                                 edited_copy_then_second_conflict, stalled_link_for_90_s,
                                 offline_past_the_session_lifetime, push_that_always_fails_then_another_file)}

if __name__ == "__main__":
    sys.exit(run_case_from_args(CASES, ["headless"]))
