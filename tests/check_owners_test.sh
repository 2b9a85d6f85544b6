#!/usr/bin/env bash
# The ownership check on a small source tree: the owner's writes and starts and writes of shared
# keys pass; a write into another module's keys, or a start of its job, fails and is named, in
# each form a write or start takes; so does a key, job, phase or dialog kind written out as a literal.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/studio"
cat >"$root/studio/core.h" <<'EOF'
inline constexpr std::string_view kPipelinePhase = "phase";
inline constexpr std::string_view kCoreStatus = "core.status";  // the last reply's status
inline constexpr std::string_view kLastErrorsPrefix = "ac.lasterr:";  // + proj
inline constexpr std::string_view kHere = "here";  // shared: written by every module
EOF
cat >"$root/studio/core_jobs.h" <<'EOF'
inline constexpr std::string_view kCompileJob = "compile";  // core: Preview's compile
EOF
cat >"$root/studio/main_view.h" <<'EOF'
inline constexpr std::string_view kDialogKind = "dialog";
inline constexpr std::string_view kAdvancesPhase = "adv.phase";
inline constexpr std::string_view kTrashDialog = "trash";
EOF
cat >"$root/studio/core_pipeline.cpp" <<'EOF'
  core_post_job(kCompileJob, "/v1/compile", body);
  state_set(kPipelinePhase, kPipelineChecking);
  state_set(concat(kLastErrorsPrefix, proj), "");
EOF
cat >"$root/studio/main.cpp" <<'EOF'
  state_set(kHere, "1");
  state_copy(kView, kCoreStatus);
  if (state_get(kPipelinePhase).empty()) set_core_status(200);
EOF
cat >"$root/studio/main_explorer.cpp" <<'EOF'
  state_set(kDialogKind, kTrashDialog);
  state_set(kAdvancesPhase, "");
  const int64_t click = tree_row(name, 0, "file", false, state_get(kCurrentFile) == child);
EOF
"$here/check_owners.sh" "$root" || { echo "FAIL: the owner's writes and starts, a shared key's or named values were refused"; exit 1; }

# Each planted line writes a key of core, or starts its job, from main.cpp.
planted=(
  'state_set(kCoreStatus, "200");'
  '  if (ok) state_set(kPipelinePhase, "");'
  'state_set(concat(kLastErrorsPrefix, proj), text);'
  'state_set_shared(kCoreStatus, text);'
  'state_copy(kCoreStatus, kView);'
  'state_splice(kCoreStatus, text, 0, 0, "x");'
  'core_post_job(kCompileJob, "/v1/compile", compiler_request(files, "linux"));'
  'core_post_prepared_job(kCompileJob, "/v1/compile", std::move(body));'
  'start_shell_job(kCompileJob, home_dir(), args);'
)
# Each of these writes a key, job name, phase or dialog kind out, in main.cpp's own business.
planted+=(
  'state_get("adv.phase");'
  'if (state_is(concat("ac.status:", proj), kOk)) return;'
  'if (job_ready("adv")) read_advances();'
  'take_job_prepared_as<Advances>("adv");'
  'core_post_job("ver", "/v1/version", "{}");'
  'state_set(kAdvancesPhase, "asking");'
  'if (state_is(kDialogKind, "trash")) return;'
  'show_dialog("invite");'
)
for line in "${planted[@]}"; do
  cp "$root/studio/main.cpp" "$root/main.cpp.kept"
  printf '%s\n' "$line" >>"$root/studio/main.cpp"
  if out="$("$here/check_owners.sh" "$root")"; then
    echo "FAIL: passed a cross-module write or start, or a bare key: $line"; exit 1
  fi
  grep -qF "studio/main.cpp:4:" <<<"$out" || { echo "FAIL: the message does not name studio/main.cpp:4: $out"; exit 1; }
  mv "$root/main.cpp.kept" "$root/studio/main.cpp"
done
echo "ok"
