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
# - Keys, job names, phases and dialog kinds are named, never written out: a string literal as the
#   first argument of a state_* or job function (or inside a call there, concat("ac.status:", p)),
#   of show_dialog, show_view or show_screen, or as the value a phase key (k…Phase) or kDialogKind
#   is set to or compared with (state_set, state_is; "" is no value) fails, in studio/*.cpp.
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

key_calls='state_[a-z_]+|job_[a-z_]+|take_job_[a-z_]+(<[^>(]*>)?|core_post_(prepared_)?job|start_[a-z_]*job(_with)?|end_run_job|file_finished_job|show_dialog|show_view|show_screen'
for file in studio/*.cpp; do
  [ -e "$file" ] || continue
  while IFS=: read -r line _; do
    [ -n "$line" ] || continue
    echo "$file:$line: a bare key, job name, view or dialog kind: use its constant from the owner's header"
    status=1
  done <<<"$(grep -nE "\b($key_calls)\(([a-z_]+\()*\"" "$file" || true)"
  while IFS=: read -r line _; do
    [ -n "$line" ] || continue
    echo "$file:$line: a bare phase or dialog kind: use its constant beside the key in the owner's header"
    status=1
  done <<<"$(grep -nE '\b(state_set|state_is)\((k[A-Za-z0-9]*Phase|kDialogKind),[[:space:]]*"[^"]' "$file" || true)"
done
exit $status
