#!/usr/bin/env bash
# bench/versions_bench.sh — builds the optimised tree and runs the Versions page benchmark on an X server
# of its own.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench"  # a tree of its own: build/release keeps its build type
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOVRA_TESTS=ON -DZOVRA_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target versions_bench
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
# A dead session bus address: without one, D-Bus would auto-launch a bus for the X server.
# 200 files, then the large projects: 1,000 and 10,000 files, each under a fresh HOME.
for files in 200 1000 10000; do
  rm -rf "${home:?}"/*
  HOME="$home" SDL_VIDEODRIVER=x11 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent timeout 300 xvfb-run -a -s "-screen 0 1920x1080x24" "$build/bench/versions_bench" "$files"
done
