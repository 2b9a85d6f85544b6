#!/usr/bin/env bash
# scripts/run.sh — installs what is missing, builds the Studio and starts it. Unless ZOVR_CORE_URL
# points the Studio at another service, it first starts the local Zovra Core
# (tools/zovra_core_local.py, its state kept in <data folder>/zovra-core-local) on a port it picks,
# leaves the service's lines (the e-mailed sign-in codes) on this terminal, and stops the service
# when the Studio exits. Unless ZOVR_ANTHROPIC_URL and ZOVR_OPENAI_URL are both set, it also starts
# the local stand-ins of the two AI services (tools/ai_apis_local.py) and points the assistant at
# them; any API key typed in Settings works with them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"

# Only the Studio: the benchmarks and tests are scripts/test.sh's. Once configured, ninja re-runs
# CMake by itself when a CMakeLists.txt changes.
build="$root/build/release"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOVRA_TESTS=OFF -DZOVRA_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "$(nproc)" --target zovra-studio
studio="$build/zovra-studio"

# Starts a stand-in over tools/core_local/ with its output on fd 3 (the Zovra Core) or 4 (the AI
# services); sets stand_in_url, or fails.
start_stand_in() {  # name, program, state folder, fd
  local name="$1" program="$2" state="$3" fd="$4" first=""
  mkdir -p "$state"
  if [ "$fd" = 3 ]; then
    exec 3< <(exec /usr/bin/python3 "$program" --state "$state" --port 0)
  else
    exec 4< <(exec /usr/bin/python3 "$program" --state "$state" --port 0)
  fi
  stand_in_pids+=("$!")
  # Its first line names the address: "<name> listening on http://127.0.0.1:PORT".
  IFS= read -r -t 30 first <&"$fd" || true
  stand_in_url="${first##* listening on }"
  if [[ ! "$stand_in_url" =~ ^http://127\.0\.0\.1:[0-9]+$ ]]; then
    echo "run: $name did not start${first:+ ($first)}" >&2
    exit 1
  fi
  echo "$first"
}
stand_in_pids=()
stop_stand_ins() {
  local pid
  for pid in "${stand_in_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_stand_ins EXIT
data="${XDG_DATA_HOME:-$HOME/.local/share}"

if [ -z "${ZOVR_ANTHROPIC_URL:-}" ] || [ -z "${ZOVR_OPENAI_URL:-}" ]; then
  start_stand_in "the local AI services" "$root/tools/ai_apis_local.py" "$data/zovra-ai-apis-local" 4
  export ZOVR_ANTHROPIC_URL="${ZOVR_ANTHROPIC_URL:-$stand_in_url}" ZOVR_OPENAI_URL="${ZOVR_OPENAI_URL:-$stand_in_url}"
  echo "run: the assistant answers from the local AI services; any API key typed in Settings works."
fi

if [ -n "${ZOVR_CORE_URL:-}" ]; then
  status=0
  "$studio" 4<&- || status=$?
  exit "$status"
fi

start_stand_in "the local Zovra Core" "$root/tools/zovra_core_local.py" "$data/zovra-core-local" 3
url="$stand_in_url"
echo "run: sign in with any e-mail address; the code appears below."
cat <&3 &

status=0
# "Continue with Google" goes to the local core's stand-in of the consent page.
ZOVR_CORE_URL="$url" ZOVR_GOOGLE_AUTH_URL="$url/o/oauth2/v2/auth" "$studio" 3<&- 4<&- || status=$?
exit "$status"
