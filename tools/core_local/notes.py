"""The language guide, advance reports and versions: /v1/guide, /v1/advance, /v1/advances and
/v1/version. Shapes the Studio doesn't read are ours: /v1/advance -> {"ok": true}.
"""

import time

from .common import CallError, require_str
from .compiler import GUIDE

CALLS = {
    "/v1/guide": "call_guide",
    "/v1/advance": "call_advance",
    "/v1/advances": "call_advances",
    "/v1/version": "call_version",
}


class NoteCalls:
    """Mixed into the local core's model; uses its lock, state and store."""

    def call_guide(self, _device, _body):
        return {"guide": GUIDE}

    def call_version(self, _device, _body):
        with self.lock:
            settings = self.state["settings"]
            reply = {"zovr": settings["zovr_version"], "studio": settings["studio_version"]}
            if settings["studio_sha256"]:
                reply["studio_sha256"] = settings["studio_sha256"]
            return reply

    def call_advance(self, device, body):
        record = {k: require_str(body, k) for k in ("kind", "title", "text", "code", "errors")}
        if record["kind"] not in ("proposal", "bug", "lesson"):
            raise CallError(400, 'An advance is a "proposal", a "bug" or a "lesson".')
        email = self.device_email(device)
        with self.lock:
            try:
                self.store.add_advance({"time": time.time(), "email": email, "device": device,
                                        **record})
            except OSError as e:
                raise CallError(500, f"The local Zovra Core couldn't save it: {e.strerror}")
            self.account(email)["advances"] += 1
            self.save()
        return {"ok": True}

    def call_advances(self, device, _body):
        email = self.device_email(device)
        with self.lock:
            account = self.account(email)
            news, account["adopted"] = account["adopted"], []
            if news:
                self.save()
            return {"total": account["advances"], "new": news}
