"""Local stand-ins of the two AI services the assistant asks: the Messages API
(POST /v1/messages) and the chat-completions API (POST /v1/chat/completions), in their shapes.

Unscripted, both answer a short text with a ```zv block of a `print` program that the local
Zovra Core compiles. Replies are scripted with the "fault" control call (status, JSON or text
body, delay, dropped connection). Calls of this service's control (besides fault, clear_faults
and log):
  keys   {"keys": [...]}   -> {"ok": true}   the keys accepted; none set: any non-empty key
  reset  {}                -> {"ok": true}   keys, faults and the log forgotten

The request log keeps every call's header lines in order as [name, value] and its body; a header
that carries a key ("x-api-key", "Authorization") is kept with "sha256:" and the key's digest
in place of its value, and "key_sha256" is the digest of the key the call carried.
"""

import hashlib

import threading
import time

from .common import CallError, parse_json_object
from .control import Control

NAME = "zovra-ai-apis-local"

ANSWER = ("Here is a small program that greets you from the local AI stand-in.\n\n"
          "```zv\nfn main():\n    print(\"hello from the local AI\")\n```\n")


KEY_HEADERS = ("x-api-key", "authorization")


def key_digest(key):
    return hashlib.sha256(key.encode("utf-8", "replace")).hexdigest() if key else ""


def logged_header(name, value):
    if name.lower() not in KEY_HEADERS:
        return value
    if name.lower() == "authorization" and value.startswith("Bearer "):
        return "Bearer sha256:" + key_digest(value[len("Bearer "):])
    return "sha256:" + key_digest(value)


def call_key(path, headers):
    """The key a call carries in its own API's header; "" when none."""
    if path == "/v1/chat/completions":
        auth = headers.get("Authorization") or ""
        return auth[len("Bearer "):] if auth.startswith("Bearer ") else ""
    return headers.get("x-api-key") or ""


class LocalAiApis(Control):
    TITLE = "local AI services"
    CONTROL_CALLS = Control.CONTROL_CALLS + ("keys", "reset")

    def __init__(self, folder, say=None):
        self.lock = threading.Lock()
        self.keys = set()
        self.replies = 0
        self.open_control(folder)

    # Control ---------------------------------------------------------------------------------

    def control_keys(self, body):
        keys = body.get("keys")
        if not isinstance(keys, list) or not all(isinstance(k, str) and k for k in keys):
            raise CallError(400, '"keys" must be a list of non-empty texts.')
        with self.lock:
            self.keys = set(keys)
        return {"ok": True}

    def control_reset(self, _body):
        with self.lock:
            self.keys = set()
            self.faults = {}
            self.log = []
        return {"ok": True}

    # Calls -----------------------------------------------------------------------------------

    def key_accepted(self, key):
        with self.lock:
            return bool(key) and (not self.keys or key in self.keys)

    def note_request(self, path, headers, entry):
        # Also for the calls a queued reply answers.
        entry["headers"] = [[name, logged_header(name, value)] for name, value in headers.items()]
        entry["key_sha256"] = key_digest(call_key(path, headers))

    def answer_call(self, method, path, headers, raw, entry):
        if path == "/v1/messages":
            return self.messages(method, headers, call_key(path, headers), raw)
        if path == "/v1/chat/completions":
            return self.chat_completions(method, call_key(path, headers), raw)
        return 404, {"error": {"type": "not_found_error", "message": f"No call {path} here."}}

    def next_id(self):
        with self.lock:
            self.replies += 1
            return self.replies

    def messages(self, method, headers, key, raw):
        def refuse(status, kind, message):
            return status, {"type": "error", "error": {"type": kind, "message": message}}

        if method != "POST":
            return refuse(405, "invalid_request_error", "Use POST.")
        if not self.key_accepted(key):
            return refuse(401, "authentication_error", "invalid x-api-key")
        if not headers.get("anthropic-version"):
            return refuse(400, "invalid_request_error", "anthropic-version: header is required")
        try:
            body = parse_json_object(raw)
        except CallError as e:
            return refuse(400, "invalid_request_error", e.message)
        turns = body.get("messages")
        if not isinstance(turns, list) or not turns:
            return refuse(400, "invalid_request_error", "messages: at least one message is required")
        for n, turn in enumerate(turns):
            if not isinstance(turn, dict) or turn.get("role") not in ("user", "assistant"):
                return refuse(400, "invalid_request_error", f"messages.{n}: unexpected role")
            if not isinstance(turn.get("content"), str):
                return refuse(400, "invalid_request_error", f"messages.{n}.content: must be text")
            if turn["role"] == "assistant" and not turn["content"]:
                return refuse(400, "invalid_request_error",
                              f"messages.{n}: all messages must have non-empty content")
            if turn["content"] and not turn["content"].strip():
                return refuse(400, "invalid_request_error",
                              "messages: text content blocks must contain non-whitespace text")
        return 200, {"id": f"msg_local_{self.next_id()}", "type": "message", "role": "assistant",
                     "model": body.get("model"), "content": [{"type": "text", "text": ANSWER}],
                     "stop_reason": "end_turn", "stop_sequence": None,
                     "usage": {"input_tokens": len(raw) // 4, "output_tokens": len(ANSWER) // 4}}

    def chat_completions(self, method, key, raw):
        def refuse(status, kind, message):
            return status, {"error": {"message": message, "type": kind, "param": None,
                                      "code": None}}

        if method != "POST":
            return refuse(405, "invalid_request_error", "Use POST.")
        if not self.key_accepted(key):
            return refuse(401, "invalid_request_error", "Incorrect API key provided.")
        try:
            body = parse_json_object(raw)
        except CallError as e:
            return refuse(400, "invalid_request_error", e.message)
        if not isinstance(body.get("messages"), list) or not body["messages"]:
            return refuse(400, "invalid_request_error", "'messages' must be a non-empty array.")
        return 200, {"id": f"chatcmpl-local-{self.next_id()}", "object": "chat.completion",
                     "created": int(time.time()), "model": body.get("model"),
                     "choices": [{"index": 0, "message": {"role": "assistant", "content": ANSWER},
                                  "finish_reason": "stop"}]}


def main(argv=None):
    from .server import serve
    return serve(LocalAiApis, NAME, "Local stand-ins of the Messages and chat-completions APIs; "
                                    "they listen on 127.0.0.1 only.", argv)
