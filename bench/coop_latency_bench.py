#!/usr/bin/env python3
"""bench/coop_latency_bench.py — the time from a save in one Studio to the text on the other
Studio's disk: two zovra-studio-headless (tests/coop/) with the shared project open on both and
the local Zovra Core on loopback, over 20 edits saved at random moments of the sync round. Prints
the median and the worst; checks nothing.

    coop_latency_bench.py PATH-TO-zovra-studio-headless   (build it in Release to measure)
"""

import random
import statistics
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "coop"))
from coop_e2e import Pair, settle  # noqa: E402

EDITS = 20
POLL = 0.005      # seconds between looks at the other disk
LIMIT = 30.0      # seconds before an edit counts as lost
ROUND = 2.5       # seconds: a round's pause plus about one exchange; saves land anywhere in it


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1].strip())
        return 2
    with tempfile.TemporaryDirectory(prefix="zovr-coop-bench-") as tmp:
        pair = Pair(sys.argv[1], tmp, {"main.zv": "fn main():\n"})
        try:
            settle(pair.ada, pair.bob, "team", "team", ["fn main():\n"])
            for studio in (pair.ada, pair.bob):
                studio.open("team/main.zv")
            other = pair.bob.root / "team" / "main.zv"
            ada_file = pair.ada.root / "team" / "main.zv"
            times = []
            moments = random.Random(7)  # fixed, so runs compare
            for n in range(EDITS):
                # Right after an arrival is always the same moment of the round: wait a random
                # part of a round first, so the worst case is sampled too.
                time.sleep(moments.uniform(0, ROUND))
                text = f"fn main():\n    print({n})\n"
                pair.ada.type("team/main.zv", text)
                while ada_file.read_text() != text:  # saved by automatic saving, next frame
                    time.sleep(POLL)
                saved = time.monotonic()
                while other.read_text() != text:
                    if time.monotonic() - saved > LIMIT:
                        raise SystemExit(f"edit {n} never arrived")
                    time.sleep(POLL)
                times.append(time.monotonic() - saved)
        finally:
            pair.close()
    print(f"save to the other disk, {EDITS} edits: median {statistics.median(times):.2f} s, "
          f"worst {max(times):.2f} s (a round every 2 s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
