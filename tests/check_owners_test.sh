#!/usr/bin/env bash
# The ownership check on a small source tree: the owner's writes and writes of shared keys pass,
# a write into another module's keys fails and is named, in each form a write takes.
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
cat >"$root/studio/core_pipeline.cpp" <<'EOF'
  state_set(kPipelinePhase, "checking");
  state_set(concat(kLastErrorsPrefix, proj), "");
EOF
cat >"$root/studio/main.cpp" <<'EOF'
  state_set(kHere, "1");
  state_copy(kView, kCoreStatus);
  if (state_get(kPipelinePhase).empty()) set_core_status(200);
EOF
"$here/check_owners.sh" "$root" || { echo "FAIL: the owner's writes or a shared key's were refused"; exit 1; }

# Each planted line writes a key of core from main.cpp.
planted=(
  'state_set(kCoreStatus, "200");'
  '  if (ok) state_set(kPipelinePhase, "");'
  'state_set(concat(kLastErrorsPrefix, proj), text);'
  'state_set_shared(kCoreStatus, text);'
  'state_copy(kCoreStatus, kView);'
  'state_splice(kCoreStatus, text, 0, 0, "x");'
)
for line in "${planted[@]}"; do
  cp "$root/studio/main.cpp" "$root/main.cpp.kept"
  printf '%s\n' "$line" >>"$root/studio/main.cpp"
  if out="$("$here/check_owners.sh" "$root")"; then
    echo "FAIL: passed a write into core's keys: $line"; exit 1
  fi
  grep -qF "studio/main.cpp:4:" <<<"$out" || { echo "FAIL: the message does not name studio/main.cpp:4: $out"; exit 1; }
  mv "$root/main.cpp.kept" "$root/studio/main.cpp"
done
echo "ok"
