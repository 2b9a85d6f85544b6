"""tests/support/local_core.py — starts tools/zovra_core_local.py on 127.0.0.1 with a port it
picks, for the Python tests: reads its first line and this run's control token, collects what it
prints after that (e-mailed codes), and drives its /_control/ interface. Standard library only.
"""

import http.client
import json
import os
import queue
import re
import shutil
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

PROGRAM = Path(__file__).resolve().parents[2] / "tools" / "zovra_core_local.py"
AI_APIS_PROGRAM = PROGRAM.with_name("ai_apis_local.py")  # the AI stand-ins, started the same way
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
TOKEN_FILE = "control.token"
TOKEN_HEADER = "X-Control-Token"
START_TIMEOUT = 60.0   # seconds for the server's first line; a restart over a large state reads it all first
CALL_TIMEOUT = 30.0    # seconds for one HTTP call
FIRST_LINE_RE = re.compile(r"zovra-(?:core|ai-apis)-local listening on (http://127\.0\.0\.1:(\d+))")


class LocalZovraCore:
    """The local Zovra Core as a child process. Without `state_dir` it keeps its state in a
    temporary folder that close() removes; `port` 0 lets it pick one (a restart passes the port
    and the state folder of the run before)."""

    def __init__(self, state_dir=None, program=PROGRAM, port=0):
        self.own_state = state_dir is None
        self.state_dir = tempfile.mkdtemp(prefix="zovra-core-state-") if self.own_state \
            else str(state_dir)
        self.proc = subprocess.Popen([PYTHON, str(program), "--port", str(port), "--state",
                                      self.state_dir], stdout=subprocess.PIPE, text=True)
        self.lines = queue.Queue()
        self.printed = []
        self.printed_changed = threading.Condition()
        first = queue.Queue()
        threading.Thread(target=self._read, args=(first,), daemon=True).start()
        try:
            line = first.get(timeout=START_TIMEOUT)
        except queue.Empty:
            line = ""
        match = FIRST_LINE_RE.fullmatch(line)
        if not match:
            self.close()
            raise RuntimeError(f"the local Zovra Core did not start: {line!r}")
        self.url, self.port = match.group(1), int(match.group(2))
        self.token = Path(self.state_dir, TOKEN_FILE).read_text(encoding="ascii").strip()

    def _read(self, first):
        for n, line in enumerate(self.proc.stdout):
            line = line.rstrip("\n")
            if n == 0:
                first.put(line)
                continue
            self.lines.put(line)
            with self.printed_changed:
                self.printed.append(line)
                self.printed_changed.notify_all()
        first.put("")

    def next_line(self, timeout=5.0):
        """The next line it printed after its first one."""
        try:
            return self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("the local Zovra Core printed nothing") from None

    def wait_printed(self, pattern, timeout):
        """The match of the first printed line that matches `pattern` in full, or None."""
        regex = re.compile(pattern)

        def found():
            return next((m for m in map(regex.fullmatch, self.printed) if m), None)

        with self.printed_changed:
            self.printed_changed.wait_for(lambda: found() is not None, timeout)
            return found()

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        self.proc.stdout.close()
        if self.own_state:
            shutil.rmtree(self.state_dir, ignore_errors=True)

    # HTTP ----------------------------------------------------------------------------------

    def request(self, method, path, body=b"", headers=None):
        """(status, body, reply) of one request on a connection of its own."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=CALL_TIMEOUT)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            reply = conn.getresponse()
            return reply.status, reply.read(), reply
        finally:
            conn.close()

    def post(self, path, value, headers=None):
        """(status, parsed reply or None) of a JSON POST."""
        raw = value if isinstance(value, bytes) else json.dumps(value).encode()
        status, body, _ = self.request("POST", path, raw, headers)
        try:
            return status, json.loads(body)
        except ValueError:
            return status, None

    def try_control(self, name, value=None):
        """(status, parsed reply) of POST /_control/NAME with this run's token."""
        return self.post("/_control/" + name, value or {}, {TOKEN_HEADER: self.token})

    def control(self, name, value=None):
        """The reply of a control call that must succeed."""
        status, reply = self.try_control(name, value)
        if status != 200:
            raise AssertionError(f"control call {name}: {status} {reply}")
        return reply
