"""Checks and compiles: /v1/check, /v1/autocheck and /v1/compile, answered by the local
compiler. They only read their request, so they run outside the model's lock.
"""

from .common import CallError, require_str
from .compiler import check_project, compile_project

CALLS = {
    "/v1/check": "call_check",
    "/v1/autocheck": "call_check",
    "/v1/compile": "call_compile",
}


class BuildCalls:
    """Mixed into the local core's model; needs nothing of it."""

    @staticmethod
    def project(body):
        files = body.get("files")
        if not isinstance(files, dict) or not all(isinstance(v, str) for v in files.values()):
            raise CallError(400, 'The request needs "files" as an object of texts.')
        return files, require_str(body, "main", 1024)

    def call_check(self, _device, body):
        problems = check_project(*self.project(body))
        return {"ok": True} if not problems else {"ok": False, "messages": "\n".join(problems)}

    def call_compile(self, _device, body):
        files, main = self.project(body)
        target = require_str(body, "target", 64)
        if target != "linux":
            raise CallError(400, f"The local Zovra Core builds only for linux, not {target}.")
        return compile_project(files, main)
