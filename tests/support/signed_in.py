"""tests/support/signed_in.py — a temporary HOME whose Studio opens signed in: a device seeded at
the local Zovra Core and its record left in the old key file, which the key store reads when the
session bus is out of reach (as in every UI test) and never writes; and signed calls as that device, with the local Zovra Core's own signing.
"""

import json
import os
import secrets
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from tools.core_local.auth import request_signature, session_signature  # noqa: E402


def sign_in(core, home, email="ada@example.com"):
    """Seeds a device for `email` at `core` (tests/support/local_core.py) and writes its record
    under `home`; returns the variables the Studio must run with."""
    seeded = core.control("seed_device", {"email": email})
    config = os.path.join(home, ".config")
    keys = os.path.join(config, "zovr", "keys")
    os.makedirs(keys, mode=0o700, exist_ok=True)
    record = {"id": seeded["device_id"], "secret": seeded["device_secret"], "email": email}
    path = os.path.join(keys, "device")
    with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
        json.dump(record, f)
    return {"XDG_CONFIG_HOME": config, "ZOVR_CORE_URL": core.url}


def device_record(home):
    """The device record sign_in left under `home`: its "id", "secret" and "email"."""
    with open(os.path.join(home, ".config", "zovr", "keys", "device"), encoding="utf-8") as f:
        return json.load(f)


def signed_post(core, home, path, value):
    """(status, parsed reply) of a signed POST to `core` as the device signed in under `home`:
    a session first, then the call with its token, time stamp, nonce and signature."""
    device = device_record(home)

    def stamp():
        return f"{time.time():.6f}", secrets.token_hex(12)

    ts, nonce = stamp()
    status, session = core.post("/v1/session", {
        "device_id": device["id"], "ts": ts, "nonce": nonce,
        "sig": session_signature(device["secret"], device["id"], ts, nonce)})
    if status != 200:
        return status, session
    raw = json.dumps(value).encode()
    ts, nonce = stamp()
    return core.post(path, raw, {
        "Authorization": "Bearer " + session["token"], "X-TS": ts, "X-Nonce": nonce,
        "X-Sig": request_signature(device["secret"], path, ts, nonce, raw)})
