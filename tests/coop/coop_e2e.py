"""tests/coop/coop_e2e.py — two Studios (zovra-studio-headless, each with its own HOME) sharing a
project through one local Zovra Core. Every scenario ends with both trees equal after a quiet
period and every text written on either side present on both sides, in the file or in a
conflict copy.

    coop_e2e.py --headless PATH CASE     runs one scenario; --list prints their names
"""

import hashlib
import json
import mmap
import os
import queue
import shutil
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
from waiting import eventually  # noqa: E402

ADA, BOB = "ada@example.com", "bob@example.com"
STUDIO_FOLDER = ("Desktop", "Zovra Studio")
SETTLE_LIMIT = 30.0   # seconds for both sides to agree
QUIET = 3.0           # seconds the trees must stay equal (a round every 2 s)
REPLY_LIMIT = 10.0    # seconds for a command's answer


# [SECTION] The link between one Studio and the core

class Pace:
    """Bytes at most `rate` a second (None: as fast as they come), counted."""

    def __init__(self):
        self.rate, self.moved = None, 0
        self.lock = threading.Lock()

    def took(self, started, total, new):
        """Counts `new` bytes; then waits until `total` bytes since `started` keep to the rate."""
        with self.lock:
            self.moved += new
        rate = self.rate
        if rate:
            time.sleep(max(0.0, started + total / rate - time.monotonic()))


THROTTLED_BUFFER = 32 * 1024  # bytes of a socket buffer: a throttled link holds no megabytes in flight


def loopback_socket():
    """A TCP socket that may share its port with the others made so (SO_REUSEADDR)."""
    made = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    made.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    return made


def reserved_port():
    """A socket bound to a free loopback port and never listening: while no server listens there,
    connections are refused, yet no other socket on the machine takes the port (an outgoing
    connection's or another server's), so a server that closed it can have it back."""
    reserved = loopback_socket()
    reserved.bind(("127.0.0.1", 0))
    return reserved


class Link:
    """A loopback TCP proxy in front of the core for one Studio. Modes: "pass" forwards,
    "refuse" closes its listener (connections are refused), "stall" accepts and never answers.
    fail_pushes_of names a path whose pushes it answers with 503 itself. up.rate and down.rate
    throttle the two directions (bytes a second); up.moved and down.moved count what passed. A
    request whose client closed before it passed a throttled uplink is dropped."""

    def __init__(self, core_port):
        self.core_port, self.mode, self.fail_pushes_of = core_port, "pass", None
        self.up, self.down = Pace(), Pace()
        self.lock = threading.Lock()
        self.held = []
        self.reserved = reserved_port()  # the port "refuse" gives up, kept for the listener after it
        self.listener, self.port = None, self.reserved.getsockname()[1]
        self._listen()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def _listen(self):
        listener = loopback_socket()
        # Inherited by every connection; before listen, so the window is small from the start.
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, THROTTLED_BUFFER)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, THROTTLED_BUFFER)
        listener.bind(("127.0.0.1", self.port))
        listener.listen(64)
        self.listener = listener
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
        head, body = self._read_request(conn, self.up)
        if head is None or (self.up.rate and self._gone(conn)):
            # On a throttled link a request the client gave up on before it passed doesn't
            # count: what its kernel still sent after closing reaches nobody.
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
        threading.Thread(target=self._pump, args=(conn, upstream, self.up), daemon=True).start()
        self._pump(upstream, conn, self.down)

    @staticmethod
    def _gone(conn):
        """Whether the client has closed its side already."""
        try:
            return conn.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b""
        except BlockingIOError:
            return False
        except OSError:
            return True

    @staticmethod
    def _recv(conn, size, pace, started, so_far):
        """One read, kept to the pace (a throttled read takes a tenth of a second's worth)."""
        rate = pace.rate
        chunk = conn.recv(max(1, int(rate / 10)) if rate else size)
        pace.took(started, so_far + len(chunk), len(chunk))
        return chunk

    @staticmethod
    def _read_request(conn, pace):
        data, started = b"", time.monotonic()
        while b"\r\n\r\n" not in data:
            chunk = Link._recv(conn, 65536, pace, started, len(data))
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
            chunk = Link._recv(conn, 1 << 20, pace, started, len(head) + len(body))
            if not chunk:
                return None, None
            body += chunk
        return head, body

    @staticmethod
    def _pump(source, target, pace):
        started, sent = time.monotonic(), 0
        try:
            while True:
                chunk = source.recv(max(1, int(pace.rate / 10)) if pace.rate else 1 << 20)
                if not chunk:
                    break
                target.sendall(chunk)
                sent += len(chunk)
                pace.took(started, sent, len(chunk))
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
    eventually(condition, limit, what, longest_pause=0.1)


def settle(a, b, proj_a, proj_b, texts, limit=SETTLE_LIMIT):
    """Waits for both trees to be equal for a quiet period; then every text must be in a file of
    both trees."""
    seen = {"equal_since": None}

    def quiet():
        seen["a"], seen["b"] = tree(a.root / proj_a), tree(b.root / proj_b)
        now = time.monotonic()
        if seen["a"] != seen["b"]:
            seen["equal_since"] = None
            return False
        seen["equal_since"] = seen["equal_since"] or now
        return now - seen["equal_since"] >= QUIET

    eventually(quiet, limit, "the trees to agree",
               lambda: f"\n{a.email}: {summary(seen['a'])}\n{b.email}: {summary(seen['b'])}", longest_pause=0.2)
    ta, tb = seen["a"], seen["b"]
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
    waits for start_bob(). before_ada(pair, ada_home), when given, runs just before Ada's Studio
    starts."""

    def __init__(self, headless, tmp, files, bob_has_folder=True, shared=True, bob_now=True, token_lifetime=None,
                 before_ada=None):
        self.tmp = Path(tmp)
        self.core_port = reserved_port()  # a restart of the core listens there again
        self.core = LocalZovraCore(state_dir=self.tmp / "core", port=self.core_port.getsockname()[1])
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
        if before_ada:
            before_ada(self, ada_home)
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


def with_pair(files=None, bob_has_folder=True, shared=True, bob_now=True, token_lifetime=None, before_ada=None):
    def wrap(scenario):
        def run(headless, tmp):
            pair = Pair(headless, tmp, files or {"main.zv": "fn main():\n", "notes/plan.md": "# Plan\n"},
                        bob_has_folder, shared, bob_now, token_lifetime, before_ada)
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
def key_typed_while_a_pull_writes(pair):
    # Ada's tab is clean when her pull brings Bob's text; she types while its thread writes the
    # file. Neither text may be lost: Bob's lands in the file or in a conflict copy.
    settle(pair.ada, pair.bob, "team", "team", ["fn main():\n"])
    pair.ada.open("team/main.zv")
    pair.bob.open("team/main.zv")
    # Held first at a pull that brings nothing, so the next one is the one with Bob's text.
    pair.ada.send("hold-pull")
    wait_for(lambda: pair.ada.send("pull-held")["held"], "Ada's pull held", REPLY_LIMIT * 2)
    bobs = "fn main():\n    print(\"Bob's\")\n"
    rev = pair.bob.get("sp.rev:team/main.zv")
    pair.bob.type("team/main.zv", bobs)
    wait_for(lambda: pair.bob.get("sp.rev:team/main.zv") != rev, "Bob's text in the space")
    pair.ada.send("release-pull")
    wait_for(lambda: not pair.ada.send("pull-held")["held"], "Ada's pull let go", REPLY_LIMIT)
    pair.ada.send("hold-pull")
    wait_for(lambda: pair.ada.send("pull-held")["held"], "Ada's pull of Bob's text held", REPLY_LIMIT * 2)
    adas = "fn main():\n    print(\"Ada's key\")\n"
    pair.ada.type("team/main.zv", adas)
    pair.ada.send("release-pull")
    settle(pair.ada, pair.bob, "team", "team", [bobs, adas])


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
    time.sleep(90)  # the stall lasts this long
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


# [SECTION] Changes the folder watcher can't see, slow links, a large tree

ARRIVAL_LIMIT = 35.0  # seconds for a change made through another name to reach the other disk


def rewrite_in_place(path, text):
    """The same inode written over through this name, as an editor writing in place does."""
    with open(path, "r+b") as f:
        f.write(text.encode())
        f.truncate()


@with_pair(files={"main.zv": "fn main():\n", "a.md": "a\n", "b.md": "b\n", "c.md": "c, mapped\n"})
def edited_through_another_name_while_quiet(pair):
    settle(pair.ada, pair.bob, "team", "team", ["a\n"])
    team = pair.ada.root / "team"
    outside = Path(pair.ada.home, "a-outside.md")
    os.link(team / "a.md", outside)
    (team / ".backup").mkdir()
    os.link(team / "b.md", team / ".backup" / "b.md")
    time.sleep(QUIET)  # rounds that find nothing: only the watcher could tell of a change now

    def arrives(path, text, what):
        started = time.monotonic()
        wait_for(lambda: (pair.bob.root / "team" / path).read_text() == text, what, ARRIVAL_LIMIT)
        return time.monotonic() - started

    rewrite_in_place(outside, "a, through a link outside the project\n")
    arrives("a.md", "a, through a link outside the project\n", "the edit through the outside link on Bob's disk")
    rewrite_in_place(team / ".backup" / "b.md", "b, through the hidden folder\n")
    arrives("b.md", "b, through the hidden folder\n", "the edit through the hidden folder on Bob's disk")
    mapped_text = "C, MAPPED\n"
    with open(team / "c.md", "r+b") as f, mmap.mmap(f.fileno(), 0) as view:
        view[:] = mapped_text.encode()
        view.flush()
        # Kept open until the text arrived: no close of the file tells of it.
        arrives("c.md", mapped_text, "the edit through a memory mapping on Bob's disk")
    shutil.rmtree(team / ".backup")  # the compared trees hold every file but ".zovr"
    settle(pair.ada, pair.bob, "team", "team", ["a, through a link outside the project\n",
                                                "b, through the hidden folder\n", mapped_text])


def many_lines(n, size):
    line = f"line of file {n}, long enough to count ...........................................\n"
    return line * (size // len(line))


SLOW_UPLINK = 40_000     # bytes a second: 2 MB take 50 s; cut at 20 s, more is left than the buffers hold
SLOW_DOWNLINK = 100_000  # bytes a second: 2.7 MB take 27 s


@with_pair()
def push_slower_than_20_s(pair):
    settle(pair.ada, pair.bob, "team", "team", ["fn main():\n"])
    pair.ada.link.up.rate = SLOW_UPLINK
    big = many_lines(0, 2_000_000)
    write(pair.ada.root / "team" / "big.md", big)
    wait_for(lambda: (pair.bob.root / "team" / "big.md").is_file(), "the slow push on Bob's disk", 100)
    check(pair.ada.get("sync.state") == "live", "Ada's side is live while her link moves")
    pair.ada.link.up.rate = None
    settle(pair.ada, pair.bob, "team", "team", [big])


@with_pair()
def backlog_slower_than_20_s(pair):
    settle(pair.ada, pair.bob, "team", "team", ["fn main():\n"])
    pair.bob.link.set("refuse")
    bigs = {f"big{n}.md": many_lines(n, 900_000) for n in range(3)}
    for path, text in bigs.items():
        write(pair.ada.root / "team" / path, text)
    for path in bigs:
        wait_for(pushed(pair, path), f"Ada's {path} reached the core", BIG_LIMIT)
    pair.bob.link.down.rate = SLOW_DOWNLINK
    pair.bob.link.set("pass")
    wait_for(lambda: all((pair.bob.root / "team" / p).is_file() for p in bigs), "the backlog on Bob's disk", 100)
    # The pull's thread writes the files; the next frame records the pull and says live. A pull
    # cut at 20 s would never have brought them whole.
    wait_for(lambda: pair.bob.get("sync.state") == "live", "Bob's side is live once the slow pull is in", 10)
    pair.bob.link.down.rate = None
    settle(pair.ada, pair.bob, "team", "team", list(bigs.values()))


TOO_LARGE_FILES = 40          # files of 7.5 MiB waiting: 300 MiB, past the 256 MiB a pull takes
TOO_LARGE_FILE = 7_864_320


@with_pair()
def backlog_too_large_then_a_small_edit(pair):
    settle(pair.ada, pair.bob, "team", "team", ["fn main():\n"])
    check(pair.bob.get("space.list:team") == ADA + "\n" + BOB + "\n", "Bob knows the members")
    pair.ada.link.set("refuse")
    pair.bob.link.set("refuse")
    # 300 MiB of changes wait in the space, put there while the core is down.
    port = pair.core.port
    pair.core.close()
    space_file = pair.tmp / "core" / "spaces" / (pair.space + ".json")
    space = json.loads(space_file.read_text())
    for n in range(TOO_LARGE_FILES):
        space["seq"] += 1
        space["files"][f"large{n:02}.md"] = {"rev": 1, "seq": space["seq"], "by": ADA, "deleted": False,
                                             "content": chr(ord("a") + n % 26) * TOO_LARGE_FILE}
    space_file.write_text(json.dumps(space))
    del space
    pair.core = LocalZovraCore(state_dir=pair.tmp / "core", port=port)
    pair.bob.link.set("pass")
    wait_for(lambda: pair.bob.get("sync.state") == "too large", "Bob's side says the changes are too large", 60)
    said = pair.bob.get("sync.waiting")
    check(said.isdigit() and int(said) >= TOO_LARGE_FILES * TOO_LARGE_FILE // 1_000_000, f"the size shown: {said!r}")
    # His own small edit still goes out; the people stay listed; and the reply isn't fetched.
    write(pair.bob.root / "team" / "notes" / "plan.md", "# Plan, Bob's small edit\n")
    wait_for(lambda: any(e["path"] == "/v1/space/push" and "Bob's small edit" in e["body"]
                         for e in pair.core.control("log")["entries"]), "Bob's small edit reached the core", 30)
    check(pair.bob.get("space.list:team") == ADA + "\n" + BOB + "\n", "Bob still sees the members")
    check(pair.bob.get("sync.state") == "too large", "still too large")
    check(pair.bob.link.down.moved < 16 << 20, f"{pair.bob.link.down.moved} bytes came down Bob's link")


FOLDERS = 30_000  # more than the watcher watches: every round walks


@with_pair()
def thirty_thousand_folders(pair):
    settle(pair.ada, pair.bob, "team", "team", ["fn main():\n"])
    for n in range(FOLDERS):
        os.makedirs(pair.ada.root / "team" / "tree" / f"{n // 100:03}" / f"{n % 100:02}")
    pair.ada.send("longest-frame")
    text = "# Plan, among thirty thousand folders\n"
    write(pair.ada.root / "team" / "notes" / "plan.md", text)
    wait_for(lambda: (pair.bob.root / "team" / "notes" / "plan.md").read_text() == text, "Ada's edit on Bob's disk")
    time.sleep(10)  # rounds that find nothing, each walking the tree the watcher can't vouch for
    longest = pair.ada.send("longest-frame")["ms"]
    check(longest < FRAME_LIMIT_MS, f"Ada's longest frame took {longest:.0f} ms")


FRAME_LIMIT_MS = 400  # loose for a loaded machine and a sanitized build; a walk on the frame takes seconds


def share_a_project_linking_to_the_root(pair, ada_home):
    """Ada's second shared project, "linked", holds a link to "/"; it comes first in her rounds."""
    status, created = signed_post(pair.core, str(ada_home), "/v1/space/create", {"name": "linked", "members": [BOB]})
    check(status == 200, f"/v1/space/create: {status} {created}")
    linked = Path(ada_home, *STUDIO_FOLDER, "linked")
    pair.linked_space = created["space"]
    write(linked / ".zovr" / "space.txt", pair.linked_space)
    write(linked / "main.zv", "fn main():\n")
    os.symlink("/", linked / "outside")


@with_pair(before_ada=share_a_project_linking_to_the_root)
def a_link_to_the_root_in_another_project(pair):
    # Once, the first pull's sweep of "linked" walked /sys without end, and no round ever ended.
    settle(pair.ada, pair.bob, "team", "team", ["fn main():\n"], limit=20)
    text = "fn main():\n    print(\"saved beside a link to the root\")\n"
    write(pair.ada.root / "team" / "main.zv", text)
    wait_for(lambda: (pair.bob.root / "team" / "main.zv").read_text() == text, "Ada's saved change on Bob's disk", 15)
    # The linked project syncs too, without what lies beyond its link.
    wait_for(lambda: any(e["path"] == "/v1/space/push" and e.get("status") == 200 and pair.linked_space in e["body"]
                         for e in pair.core.control("log")["entries"]), "a push of the linked project", 10)
    check(not any(e["path"] == "/v1/space/push" and '"outside/' in e["body"] for e in pair.core.control("log")["entries"]),
          "nothing beyond the link was pushed")


CASES = {f.__name__: f for f in (share_and_join, share_from_studio, edit_reaches_open_tab, key_typed_while_a_pull_writes,
                                 both_edit_one_file, delete_against_edit,
                                 offline_then_back, killed_after_pull, hostile_replies, refused_then_remote_edit,
                                 twelve_mib_waiting_while_away, twelve_mb_project_joined_late,
                                 edited_copy_then_second_conflict, stalled_link_for_90_s,
                                 offline_past_the_session_lifetime, push_that_always_fails_then_another_file,
                                 edited_through_another_name_while_quiet, push_slower_than_20_s,
                                 backlog_slower_than_20_s, backlog_too_large_then_a_small_edit,
                                 thirty_thousand_folders, a_link_to_the_root_in_another_project)}

if __name__ == "__main__":
    sys.exit(run_case_from_args(CASES, ["headless"]))
