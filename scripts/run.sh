#!/usr/bin/env bash
# scripts/run.sh — installs what is missing, builds the Studio and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/setup.sh"

build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOVRA_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
if [ -x "$build/zovra-studio" ]; then
  exec "$build/zovra-studio"
fi
echo "run: the runtime is built; the Studio's window is not part of this build yet."
