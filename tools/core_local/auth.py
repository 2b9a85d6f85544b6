"""Sessions and sign-in: /v1/session, the e-mail code, the Google code exchange, the stand-in
of Google's consent page, and the checks every signed call passes (token, time stamp, nonce,
signature).

Shapes the Studio doesn't read are ours: /v1/auth/email/start -> {"sent": true}.
"""

import base64
import hashlib
import hmac
import html
import secrets
import time
import urllib.parse

from .common import (CHALLENGE_RE, EMAIL_CODE_LIFETIME, EMAIL_CODE_TRIES, GOOGLE_CODE_LIFETIME,
                     NONCE_KEEP, NONCE_LOG_COMPACT, NONCE_RE, SIG_RE, SIGNATURE_WINDOW, TS_RE,
                     VERIFIER_RE, CallError, normal_email, require_str, sha256_hex)

CALLS = {
    "/v1/session": "call_session",
    "/v1/auth/email/start": "call_email_start",
    "/v1/auth/email/verify": "call_email_verify",
    "/v1/auth/google": "call_google",
}
UNSIGNED_CALLS = tuple(CALLS)  # every other call is signed
GOOGLE_AUTH_PATH = "/o/oauth2/v2/auth"  # the stand-in of Google's consent page


def pkce_challenge(verifier):
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


def request_signature(secret_hex, path, ts, nonce, body):
    message = "|".join((path, ts, nonce, sha256_hex(body))).encode("utf-8")
    return hmac.new(bytes.fromhex(secret_hex), message, hashlib.sha256).hexdigest()


def session_signature(secret_hex, device_id, ts, nonce):
    message = "|".join(("session", device_id, ts, nonce)).encode("utf-8")
    return hmac.new(bytes.fromhex(secret_hex), message, hashlib.sha256).hexdigest()


def loopback_redirect(uri):
    """True for http://127.0.0.1:PORT/... style addresses, the only ones we send a browser to."""
    if not isinstance(uri, str) or len(uri) > 2048:
        return False
    try:
        parts = urllib.parse.urlsplit(uri)
        port = parts.port
    except ValueError:
        return False
    return (parts.scheme == "http" and parts.hostname in ("127.0.0.1", "localhost", "::1")
            and port is not None and not parts.username and not parts.password)


class AuthCalls:
    """Mixed into the local core's model; uses its lock, state and store."""

    @staticmethod
    def check_time(ts):
        if not isinstance(ts, str) or not TS_RE.fullmatch(ts):
            raise CallError(403, "The request's time stamp is missing or not in seconds with "
                                 "6 decimals.")
        if abs(time.time() - float(ts)) > SIGNATURE_WINDOW:
            raise CallError(403, "The request's time stamp is more than 5 minutes away from "
                                 "the service's clock — check this computer's clock.")

    @staticmethod
    def check_nonce_form(nonce):
        if not isinstance(nonce, str) or not NONCE_RE.fullmatch(nonce):
            raise CallError(403, "The request's nonce is missing or not 24 lower-case hex "
                                 "digits.")

    def use_nonce(self, ts, nonce):
        if nonce in self.nonces:
            raise CallError(403, "This nonce was used before — every request needs a fresh "
                                 "one.")
        now = time.time()
        self.nonces[nonce] = float(ts)
        try:
            self.store.add_nonce(ts, nonce)
            if self.store.nonce_lines > NONCE_LOG_COMPACT:
                self.nonces = {n: t for n, t in self.nonces.items() if t > now - NONCE_KEEP}
                self.store.rewrite_nonces(self.nonces)
        except OSError as e:
            raise CallError(500, f"The local Zovra Core couldn't save the nonce: {e.strerror}")

    def call_session(self, _device, body):
        device_id, ts, nonce, sig = (body.get(k) for k in ("device_id", "ts", "nonce", "sig"))
        with self.lock:
            device = self.state["devices"].get(device_id) if isinstance(device_id, str) else None
            if device is None:
                raise CallError(403, "This device isn't known to Zovra — sign in again.")
            self.check_time(ts)
            self.check_nonce_form(nonce)
            want = session_signature(device["secret"], device_id, ts, nonce)
            if not isinstance(sig, str) or not SIG_RE.fullmatch(sig) or not hmac.compare_digest(
                    want, sig):
                raise CallError(403, "The session signature doesn't match this device's key.")
            self.use_nonce(ts, nonce)
            now = time.time()
            lifetime = self.state["settings"]["token_lifetime"]
            sessions = self.state["sessions"]
            for token in [t for t, s in sessions.items() if s["expires"] <= now]:
                del sessions[token]
            token = secrets.token_hex(24)
            sessions[token] = {"device": device_id, "expires": now + lifetime}
            self.save()
            if float(lifetime).is_integer():
                lifetime = int(lifetime)
            return {"token": token, "expires_in": lifetime}

    def verify_signed(self, path, headers, raw):
        """The device id of a correctly signed call; raises a 403 CallError otherwise."""
        auth = (headers.get("Authorization") or "").strip()
        if auth != "Bearer" and not auth.startswith("Bearer "):
            raise CallError(403, "The request has no session token — sign in first.")
        token = auth[len("Bearer"):].strip()
        if not token:
            raise CallError(403, "The request has no session token — sign in first.")
        with self.lock:
            session = self.state["sessions"].get(token)
            if session is None:
                raise CallError(403, "This session token isn't known — ask for a new session.")
            if session["expires"] <= time.time():
                raise CallError(403, "This session has expired — ask for a new session.")
            device = self.state["devices"].get(session["device"])
            if device is None:
                raise CallError(403, "This device isn't known to Zovra — sign in again.")
            ts, nonce, sig = (headers.get(k) for k in ("X-TS", "X-Nonce", "X-Sig"))
            self.check_time(ts)
            self.check_nonce_form(nonce)
            if not isinstance(sig, str) or not SIG_RE.fullmatch(sig):
                raise CallError(403, "The request's signature is missing or not 64 lower-case "
                                     "hex digits.")
            want = request_signature(device["secret"], path, ts, nonce, raw)
            if not hmac.compare_digest(want, sig):
                raise CallError(403, "The request's signature doesn't match this device's key.")
            self.use_nonce(ts, nonce)
            self.last_seen[device["email"]] = time.time()
            return session["device"]

    def call_email_start(self, _device, body):
        email = normal_email(body.get("email"))
        if email is None:
            raise CallError(400, "Type your full email address.")
        require_str(body, "device_name", 200)
        code = f"{secrets.randbelow(10 ** 6):06d}"
        with self.lock:
            self.state["email_codes"][email] = {"code": code, "tries": 0,
                                                "expires": time.time() + EMAIL_CODE_LIFETIME}
            self.save()
        self.say(f"zovra-core-local: sign-in code for {email}: {code}")
        return {"sent": True}

    def call_email_verify(self, _device, body):
        email = normal_email(body.get("email"))
        code = require_str(body, "code", 64).strip()
        name = require_str(body, "device_name", 200)
        if email is None:
            raise CallError(400, "Type your full email address.")
        with self.lock:
            pending = self.state["email_codes"].get(email)
            if pending is None or pending["expires"] < time.time():
                raise CallError(401, "That code has expired — ask for a new one.")
            if not hmac.compare_digest(pending["code"].encode(), code.encode("utf-8")):
                pending["tries"] += 1
                if pending["tries"] >= EMAIL_CODE_TRIES:
                    del self.state["email_codes"][email]
                    self.save()
                    raise CallError(401, "Too many wrong codes — ask for a new one.")
                self.save()
                raise CallError(401, "That code isn't right — check the email and try again.")
            del self.state["email_codes"][email]
            return self.new_device(email, name)

    def grant_google_code(self, email, challenge, method, redirect_uri):
        if normal_email(email) is None:
            raise CallError(400, "Type your full email address.")
        if (method != "S256" or not isinstance(challenge, str)
                or not CHALLENGE_RE.fullmatch(challenge)):
            raise CallError(400, "Sign-in needs a PKCE code challenge made with S256.")
        if not loopback_redirect(redirect_uri):
            raise CallError(400, "Sign-in only goes back to a loopback address "
                                 "(http://127.0.0.1:PORT).")
        code = secrets.token_urlsafe(24)
        with self.lock:
            codes = self.state["google_codes"]
            now = time.time()
            for old in [c for c, g in codes.items() if g["expires"] < now]:
                del codes[old]
            codes[code] = {"email": normal_email(email), "challenge": challenge,
                           "redirect_uri": redirect_uri, "expires": now + GOOGLE_CODE_LIFETIME}
            self.save()
        return code

    def call_google(self, _device, body):
        code = require_str(body, "code", 512)
        verifier = require_str(body, "code_verifier", 512)
        redirect_uri = require_str(body, "redirect_uri", 2048)
        name = require_str(body, "device_name", 200)
        with self.lock:
            grant = self.state["google_codes"].pop(code, None)  # a code works once
            if grant is not None:
                self.save()
            if grant is None or grant["expires"] < time.time():
                raise CallError(400, "Google sign-in didn't finish: the code has expired or was "
                                     "used already. Try again.")
            if redirect_uri != grant["redirect_uri"]:
                raise CallError(400, "Google sign-in didn't finish: the redirect address "
                                     "doesn't match.")
            if not VERIFIER_RE.fullmatch(verifier) or not hmac.compare_digest(
                    pkce_challenge(verifier), grant["challenge"]):
                raise CallError(400, "Google sign-in didn't finish: the code verifier doesn't "
                                     "match the challenge.")
            return self.new_device(grant["email"], name)


# The stand-in of Google's consent page, which a browser opens with the Studio's query.

CONSENT_PAGE = """<!doctype html>
<html><head><meta charset="utf-8"><title>Sign in — local Zovra Core</title></head>
<body style="font-family:sans-serif;background:#1b1b1b;color:#eee;display:flex;
justify-content:center;padding-top:12vh">
<form method="get" action="{action}" style="width:360px">
<h2>Local Zovra Core</h2>
<p>This page stands in for Google's consent page. Sign in to the Studio as:</p>
{hidden}
<p><input name="email" type="email" value="{email}" placeholder="you@example.com"
 style="width:100%;padding:6px" autofocus></p>
<p style="color:#f88">{message}</p>
<button name="action" value="allow">Continue</button>
<button name="action" value="cancel">Cancel</button>
</form></body></html>
"""


HTML = "text/html; charset=utf-8"


def consent_page(core, query):
    """The page a browser is sent to for Google sign-in: (status, content type, body, headers)."""
    params = {k: v[0] for k, v in urllib.parse.parse_qs(query, keep_blank_values=True).items()}
    redirect_uri = params.get("redirect_uri", "")
    if not loopback_redirect(redirect_uri):
        return consent_refusal("This page sends you back only to a Studio on this computer "
                               "(http://127.0.0.1:PORT).")
    if (params.get("response_type") != "code" or params.get("code_challenge_method") != "S256"
            or not CHALLENGE_RE.fullmatch(params.get("code_challenge", ""))):
        return consent_refusal("This sign-in request has no S256 code challenge.")
    state = params.get("state", "")
    join = "&" if "?" in redirect_uri else "?"
    if params.get("action") == "cancel":
        return redirect(redirect_uri + join + urllib.parse.urlencode(
            {"error": "access_denied", "state": state}))
    message = ""
    if "email" in params:
        try:
            code = core.grant_google_code(params["email"], params["code_challenge"], "S256",
                                          redirect_uri)
            return redirect(redirect_uri + join + urllib.parse.urlencode({"code": code,
                                                                          "state": state}))
        except CallError as e:
            message = e.message
    keep = ("client_id", "redirect_uri", "response_type", "scope", "code_challenge",
            "code_challenge_method", "state", "prompt")
    hidden = "\n".join(f'<input type="hidden" name="{k}" value="{html.escape(params[k])}">'
                       for k in keep if k in params)
    page = CONSENT_PAGE.format(action=GOOGLE_AUTH_PATH, hidden=hidden,
                               email=html.escape(params.get("email", "")),
                               message=html.escape(message))
    return 200, HTML, page.encode("utf-8"), ()


def consent_refusal(message):
    page = f"<!doctype html><html><body><p>{html.escape(message)}</p></body></html>"
    return 400, HTML, page.encode("utf-8"), ()


def redirect(target):
    return 302, "text/plain; charset=utf-8", b"", (("Location", target),)


PAGES = {GOOGLE_AUTH_PATH: consent_page}  # GET path -> page(core, query)
