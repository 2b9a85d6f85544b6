#!/usr/bin/env bash
# Only a key's module writes it; the others call the owner's function. The rule:
# - A state key's module is the one of the studio/ header that declares it on one line
#   (`inline constexpr std::string_view kName = "...";`), named as check_layers.sh names a file's
#   module: the part of the file name before the first "_" or "." (core_jobs.h -> core).
# - A write is state_set, state_set_shared, state_copy (its first key) or state_splice whose first
#   argument begins with a declared constant: kName, or a call on it such as concat(kName, proj)
#   for a key family. A write from a studio/ file of another module fails.
# - A key every module may write says so on its line: its comment begins "shared:".
# Writes through a key held in a variable are not seen. Usage: check_owners.sh [source root]
set -euo pipefail
cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}"
module_of() {
  local name
  name="$(basename "$1")"
  echo "${name%%[_.]*}"
}

# name module shared, one declared key a line
declared=""
for header in studio/*.h; do
  [ -e "$header" ] || continue
  module="$(module_of "$header")"
  declared+="$(sed -nE 's@^[[:space:]]*inline constexpr std::string_view (k[A-Za-z0-9]+) =[^;]*;[[:space:]]*(//[[:space:]]*(shared:)?)?.*@\1 '"$module"' \3@p' "$header")"$'\n'
done

status=0
for file in studio/*.cpp studio/*.h; do
  [ -e "$file" ] || continue
  module="$(module_of "$file")"
  # file:line:key of every write whose first argument starts with a constant
  writes="$(grep -nE '\bstate_(set|set_shared|copy|splice)\(' "$file" |
    sed -nE 's@^([0-9]+):.*\bstate_(set|set_shared|copy|splice)\(([a-z_]+\()*(k[A-Za-z0-9]+)\b.*@\1 \4@p' || true)"
  while read -r line key; do
    [ -n "$key" ] || continue
    read -r _ owner shared <<<"$(grep -m1 -E "^$key " <<<"$declared" || true)"
    [ -n "${owner:-}" ] || continue
    if [ "$owner" != "$module" ] && [ -z "${shared:-}" ]; then
      echo "$file:$line: writes $key, a key of $owner (studio/$owner*.h): call $owner's function for it"
      status=1
    fi
  done <<<"$writes"
done
exit $status
