#!/usr/bin/env bash
# The layer check on small source trees: a known module prefix passes, an unknown one fails.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/runtime" "$root/window" "$root/studio"
cp "$here/../runtime/error.h" "$root/runtime/"
touch "$root/studio/core_sign.cpp" "$root/studio/learn.h" "$root/studio/main.cpp"
"$here/check_layers.sh" "$root" || { echo "FAIL: known module prefixes were refused"; exit 1; }
for stray in notes.cpp mainx_view.cpp Main.cpp zv.h; do
  touch "$root/studio/$stray"
  if out="$("$here/check_layers.sh" "$root")"; then
    echo "FAIL: studio/$stray passed the check"; exit 1
  fi
  grep -qF "studio/$stray" <<<"$out" || { echo "FAIL: the message does not name studio/$stray: $out"; exit 1; }
  rm "$root/studio/$stray"
done
echo "ok"
