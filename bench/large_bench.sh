#!/usr/bin/env bash
# bench/large_bench.sh — large projects: the in-process figures of bench/large_bench.cpp (explorer
# frame and automatic check at 1,000 and 10,000 files) and of bench/space_bench.cpp (Co-Op quiet
# round), then CPU seconds in 30 idle seconds of the Studio in demo mode with the service out of
# reach, with a flat project of 1,000 and of 10,000 files open and with the 100,000-line file's, and
# of Geany with that file when it is installed; all on an X server of this script's own, with a
# temporary HOME. --idle-only skips the in-process figures.
set -euo pipefail

measure_idle() {
  local b="$ZOVRA_BENCH_BUILD/bench" studio="$ZOVRA_BENCH_BUILD/zovra-studio"
  echo "== outside readings: 3 s to settle after the window is mapped, then 30 idle seconds"
  ZOVR_STUDIO_DEMO=1 ZOVR_STUDIO_DEMO_FILE=flat1k/main.zv ZOVR_CORE_URL=http://127.0.0.1:9 \
    "$b/process_bench" --idle 30 "Zovra Studio, demo, 1,000-file project, service unreachable" -- "$studio"
  ZOVR_STUDIO_DEMO=1 ZOVR_STUDIO_DEMO_FILE=flat/main.zv ZOVR_CORE_URL=http://127.0.0.1:9 \
    "$b/process_bench" --idle 30 "Zovra Studio, demo, 10,000-file project, service unreachable" -- "$studio"
  ZOVR_STUDIO_DEMO=1 ZOVR_STUDIO_DEMO_FILE=big/main.zv ZOVR_CORE_URL=http://127.0.0.1:9 \
    "$b/process_bench" --idle 30 "Zovra Studio, demo, 100,000-line file, service unreachable" -- "$studio"
  if command -v geany >/dev/null; then
    mkdir -p "$HOME/geany"
    "$b/process_bench" --idle 30 "Geany, 100,000-line file" -- \
      geany --config="$HOME/geany" --new-instance --no-session "$HOME/Desktop/Zovra Studio/big/main.zv"
  else
    echo "Geany is not installed (apt-get install geany): its figures are left out"
  fi
}

if [[ "${1:-}" == --on-display ]]; then
  measure_idle
  exit
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench"  # a tree of its own: build/release keeps its build type
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOVRA_TESTS=ON -DZOVRA_BENCH=ON >/dev/null
cmake --build "$build" -j "${ZOVRA_BENCH_JOBS:-4}" --target large_bench space_bench process_bench zovra-studio >/dev/null

if [[ "${1:-}" != --idle-only ]]; then
  echo "== large_bench (inside the process)"
  "$build/bench/large_bench"
  echo "== space_bench (inside the process)"
  "$build/bench/space_bench"
fi

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
library="$home/Desktop/Zovra Studio"
mkdir -p "$library/flat" "$library/flat1k" "$library/big"
for flat in flat:10000 flat1k:1000; do
  dir="$library/${flat%%:*}"
  printf 'fn main():\n    print("hello")\n' >"$dir/main.zv"
  awk -v dir="$dir" -v n="${flat##*:}" 'BEGIN { for (i = 1; i < n; i++) {
    f = sprintf("%s/f%05d.zv", dir, i); printf "fn f%d():\n    print(\"file %d\")\n", i, i > f; close(f) } }'
done
awk 'BEGIN { for (i = 0; i < 100000; i++) printf "    let value_%d = %d * 3 + 7  # line %d\n", i, i, i }' \
  >"$library/big/main.zv"

# A dead session bus address: without one, D-Bus would auto-launch a bus for the X server.
HOME="$home" SDL_VIDEODRIVER=x11 NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
  ZOVRA_BENCH_BUILD="$build" timeout 300 xvfb-run -a -s "-screen 0 1920x1080x24" bash "${BASH_SOURCE[0]}" --on-display
echo "targets: no frame over 16 ms at 10,000 files (explorer frame, automatic check's steps); Co-Op quiet round"
echo "<= 3 ms at 1,000 files, <= 25 ms at 10,000; idle CPU within 2x Geany's (Geany 0.08-0.09 s in 30 s: <= 0.18 s)"
