"""The HTTP side of the local stand-in services: one thread per connection on 127.0.0.1, the
control interface, queued faults, the request log and JSON replies.

A service may add to each request's log entry with note_request(path, headers, entry), and may
shape the refusals this file makes itself (a body past MAX_BODY, the rate limit, a queued fault
with a status and no body) with error_body(path, status, message). It brings
its calls: either answer_call(method, path, headers, raw, entry), which
gives the status and reply object of every call that no fault answers, or SERVICE_CALLS (path ->
name of a method that takes the device id, None for unsigned calls, and the parsed body and
returns the reply object, or raises CallError), UNSIGNED_CALLS and PAGES (GET path ->
function(service, query) giving status, content type, body and headers); and CONTROL_CALLS
(names of its control_* methods), TITLE, and the methods of Control (and verify_signed).

Request flow: handler reads the body -> control call? (POST, control token) -> queued fault for
the path? -> over the path's rate limit (429)? -> page, unsigned or signed call -> signed calls:
token, time stamp, signature, nonce -> call handler -> JSON reply -> request log (bodies with
their secrets redacted).
"""

import argparse
import http.server
import signal
import socket
import socketserver
import sys
import threading
import time
import urllib.parse

from .common import IDLE_CONNECTION_TIMEOUT, MAX_BODY, CallError, json_bytes, parse_json_object
from .control import CONTROL_TOKEN_FILE, CONTROL_TOKEN_HEADER, logged_body

CONTROL_PREFIX = "/_control/"
NOT_JSON_BODY = b"<html><body><h1>Bad Gateway</h1>fault queued for this path</body></html>"


def is_loopback(host):
    return host == "::1" or host.startswith("127.") or host == "::ffff:127.0.0.1"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = IDLE_CONNECTION_TIMEOUT

    @property
    def server_version(self):
        return self.server.name

    def log_message(self, format, *args):  # noqa: A002 — the request log is our own
        pass

    def do_POST(self):
        self.handle_call("POST")

    def do_GET(self):
        self.handle_call("GET")

    def do_PUT(self):
        self.handle_call("PUT")

    def do_DELETE(self):
        self.handle_call("DELETE")

    # Replies -------------------------------------------------------------------------------

    def reply(self, status, body, content_type="application/json; charset=utf-8",
              headers=()):
        # Logged before the client can see the reply, so that a reset or a log read it sends
        # next always comes after this call's entry.
        self.log_pending(status)
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def log_pending(self, status):
        entry, self.pending_entry = getattr(self, "pending_entry", None), None
        if entry is not None:
            entry["status"] = status
            self.server.core.add_log(entry)

    def reply_json(self, status, value, headers=()):
        self.reply(status, json_bytes(value), headers=headers)

    def reply_error(self, path, status, message, headers=()):
        """A refusal of this file's own, in the service's error shape when it has one."""
        core = self.server.core
        body = (core.error_body(path, status, message) if hasattr(core, "error_body")
                else {"error": message})
        self.reply_json(status, body, headers)

    def drop(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def read_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            self.close_connection = True
            self.reply_json(411, {"error": "Send the body with a Content-Length."})
            return None
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        if not length.isdigit() or int(length) > MAX_BODY:
            self.close_connection = True
            self.reply_error(urllib.parse.urlsplit(self.path).path, 413, "The request body is too large.")
            return None
        raw = self.rfile.read(int(length))
        if len(raw) != int(length):
            self.close_connection = True
            return None
        return raw

    # Dispatch ------------------------------------------------------------------------------

    def handle_call(self, method):
        core = self.server.core
        if not is_loopback(self.client_address[0]):
            self.close_connection = True
            self.reply_json(403, {"error": f"The {core.TITLE} answers this computer only."})
            return
        split = urllib.parse.urlsplit(self.path)
        path = split.path
        raw = self.read_body()
        if raw is None:
            return
        if path.startswith(CONTROL_PREFIX):
            self.handle_control(core, method, path[len(CONTROL_PREFIX):], raw)
            return
        body, truncated = logged_body(raw)
        entry = {"time": time.time(), "method": method, "path": path, "signed": False,
                 "auth": "", "device": "", "ts": self.headers.get("X-TS") or "",
                 "nonce": self.headers.get("X-Nonce") or "", "fault": "",
                 "body": body, "body_truncated": truncated}
        self.pending_entry = entry
        if hasattr(core, "note_request"):
            core.note_request(path, self.headers, entry)
        try:
            status = self.dispatch(core, method, path, split.query, raw, entry)
        except Exception as e:  # a bug of ours must not look like a reply of the service
            print(f"{self.server.name}: error in {path}: {e!r}", file=sys.stderr, flush=True)
            status = 500
            self.reply_json(500, {"error": f"The {core.TITLE} hit a bug: {e}"})
        self.log_pending(status)  # no reply was written (a dropped connection)

    def dispatch(self, core, method, path, query, raw, entry):
        fault = core.take_fault(path)
        if fault is not None:
            if fault["delay"]:
                entry["fault"] = "delay"
                time.sleep(fault["delay"])
            if fault["drop"]:
                entry["fault"] = "drop"
                self.log_pending(0)  # logged before the client sees the end, as a reply is
                self.drop()
                return 0
            if fault["status"] is not None:
                entry["fault"] = "status"
                if fault["not_json"]:
                    self.reply(fault["status"], NOT_JSON_BODY, "text/html; charset=utf-8")
                elif isinstance(fault["body"], str):
                    self.reply(fault["status"], fault["body"].encode("utf-8"),
                               "text/plain; charset=utf-8")
                elif fault["body"] is not None:
                    self.reply_json(fault["status"], fault["body"])
                else:
                    self.reply_error(path, fault["status"],
                                     f"The {core.TITLE} answered with a queued fault.")
                return fault["status"]
        wait = core.over_rate_limit(path)
        if wait:
            entry["fault"] = "rate_limit"
            self.reply_error(path, 429, "Too many requests — try again in a moment.",
                             headers=[("Retry-After", str(wait))])
            return 429
        page = getattr(core, "PAGES", {}).get(path)
        if method == "GET" and page is not None:
            status, content_type, body, headers = page(core, query)
            self.reply(status, body, content_type, headers)
            return status
        status, reply = self.service_call(core, method, path, raw, entry)
        self.reply_json(status, reply)
        return status

    def service_call(self, core, method, path, raw, entry):
        if hasattr(core, "answer_call"):
            return core.answer_call(method, path, self.headers, raw, entry)
        name = core.SERVICE_CALLS.get(path)
        if name is None:
            return 404, {"error": f"The Zovra Core has no call {path}."}
        if method != "POST":
            return 405, {"error": "Zovra Core calls are POSTs."}
        device = None
        try:
            if path not in core.UNSIGNED_CALLS:
                entry["signed"] = True
                device = core.verify_signed(path, self.headers, raw)
                entry["auth"] = "ok"
                entry["device"] = device
            return 200, getattr(core, name)(device, parse_json_object(raw))
        except CallError as e:
            if entry["signed"] and not entry["auth"]:
                entry["auth"] = e.message
            return e.status, {"error": e.message}

    def handle_control(self, core, method, name, raw):
        # A GET can come from any web page the user opens (an image, a link), so only a POST
        # with the token that the user's own files hold drives the service.
        try:
            if method != "POST":
                self.reply_json(405, {"error": "Control calls are POSTs."},
                                headers=[("Allow", "POST")])
                return
            if not core.control_token_matches(self.headers.get(CONTROL_TOKEN_HEADER)):
                raise CallError(403, f"Control calls need the header {CONTROL_TOKEN_HEADER} with "
                                     f"the token in {CONTROL_TOKEN_FILE} of the state folder.")
            if name not in core.CONTROL_CALLS:
                raise CallError(404, f"There is no control call {name}.")
            body = parse_json_object(raw) if raw.strip() else {}
            self.reply_json(200, getattr(core, "control_" + name)(body))
        except CallError as e:
            self.reply_json(e.status, {"error": e.message})


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, core, name):
        self.core = core
        self.name = name
        super().__init__(address, Handler)

    def server_bind(self):
        # HTTPServer's own bind looks the host name up, which can stall without a network.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


def serve(make_service, name, description, argv=None):
    """The main function of a stand-in service: --state DIR [--port N]; prints
    "NAME listening on http://127.0.0.1:PORT" first, then serves until SIGTERM or SIGINT."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--port", type=int, default=0, help="port to listen on; 0 picks one")
    parser.add_argument("--state", required=True, help="folder that keeps the service's state")
    args = parser.parse_args(argv)
    print_lock = threading.Lock()

    def say(text):
        with print_lock:
            print(text, flush=True)

    try:
        core = make_service(args.state, say)
    except (OSError, ValueError) as e:
        print(f"{name}: can't use the state folder {args.state}: {e}", file=sys.stderr)
        return 2
    try:
        server = Server(("127.0.0.1", args.port), core, name)
    except OSError as e:
        print(f"{name}: can't listen on 127.0.0.1:{args.port}: {e.strerror}", file=sys.stderr)
        return 2
    say(f"{name} listening on http://127.0.0.1:{server.server_address[1]}")

    def stop(_signum, _frame):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        server.serve_forever(poll_interval=0.2)
    finally:
        server.server_close()
    return 0
