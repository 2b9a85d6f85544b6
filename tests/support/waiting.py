"""tests/support/waiting.py — the one way a Python test waits: look at a condition until it holds
or a time limit passes, then fail with what was awaited and the state last seen. Standard library
only.

    line = eventually(lambda: find_line(run), 30, "the window's first frame", lambda: run.describe())
"""

import time

LONGEST_PAUSE = 0.05  # seconds between two looks, once the wait has gone on a while


class TimedOut(AssertionError):
    """A wait whose condition still did not hold at its limit."""


def eventually(condition, limit, what, describe=None, longest_pause=LONGEST_PAUSE):
    """The first true value `condition()` gives; after `limit` seconds without one, TimedOut naming
    `what` and what `describe()` (if given) reports of the state then. The condition is looked at
    once more at the limit, so a slow machine that got there late still passes. A condition that
    costs much (a walk of two trees) looks less often: `longest_pause` seconds apart at most."""
    deadline = time.monotonic() + limit
    pause = min(0.001, longest_pause)
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            value = condition()
            if value:
                return value
            seen = f"; saw {describe()}" if describe else ""
            raise TimedOut(f"waited {limit:g} s for {what}{seen}")
        time.sleep(pause)
        pause = min(pause * 2, longest_pause)
