#!/usr/bin/env bash
# bench/key_latency_bench.sh — key event to changed pixels for the Studio (demo mode: a small
# file, a 100,000-line and a 1,000,000-line file, each with automatic saving on and off) and for
# Geany in the same run, on one Xvfb of this script's own started with -fbdir: key_latency_bench
# maps its screen file and polls it, and sends each key as an XTEST event, 18 keys a second.
# Targets: the Studio's median within 2x Geany's and never more than one frame interval (16.7
# ms); with automatic saving on, median and p90 within 1.2x of saving off.
#
#   bench/key_latency_bench.sh [BUILD-DIR]      (default build/release; needs ZOVRA_BENCH=ON)
# ZOVRA_BENCH_KEYS keys (90), ZOVRA_BENCH_GAP_MS between keys (55). ZOVRA_BENCH_BRIEF=1: the
# small file only, saving on, 5 keys, no Geany, and a failed measurement fails the script.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/release}"
probe="$build/bench/key_latency_bench" studio="$build/zovra-studio"
brief="${ZOVRA_BENCH_BRIEF:-0}"
keys="${ZOVRA_BENCH_KEYS:-90}" gap="${ZOVRA_BENCH_GAP_MS:-55}" files=(hello big huge) settle=4
if [[ "$brief" == 1 ]]; then
  keys=5 files=(hello) settle=2
else
  cmake --build "$build" --target key_latency_bench zovra-studio >/dev/null
fi

work="$(mktemp -d)"
home="$work/home" fb="$work/fb" studio_root="$work/home/Desktop/Zovra Studio"
mkdir -p "$studio_root/hello" "$studio_root/big" "$studio_root/huge" "$studio_root/.zovr" "$fb" "$home/geany"
# Written again before each subject: with automatic saving on, the keys typed reach the file, and
# the next subject would type the same letters into a line they already fill, where every letter
# leaves the rest of the line as it was drawn (one changed square a key, not the line's).
write_file() {
  local lines
  case "$1" in
    big) lines=100000 ;;
    huge) lines=1000000 ;;
    *) printf 'fn main():\n    print("hello")\n' >"$studio_root/$1/main.zv"; return ;;
  esac
  awk -v n="$lines" 'BEGIN { for (i = 0; i < n; i++) printf "    let value_%d = %d * 3 + 7  # line %d\n", i, i, i }' \
    >"$studio_root/$1/main.zv"
}
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1920x1080x24 -fbdir "$fb" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$work"' EXIT
read -r -t 30 -u "$display_fd" display || { echo "key_latency_bench.sh: Xvfb didn't start"; exit 1; }
export DISPLAY=":$display" HOME="$home" SDL_VIDEODRIVER=x11 NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
for _ in $(seq 50); do [[ -e "$fb/Xvfb_screen0" ]] && break; sleep 0.1; done

status=0
# measure NAME WINDOW-NAME CLICK-X CLICK-Y -- COMMAND...
measure() {
  local name="$1" title="$2" x="$3" y="$4" pid wid=""
  shift 5
  "$@" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 150); do
    wid="$(xdotool search --name "$title" 2>/dev/null | head -1)" && [[ -n "$wid" ]] && break
    sleep 0.2
  done
  sleep "$settle"
  xdotool windowfocus --sync "$wid" mousemove --window "$wid" "$x" "$y" click 1
  sleep 1
  "$probe" "$fb" "$wid" "$name" "$keys" "$gap" | tee "$work/last" || status=1
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
}

for file in "${files[@]}"; do
  label="small file"
  [[ "$file" == big ]] && label="100,000-line file"
  [[ "$file" == huge ]] && label="1,000,000-line file"
  savings=(on off)
  [[ "$brief" == 1 ]] && savings=(on)
  for saving in "${savings[@]}"; do
    write_file "$file"
    rm -f "$studio_root/.zovr/settings.txt"
    [[ "$saving" == off ]] && printf 'autosave=off\n' >"$studio_root/.zovr/settings.txt"
    ZOVR_STUDIO_DEMO=1 ZOVR_STUDIO_DEMO_FILE="$file/main.zv" \
      measure "Zovra Studio, $label, automatic saving $saving" "Zovra Studio" 400 102 -- "$studio"
    sed -n 's/.*median \([0-9.]*\) ms, p90 \([0-9.]*\) ms.*/\1 \2/p' "$work/last" >"$work/saving-$saving"
  done
  if [[ -s "$work/saving-on" && -s "$work/saving-off" ]]; then
    read -r on_median on_p90 <"$work/saving-on"
    read -r off_median off_p90 <"$work/saving-off"
    awk -v l="$label" -v a="$on_median" -v b="$off_median" -v c="$on_p90" -v d="$off_p90" 'BEGIN {
      printf "Zovra Studio, %s: automatic saving on against off, median %.2fx, p90 %.2fx (target <= 1.2)\n", l, a / b, c / d }'
  fi
  rm -f "$work/saving-on" "$work/saving-off"
  [[ "$brief" == 1 ]] && continue
  if command -v geany >/dev/null; then
    write_file "$file"
    measure "Geany, $label" "main.zv" 400 200 -- \
      geany --config="$home/geany" --new-instance --no-session "$studio_root/$file/main.zv"
  else
    echo "Geany is not installed (apt-get install geany): its figure is left out"
  fi
done
echo "targets: the Studio's median within 2x Geany's in the same run, and at most 16.7 ms;"
echo "         automatic saving on within 1.2x of off (median and p90) at 100,000 and 1,000,000 lines"
[[ "$brief" == 1 ]] && exit "$status"
exit 0
