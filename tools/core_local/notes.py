"""The language guide, advance reports and versions: /v1/guide, /v1/advance, /v1/advances and
/v1/version. Shapes the Studio doesn't read are ours: /v1/advance -> {"ok": true}.
"""

import time

from .common import CallError, require_str

CALLS = {
    "/v1/guide": "call_guide",
    "/v1/advance": "call_advance",
    "/v1/advances": "call_advances",
    "/v1/version": "call_version",
}

GUIDE = """# Zovra — the local Zovra Core's guide

This guide comes from the local Zovra Core, a stand-in for the real service. Its compiler
understands only a small part of Zovra; everything else is reported as a problem that says
"the local stand-in compiler can't translate …". Write programs inside that part:

```zv
# A comment runs to the end of the line.
fn main():
    var total = 0              # a variable (int)
    let name = "Zovra"         # a constant (str)
    var ratio: float = 0.5     # an optional type: int, float, bool or str
    for i in 0..10:            # i = 0, 1, …, 9; `par for` is accepted too
        if i % 2 == 0:
            total += i
        elif i == 7:
            continue
        else:
            ratio = ratio * 1.5
    while total > 10 and not false:
        total -= 3
    print("hello from", name, total, ratio, total > 3)
    print("pi is about", 4.0 * float(total) / 10.0)
```

- One function, `fn main():`; its body, indented with spaces, is the program.
- Values: int (whole numbers, exact up to ±2^53), float (1.0, 2.5e3), bool (true, false) and str
  ("text" with the escapes \\n \\t \\r \\\\ \\" \\0).
- Operators: + - * / % (% on whole numbers; / on two ints rounds toward zero), comparisons
  == != < <= > >=, and `and`, `or`, `not`. `+` joins two texts.
- Types never mix on their own: write float(n) or int(x); str(v) turns any value into text.
- rand(n) gives a float from 0 up to 1, always the same for the same whole number n.
- print(a, b, …) writes its values separated by one blank and ends the line. Floats print with
  a point (3.0), bools as true and false.
- Dividing by zero, or a whole number beyond ±2^53 being stored, stops the program with
  "Zovra runtime error at main.zv:LINE: …".
- Not available here: other functions, lists, maps, structs, `use`, `gpu`, `step` and `const`.
"""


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
