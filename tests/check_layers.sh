#!/usr/bin/env bash
# The layers depend one way: runtime/ never includes window/ or studio/ or the toolkit;
# window/ never includes studio/; studio/ includes only runtime/ and window/ headers.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
status=0
check() {
  local dir="$1" pattern="$2" why="$3" hits
  hits="$(find "$dir" \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z |
    xargs -0 grep -nE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($pattern)" 2>/dev/null || true)"
  if [ -n "$hits" ]; then
    echo "$why:"; echo "$hits"; status=1
  fi
}
check runtime 'window/|studio/|imgui|SDL|GL/|vterm' "runtime/ must not include the window layer, the Studio or the toolkit"
check window 'studio/' "window/ must not include the Studio"
check studio 'imgui|SDL|GL/|curl/|vterm|libsecret|nlohmann|openssl|unicode/' "studio/ includes only runtime/ and window/ headers"
exit $status
