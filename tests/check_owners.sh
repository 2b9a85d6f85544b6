#!/usr/bin/env bash
# Only a key's module writes it; the others call the owner's function. The rule:
# - A state key's module is the one of the studio/ header that declares it on one line
#   (`inline constexpr std::string_view kName = "...";`), named as check_layers.sh names a file's
#   module: the part of the file name before the first "_" or "." (core_jobs.h -> core).
# - A write is state_set, state_set_shared, state_copy (its first key) or state_splice whose first
#   argument begins with a declared constant: kName, or a call on it such as concat(kName, proj)
#   for a key family. A write from a studio/ file of another module fails.
# - A key every module may write says so on its line: its comment begins "shared:".
# - Jobs the same way: a job name's module is the one its line in studio/core_jobs.h names
#   (`kCheckJob = "check";  // core: ...`), and a start of it (core_post_job, start_http_job,
#   start_shell_job and their kin) from a file of another module fails.
# Keys and jobs held in a variable are not seen. Usage: check_owners.sh [source root]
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

# name module, one job a line
jobs="$(sed -nE 's@^[[:space:]]*inline constexpr std::string_view (k[A-Za-z0-9]+) = "[^"]*";[[:space:]]*//[[:space:]]*([a-z]+):.*@\1 \2@p' studio/core_jobs.h 2>/dev/null || true)"

status=0
# Prints "line name" for each call of the functions whose first argument begins with a constant.
first_constants() {
  local file="$1" calls="$2"
  grep -nE "\b($calls)\(" "$file" | sed -nE 's@^([0-9]+):.*\b('"$calls"')\(([a-z_]+\()*(k[A-Za-z0-9]+)\b.*@\1 \4@p' || true
}
for file in studio/*.cpp studio/*.h; do
  [ -e "$file" ] || continue
  module="$(module_of "$file")"
  while read -r line key; do
    [ -n "$key" ] || continue
    read -r _ owner shared <<<"$(grep -m1 -E "^$key " <<<"$declared" || true)"
    if [ -n "${owner:-}" ] && [ "$owner" != "$module" ] && [ -z "${shared:-}" ]; then
      echo "$file:$line: writes $key, a key of $owner (studio/$owner*.h): call $owner's function for it"
      status=1
    fi
  done <<<"$(first_constants "$file" 'state_set|state_set_shared|state_copy|state_splice')"
  while read -r line job; do
    [ -n "$job" ] || continue
    read -r _ owner <<<"$(grep -m1 -E "^$job " <<<"$jobs" || true)"
    if [ -n "${owner:-}" ] && [ "$owner" != "$module" ]; then
      echo "$file:$line: starts $job, a job of $owner (studio/core_jobs.h): call $owner's function for it"
      status=1
    fi
  done <<<"$(first_constants "$file" 'core_post_job|core_post_prepared_job|start_http_job|start_http_job_with|start_prepared_http_job|start_shell_job')"
done
exit $status
