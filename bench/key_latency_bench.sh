#!/usr/bin/env bash
# bench/key_latency_bench.sh — key event to changed pixels for the Studio (demo mode: the small
# file and the 100,000-line file) and for Geany in the same run, on one Xvfb of this script's own
# started with -fbdir: key_latency_bench maps its screen file and polls it, and sends each key as
# an XTEST event. Target: the Studio's median within 2x Geany's, and never more than one frame
# interval (16.7 ms).
#
#   bench/key_latency_bench.sh [BUILD-DIR]      (default build/release; needs ZOVRA_BENCH=ON)
# ZOVRA_BENCH_AUTOSAVE=off measures the Studio with manual saving; ZOVRA_BENCH_KEYS keys (40).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/release}"
probe="$build/bench/key_latency_bench" studio="$build/zovra-studio"
cmake --build "$build" --target key_latency_bench zovra-studio >/dev/null

work="$(mktemp -d)"
home="$work/home" fb="$work/fb"
mkdir -p "$home/Desktop/Zovra Studio/hello" "$home/Desktop/Zovra Studio/big" "$fb" "$home/geany"
printf 'fn main():\n    print("hello")\n' >"$home/Desktop/Zovra Studio/hello/main.zv"
awk 'BEGIN { for (i = 0; i < 100000; i++) printf "    let value_%d = %d * 3 + 7  # line %d\n", i, i, i }' \
  >"$home/Desktop/Zovra Studio/big/main.zv"
if [[ "${ZOVRA_BENCH_AUTOSAVE:-on}" == off ]]; then
  mkdir -p "$home/Desktop/Zovra Studio/.zovr" && printf 'autosave=off\n' >"$home/Desktop/Zovra Studio/.zovr/settings.txt"
fi
Xvfb :97 -screen 0 1920x1080x24 -fbdir "$fb" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
export DISPLAY=:97 HOME="$home" SDL_VIDEODRIVER=x11 NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
for _ in $(seq 50); do [[ -e "$fb/Xvfb_screen0" ]] && break; sleep 0.1; done

# measure NAME WINDOW-NAME CLICK-X CLICK-Y -- COMMAND...
measure() {
  local name="$1" title="$2" x="$3" y="$4" pid wid=""
  shift 5
  "$@" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    wid="$(xdotool search --name "$title" 2>/dev/null | head -1)" && [[ -n "$wid" ]] && break
    sleep 0.2
  done
  sleep 4
  xdotool windowfocus --sync "$wid" mousemove --window "$wid" "$x" "$y" click 1
  sleep 1
  "$probe" "$fb" "$wid" "$name" "${ZOVRA_BENCH_KEYS:-40}" 150 || true
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
}

for file in hello big; do
  label="small file"
  [[ "$file" == big ]] && label="100,000-line file"
  ZOVR_STUDIO_DEMO=1 ZOVR_STUDIO_DEMO_FILE="$file/main.zv" \
    measure "Zovra Studio, $label" "Zovra Studio" 400 102 -- "$studio"
  if command -v geany >/dev/null; then
    measure "Geany, $label" "main.zv" 400 200 -- \
      geany --config="$home/geany" --new-instance --no-session "$home/Desktop/Zovra Studio/$file/main.zv"
  else
    echo "Geany is not installed (apt-get install geany): its figure is left out"
  fi
done
echo "target: the Studio's median within 2x Geany's in the same run, and at most 16.7 ms"
