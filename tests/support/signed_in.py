"""tests/support/signed_in.py — a temporary HOME whose Studio opens signed in: a device seeded at
the local Zovra Core and its record left in the old key file, which the key store reads when the
session bus is out of reach (as in every UI test) and never writes. Standard library only.
"""

import json
import os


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
