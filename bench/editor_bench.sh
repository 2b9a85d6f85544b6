#!/usr/bin/env bash
# bench/editor_bench.sh — builds the optimised tree and runs the code editor benchmark on an X server
# of its own.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench"  # a tree of its own: build/release keeps its build type
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOVRA_TESTS=ON -DZOVRA_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target editor_bench
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
# A dead session bus address: without one, D-Bus would auto-launch a bus for the X server.
HOME="$home" SDL_VIDEODRIVER=x11 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent timeout 120 xvfb-run -a -s "-screen 0 1920x1080x24" "$build/bench/editor_bench"
