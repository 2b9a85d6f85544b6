"""Settings and small helpers shared by every part of the local Zovra Core."""

import hashlib
import json
import re
import unicodedata

SIGNATURE_WINDOW = 300.0        # seconds a signed time stamp may differ from the clock
NONCE_KEEP = SIGNATURE_WINDOW + 60.0  # seconds a used nonce is remembered past its time stamp
TOKEN_LIFETIME = 3600.0         # seconds a session token lives (settable through the control)
EMAIL_CODE_LIFETIME = 600.0     # seconds an e-mailed code stays valid
EMAIL_CODE_TRIES = 5            # wrong codes before a code is void
GOOGLE_CODE_LIFETIME = 600.0    # seconds a stand-in Google code stays valid
ONLINE_WINDOW = 20.0            # seconds since the last signed call that still count as online
MAX_BODY = 64 * 1024 * 1024     # bytes of request body accepted
MAX_SHARED_FILE = 8 * 1024 * 1024  # bytes of one file pushed into a space
MAX_LOG = 2000                  # request-log entries kept
MAX_LOGGED_BODY = 256 * 1024    # characters of a request body kept in the log
MAX_FAULT_DELAY = 60.0          # seconds a queued fault may hold a request
NONCE_LOG_COMPACT = 20000       # nonce-log lines written before it is rewritten
IDLE_CONNECTION_TIMEOUT = 60    # seconds a kept-alive connection may sit idle

DEFAULT_SETTINGS = {
    "zovr_version": "0.1.0-local",  # language version reported by /v1/version
    "studio_version": "0.4.10",     # latest Studio version reported by /v1/version
    "studio_sha256": "",            # the installer digest /v1/version names, when not ""
    "token_lifetime": TOKEN_LIFETIME,
}

TS_RE = re.compile(r"^[0-9]{1,12}\.[0-9]{6}$")
NONCE_RE = re.compile(r"^[0-9a-f]{24}$")
SIG_RE = re.compile(r"^[0-9a-f]{64}$")
SPACE_ID_RE = re.compile(r"^sp-[0-9a-f]{16}$")
CHALLENGE_RE = re.compile(r"^[A-Za-z0-9_-]{43}$")
VERIFIER_RE = re.compile(r"^[A-Za-z0-9._~-]{43,128}$")


class CallError(Exception):
    """A refused call: the HTTP status and the "error" text of the reply."""

    def __init__(self, status, message):
        super().__init__(message)
        self.status = status
        self.message = message


def sha256_hex(data):
    return hashlib.sha256(data).hexdigest()


def normal_email(value):
    """The trimmed, lower-cased address, or None when it is no plausible address."""
    if not isinstance(value, str):
        return None
    email = value.strip().lower()
    if "@" not in email or len(email) > 254:
        return None
    # The address is printed on our standard output; nothing in it may fake a line there or
    # turn the text around.
    if any(c.isspace() or unicodedata.category(c).startswith("C") for c in email):
        return None
    return email


def require_str(body, key, limit=None):
    value = body.get(key)
    if not isinstance(value, str):
        raise CallError(400, f'The request needs "{key}" as a text.')
    if limit is not None and len(value) > limit:
        raise CallError(400, f'"{key}" is too long.')
    return value


def require_whole(body, key):
    value = body.get(key)
    if type(value) is not int or value < 0:
        raise CallError(400, f'The request needs "{key}" as a whole number of 0 or more.')
    return value


def has_lone_surrogate(value):
    """JSON may spell characters that UTF-8 can't carry; such texts are refused whole."""
    if isinstance(value, str):
        try:
            value.encode("utf-8")
        except UnicodeEncodeError:
            return True
        return False
    if isinstance(value, dict):
        return any(has_lone_surrogate(k) or has_lone_surrogate(v) for k, v in value.items())
    if isinstance(value, list):
        return any(has_lone_surrogate(v) for v in value)
    return False


def _refuse_constant(name):
    raise ValueError(f"{name} is not JSON")


def parse_json_object(raw):
    try:
        value = json.loads(raw.decode("utf-8"), parse_constant=_refuse_constant)
        lone_surrogate = has_lone_surrogate(value)
    except (UnicodeDecodeError, ValueError, RecursionError):  # nesting too deep: RecursionError
        raise CallError(400, "The request body isn't JSON.")
    if not isinstance(value, dict):
        raise CallError(400, "The request body must be a JSON object.")
    if lone_surrogate:
        raise CallError(400, "The request holds text that isn't valid Unicode.")
    return value


def json_bytes(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
