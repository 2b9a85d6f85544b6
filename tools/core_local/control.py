"""The control interface of the local stand-in services, for tests and developers.

POST /_control/NAME with a JSON body (empty counts as {}), from this computer only, with this
run's control token in the header X-Control-Token. The token is made anew at every start and
written to control.token (mode 0600) in the state folder, so only the user who started the
service can read it; other processes, and web pages that find the port, can't drive it.

Calls of every stand-in (Control):
  fault          {"path","status"?,"body"?,"not_json"?,"delay"?,"drop"?,"times"?}
                                                      -> {"ok": true, "queued": n}
  clear_faults   {}                                   -> {"ok": true}
  log            {"since"?: n, "clear"?: bool}        -> {"entries": [...], "last": n}
  rate_limit     {"path", "limit"?, "window"?}        -> {"ok": true}   at most "limit" calls
                                                         of the path in "window" seconds (60);
                                                         more get 429; no "limit" lifts it
Calls of the local Zovra Core (CoreControl):
  reset          {}                                   -> {"ok": true}   everything forgotten
  seed_device    {"email"?}                           -> {"device_id","device_secret","email"}
  email_code     {"email"}                            -> {"code"}       the pending code
  google_code    {"email","code_challenge","redirect_uri"} -> {"code"}  what the consent page
                                                         would hand the browser
  settings       {"zovr_version"?,"studio_version"?,"studio_sha256"?,"token_lifetime"?}
                                                      -> {"settings"}   "studio_sha256" is
                                                         named by /v1/version when not ""
  adopt          {"email","title","version"}          -> {"ok": true}   next /v1/advances
                                                         of that account reports it as new
  spaces         {}                                   -> {"spaces": [...]} every space whole
  forget_sessions {}                                  -> {"ok": true, "forgotten": n}  every
                                                         session token is refused from now on,
                                                         as after a restart that lost them

The request log keeps request bodies with the values of codes, verifiers, secrets and tokens
replaced, so reading it reveals nothing that signs a device in.
"""

import hmac
import json
import math
import os
import re
import secrets
import time

from .common import (MAX_FAULT_DELAY, MAX_LOG, MAX_LOGGED_BODY, CallError, normal_email,
                     require_str)
from .state import empty_state, write_whole

CONTROL_TOKEN_FILE = "control.token"
CONTROL_TOKEN_HEADER = "X-Control-Token"
REDACTED = "[redacted]"
# A member named like "key": "value" in a body that isn't JSON, with its value up to where it ends.
MEMBER_TEXT_RE = re.compile(r'"((?:[^"\\]|\\.)*)"(\s*:\s*)("(?:[^"\\]|\\.)*"?|[^\s,:"{}\[\]]*)')


def secret_member(name):
    name = name.lower()
    return name == "code" or name.endswith(("verifier", "secret", "token"))


def redact(value):
    if isinstance(value, dict):
        return {k: REDACTED if secret_member(k) else redact(v) for k, v in value.items()}
    if isinstance(value, list):
        return [redact(v) for v in value]
    return value


def logged_body(raw):
    """(text, truncated): the request body as the log keeps it, secret members' values replaced."""
    text = raw.decode("utf-8", "replace")
    try:
        value = json.loads(text)
        hidden = redact(value)
        if hidden != value:
            text = json.dumps(hidden, ensure_ascii=False, separators=(",", ":"))
    except (ValueError, RecursionError):
        # Cut-off or malformed JSON may still carry a code that works.
        text = MEMBER_TEXT_RE.sub(lambda m: m.group(0) if not secret_member(m.group(1)) else
                                  f'"{m.group(1)}"{m.group(2)}"{REDACTED}"', text)
    return text[:MAX_LOGGED_BODY], len(text) > MAX_LOGGED_BODY


class Control:
    """The request log, queued faults and the control token; needs the service's `lock`."""

    CONTROL_CALLS = ("fault", "clear_faults", "log", "rate_limit")

    def open_control(self, folder):
        self.log = []
        self.log_count = 0
        self.faults = {}     # path -> [fault, ...]
        self.rate_limits = {}  # path -> (limit, window, [times of the calls let through])
        self.control_token = secrets.token_hex(32)
        write_whole(os.path.join(folder, CONTROL_TOKEN_FILE), self.control_token.encode("ascii"))

    def control_token_matches(self, offered):
        if not isinstance(offered, str):
            return False
        # Header values arrive decoded as Latin-1, so this gives back their bytes.
        return hmac.compare_digest(offered.strip().encode("latin-1", "replace"),
                                   self.control_token.encode("ascii"))

    def add_log(self, entry):
        with self.lock:
            self.log_count += 1
            entry["n"] = self.log_count
            self.log.append(entry)
            if len(self.log) > MAX_LOG:
                del self.log[:len(self.log) - MAX_LOG]

    def take_fault(self, path):
        with self.lock:
            queue = self.faults.get(path)
            if not queue:
                return None
            fault = queue[0]
            fault["times"] -= 1
            if fault["times"] <= 0:
                queue.pop(0)
            return fault

    def control_fault(self, body):
        path = require_str(body, "path", 1024)
        fault = {"times": body.get("times", 1), "delay": body.get("delay", 0),
                 "drop": body.get("drop") is True, "status": body.get("status"),
                 "body": body.get("body"), "not_json": body.get("not_json") is True}
        if type(fault["times"]) is not int or fault["times"] < 1:
            raise CallError(400, '"times" must be a whole number of 1 or more.')
        if type(fault["delay"]) not in (int, float) or not 0 <= fault["delay"] <= MAX_FAULT_DELAY:
            raise CallError(400, f'"delay" must be 0 to {MAX_FAULT_DELAY:g} seconds.')
        if fault["status"] is not None and (type(fault["status"]) is not int
                                            or not 100 <= fault["status"] <= 599):
            raise CallError(400, '"status" must be an HTTP status.')
        if fault["status"] is None and (fault["body"] is not None or fault["not_json"]):
            fault["status"] = 200
        with self.lock:
            queue = self.faults.setdefault(path, [])
            queue.append(fault)
            return {"ok": True, "queued": len(queue)}

    def control_rate_limit(self, body):
        path = require_str(body, "path", 1024)
        limit, window = body.get("limit"), body.get("window", 60)
        if limit is not None and (type(limit) is not int or limit < 0):
            raise CallError(400, '"limit" must be a whole number of 0 or more.')
        if type(window) not in (int, float) or not 0 < window <= 86400:
            raise CallError(400, '"window" must be above 0 and at most 86400 seconds.')
        with self.lock:
            if limit is None:
                self.rate_limits.pop(path, None)
            else:
                self.rate_limits[path] = (limit, window, [])
        return {"ok": True}

    def over_rate_limit(self, path):
        """Seconds until the path takes a call again, or 0 when this call may go through."""
        with self.lock:
            if path not in self.rate_limits:
                return 0
            limit, window, times = self.rate_limits[path]
            now = time.monotonic()
            times[:] = [t for t in times if t > now - window]
            if len(times) < limit:
                times.append(now)
                return 0
            return max(1, math.ceil((times[0] + window - now) if times else window))

    def control_clear_faults(self, _body):
        with self.lock:
            self.faults = {}
        return {"ok": True}

    def control_log(self, body):
        since = body.get("since", 0)
        if type(since) is not int:
            raise CallError(400, '"since" must be a whole number.')
        with self.lock:
            entries = [e for e in self.log if e["n"] > since]
            if body.get("clear") is True:
                self.log = []
            return {"entries": entries, "last": self.log_count}


class CoreControl(Control):
    """The local Zovra Core's own control calls."""

    CONTROL_CALLS = Control.CONTROL_CALLS + ("reset", "seed_device", "email_code", "google_code",
                                             "settings", "adopt", "spaces", "forget_sessions")

    def control_reset(self, _body):
        with self.lock:
            self.store.wipe()
            self.state = empty_state()
            self.spaces = {}
            self.nonces = {}
            self.presence.clear()
            self.last_seen.clear()
            self.log = []
            self.faults = {}
            self.rate_limits = {}
            self.save()
        return {"ok": True}

    def control_seed_device(self, body):
        email = normal_email(body.get("email", "dev@example.com"))
        if email is None:
            raise CallError(400, "Type a full email address.")
        with self.lock:
            return self.new_device(email, str(body.get("device_name", "seeded device")))

    def control_email_code(self, body):
        email = normal_email(body.get("email"))
        with self.lock:
            pending = self.state["email_codes"].get(email)
            if pending is None:
                raise CallError(404, "No code is waiting for that address.")
            return {"code": pending["code"]}

    def control_google_code(self, body):
        return {"code": self.grant_google_code(body.get("email"), body.get("code_challenge"),
                                               body.get("code_challenge_method", "S256"),
                                               body.get("redirect_uri"))}

    def control_settings(self, body):
        with self.lock:
            settings = dict(self.state["settings"])
            for key in ("zovr_version", "studio_version", "studio_sha256"):
                if key in body:
                    settings[key] = require_str(body, key, 100)
            if "token_lifetime" in body:
                lifetime = body["token_lifetime"]
                if type(lifetime) not in (int, float) or lifetime <= 0:
                    raise CallError(400, '"token_lifetime" must be a number of seconds above 0.')
                settings["token_lifetime"] = lifetime
            self.state["settings"] = settings
            self.save()
            return {"settings": settings}

    def control_adopt(self, body):
        email = normal_email(body.get("email"))
        if email is None:
            raise CallError(400, "Type a full email address.")
        item = {"title": require_str(body, "title", 1000),
                "version": require_str(body, "version", 100)}
        with self.lock:
            self.account(email)["adopted"].append(item)
            self.save()
        return {"ok": True}

    def control_spaces(self, _body):
        with self.lock:
            return {"spaces": [{"space": sid, **json.loads(json.dumps(s))}
                               for sid, s in self.spaces.items()]}

    def control_forget_sessions(self, _body):
        with self.lock:
            forgotten = len(self.state["sessions"])
            self.state["sessions"] = {}
            self.save()
        return {"ok": True, "forgotten": forgotten}
