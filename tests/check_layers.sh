#!/usr/bin/env bash
# The layers depend one way: runtime/ never includes window/ or studio/ or the toolkit;
# window/ never includes studio/; studio/ includes only runtime/ and window/ headers.
# A studio file's name starts with a module of the error report's table, or its runtime errors
# would name no module. Usage: check_layers.sh [source root]
set -euo pipefail
cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}"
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

# The module table, read from its one definition: "main.zv", "signin.zv", ... -> main signin ...
modules="$(sed -n '/kModuleNames\[\] = {/,/};/p' runtime/error.h | grep -oE '"[a-z]+\.zv"' | sed -E 's/"([a-z]+)\.zv"/\1/')"
if [ -z "$modules" ]; then
  echo "runtime/error.h: no module table (kModuleNames) found"; status=1
fi
for file in studio/*.cpp studio/*.h; do
  [ -e "$file" ] || continue
  name="$(basename "$file")"
  prefix="${name%%[_.]*}"
  if ! grep -qxF "$prefix" <<<"$modules"; then
    echo "$file: \"$prefix\" is not a module of kModuleNames in runtime/error.h (its errors would print main.zv:0)"
    status=1
  fi
done
exit $status
