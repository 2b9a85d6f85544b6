#!/usr/bin/env bash
# bench/key_latency_bench.sh — key event to changed pixels for the Studio (demo mode: a small
# file, a 100,000-line and a 1,000,000-line file, each with automatic saving on and off) and for
# Geany in the same run, on one Xvfb of this script's own started with -fbdir: key_latency_bench
# maps its screen file and polls it, and sends each key as an XTEST event, 18 keys a second.
# Targets: the Studio's median within 2x Geany's and never more than one frame interval (16.7
# ms); with automatic saving on, median and p90 within 1.2x of saving off. Saving on and off are
# measured in turns (on, off, on, off, ...), each turn a fresh window typing its share of the
# keys, and each figure is of all its turns' keys together: whatever else the machine runs
# meanwhile falls on both alike.
#
#   bench/key_latency_bench.sh [BUILD-DIR]      (default build/release; needs ZOVRA_BENCH=ON)
# ZOVRA_BENCH_KEYS keys (90), ZOVRA_BENCH_GAP_MS between keys (55), ZOVRA_BENCH_TURNS turns (3).
# ZOVRA_BENCH_BRIEF=1: the small file only, saving on, 5 keys in one turn, no Geany, and a
# failed measurement fails the script.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/release}"
probe="$build/bench/key_latency_bench" studio="$build/zovra-studio"
brief="${ZOVRA_BENCH_BRIEF:-0}"
keys="${ZOVRA_BENCH_KEYS:-90}" gap="${ZOVRA_BENCH_GAP_MS:-55}" turns="${ZOVRA_BENCH_TURNS:-3}" files=(hello big huge) settle=4
if [[ "$brief" == 1 ]]; then
  keys=5 turns=1 files=(hello) settle=2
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
# measure NAME KEYS WINDOW-NAME CLICK-X CLICK-Y -- COMMAND...: each key's milliseconds are added
# to "$work/samples-NAME".
measure() {
  local name="$1" count="$2" title="$3" x="$4" y="$5" pid wid=""
  shift 6
  "$@" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 150); do
    wid="$(xdotool search --name "$title" 2>/dev/null | head -1)" && [[ -n "$wid" ]] && break
    sleep 0.2
  done
  sleep "$settle"
  xdotool windowfocus --sync "$wid" mousemove --window "$wid" "$x" "$y" click 1
  sleep 1
  "$probe" "$fb" "$wid" "$name" "$count" "$gap" "$work/samples-$name" || status=1
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
}

# pooled NAME TURNS: the figures of all of NAME's keys, as the probe prints one turn's; "MEDIAN P90"
# into "$work/figures-NAME".
pooled() {
  local name="$1"
  [[ -s "$work/samples-$name" ]] || return 0
  sort -n "$work/samples-$name" | awk -v name="$name" -v turns="$2" -v out="$work/figures-$name" '
    { v[n++] = $1 }
    END {
      m = v[int(0.5 * n)]; p = v[int(0.9 * n)]
      printf "%s: key to pixels median %.1f ms, p90 %.1f ms, max %.1f ms (%d keys in %d turn%s)\n", name, m, p, v[n - 1], n, turns, turns == 1 ? "" : "s"
      printf "%s %s\n", m, p >out
    }'
}

for file in "${files[@]}"; do
  label="small file"
  [[ "$file" == big ]] && label="100,000-line file"
  [[ "$file" == huge ]] && label="1,000,000-line file"
  savings=(on off)
  [[ "$brief" == 1 ]] && savings=(on)
  for turn in $(seq "$turns"); do
    for saving in "${savings[@]}"; do
      write_file "$file"
      rm -f "$studio_root/.zovr/settings.txt"
      [[ "$saving" == off ]] && printf 'autosave=off\n' >"$studio_root/.zovr/settings.txt"
      ZOVR_STUDIO_DEMO=1 ZOVR_STUDIO_DEMO_FILE="$file/main.zv" \
        measure "Zovra Studio, $label, automatic saving $saving" $(((keys + turns - 1) / turns)) "Zovra Studio" 400 102 -- "$studio"
    done
  done
  for saving in "${savings[@]}"; do pooled "Zovra Studio, $label, automatic saving $saving" "$turns"; done
  on="$work/figures-Zovra Studio, $label, automatic saving on" off="$work/figures-Zovra Studio, $label, automatic saving off"
  if [[ -s "$on" && -s "$off" ]]; then
    read -r on_median on_p90 <"$on"
    read -r off_median off_p90 <"$off"
    awk -v l="$label" -v a="$on_median" -v b="$off_median" -v c="$on_p90" -v d="$off_p90" 'BEGIN {
      printf "Zovra Studio, %s: automatic saving on against off, median %.2fx, p90 %.2fx (target <= 1.2)\n", l, a / b, c / d }'
  fi
  [[ "$brief" == 1 ]] && continue
  if command -v geany >/dev/null; then
    write_file "$file"
    measure "Geany, $label" "$keys" "main.zv" 400 200 -- \
      geany --config="$home/geany" --new-instance --no-session "$studio_root/$file/main.zv"
    pooled "Geany, $label" 1
  else
    echo "Geany is not installed (apt-get install geany): its figure is left out"
  fi
done
echo "targets: the Studio's median within 2x Geany's in the same run, and at most 16.7 ms;"
echo "         automatic saving on within 1.2x of off (median and p90) at 100,000 and 1,000,000 lines"
[[ "$brief" == 1 ]] && exit "$status"
exit 0
