#!/usr/bin/env bash
# scripts/run.sh — installs what is missing, builds the Studio and starts it. Unless ZOVR_CORE_URL
# points the Studio at another service, it first starts the local Zovra Core
# (tools/zovra_core_local.py, its state kept in <data folder>/zovra-core-local) on a port it picks,
# leaves the service's lines (the e-mailed sign-in codes) on this terminal, and stops the service
# when the Studio exits.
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

if [ -n "${ZOVR_CORE_URL:-}" ]; then
  exec "$studio"
fi

state="${XDG_DATA_HOME:-$HOME/.local/share}/zovra-core-local"
mkdir -p "$state"
coproc core { exec /usr/bin/python3 "$root/tools/zovra_core_local.py" --state "$state" --port 0; }
core_pid="$core_PID"
exec 3<&"${core[0]}"
stop_core() {
  kill "$core_pid" 2>/dev/null || true
  wait "$core_pid" 2>/dev/null || true
}
trap stop_core EXIT

# Its first line names the address: "zovra-core-local listening on http://127.0.0.1:PORT".
first=""
IFS= read -r -t 30 first <&3 || true
url="${first##* listening on }"
if [[ ! "$url" =~ ^http://127\.0\.0\.1:[0-9]+$ ]]; then
  echo "run: the local Zovra Core did not start${first:+ ($first)}" >&2
  exit 1
fi
echo "$first"
echo "run: sign in with any e-mail address; the code appears below."
cat <&3 &

status=0
# "Continue with Google" goes to the local core's stand-in of the consent page.
ZOVR_CORE_URL="$url" ZOVR_GOOGLE_AUTH_URL="$url/o/oauth2/v2/auth" "$studio" 3<&- || status=$?
exit "$status"
