#!/usr/bin/env bash
# The benches' brief check on stand-in benches: real figures pass; a failed run, a run without
# figures and every form of an empty figure fail.
set -euo pipefail
check="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/bench/brief_check.sh"
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
stand_in() { printf '#!/bin/sh\n%s\n' "$1" >"$dir/bench"; chmod +x "$dir/bench"; }
stand_in 'echo "frame CPU time: median 1.250 ms of 150 frames"; echo "ratio 1.10 times (target <= 2)"'
"$check" "$dir/bench" >/dev/null || { echo "FAIL: real figures were refused"; exit 1; }
while IFS= read -r body; do
  stand_in "$body"
  if "$check" "$dir/bench" >/dev/null; then echo "FAIL: passed: $body"; exit 1; fi
done <<'CASES'
echo "editor frame CPU time, typing: median 0.000 ms of 0 frames"
echo "key to pixels median 1.0 ms, p90 2.0 ms, max 3.0 ms (0 of 40 keys)"
echo "ratio -nan times"
echo "ratio inf times"
echo "no figures here"
echo "median 1.0 ms of 5 frames"; exit 1
CASES
echo "ok"
