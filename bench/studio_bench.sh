#!/usr/bin/env bash
# bench/studio_bench.sh — the Studio in demo mode beside a bare SDL2 + OpenGL window and a peer
# desktop IDE (Geany, Debian package `geany`), all on one X server of this script's own, with a
# temporary HOME:
#   - start: the Studio's first main-screen frame against the bare window's first presented frame,
#     in turns, five times (ZOVRA_BENCH_STARTS), with the steps of the Studio's start-up; and for
#     every program the time until its window is mapped;
#   - the median CPU time of a main-screen frame;
#   - the keystroke frame with automatic saving on and the 100,000-line file open;
#   - CPU seconds in 10 idle seconds and resident memory after them, with a 100,000-line file open;
#   - the whole process's CPU per keystroke, read from /proc/PID/stat around 50 keys typed through
#     XTEST into the focused window (xdotool, 20 a second): the Studio with the small, the 100,000-
#     and the 1,000,000-line file, automatic saving on (counted until the file on disk holds the
#     keys, with how long after the last key that was) and off; the bare window clearing and
#     swapping the whole window once per key; Geany when it is installed. Without xdotool the keys
#     go in as SDL events (the in-process typing figures).
# The Studio's own memory is its figure less the bare window's (the software GL driver's share);
# it is printed once more without the driver's code, whose pages the Studio's shaders bring in and
# the bare window, which draws nothing, never does.
#   - opening the 1,000,000-line file: from launch to the file on screen (the last large change of
#     the screen before two quiet seconds, read by bench/shown_after.py from the X server's screen
#     file), the Studio and Geany in turns, three times.
# bench/studio_bench.sh --start runs the start-up comparison alone; --keys the keystroke figures alone;
# --memory the outside readings (idle CPU and memory) alone; --open the opening figures alone.
set -euo pipefail

# Runs a program with the monotonic instant just before its exec in ZOVRA_BENCH_SPAWNED_AT.
spawn() {
  python3 -c 'import os, sys, time
os.environ["ZOVRA_BENCH_SPAWNED_AT"] = str(time.clock_gettime_ns(time.CLOCK_MONOTONIC))
os.execv(sys.argv[1], sys.argv[1:])' "$@"
}

# First frames of the bare window and of the Studio's main screen, in turns.
measure_start() {
  local b="$ZOVRA_BENCH_BUILD/bench" bare studio
  echo "== start-up: the bare window's first frame and the Studio's first main-screen frame, in turns"
  for ((run = 1; run <= ${ZOVRA_BENCH_STARTS:-5}; run++)); do
    bare="$(spawn "$b/bare_window_bench" --first-frame)"
    studio="$(ZOVR_STUDIO_DEMO=1 spawn "$b/studio_bench" --start)"
    bare_ms="$(sed -n 's/.*first presented frame \([0-9]*\) ms.*/\1/p' <<<"$bare")"
    studio_ms="$(sed -n 's/^first main-screen frame: \([0-9]*\) ms.*/\1/p' <<<"$studio")"
    printf 'run %d: bare window %s ms, Studio %s ms: %+d ms\n' "$run" "${bare_ms:-?}" "${studio_ms:-?}" \
      "$((${studio_ms:-0} - ${bare_ms:-0}))"
    sed 1d <<<"$studio"
  done
}

# The Studio's own memory from two process_bench lines (the bare window's, the Studio's): its
# resident memory less the bare window's, and the same less the GL driver's code in each; then
# that share split as process_bench splits it, each part less the bare window's, beside the target.
own_memory() {
  local fields b bd bl bp ba s sd sl sp sa
  fields="$(sed -n 's/.*resident \([0-9.]*\) MB .*code \([0-9.]*\) MB of it; libraries \([0-9.]*\) MB, the program file \([0-9.]*\) MB, anonymous \([0-9.]*\) MB.*/\1 \2 \3 \4 \5/p' \
    <<<"$1"$'\n'"$2" | tr '\n' ' ')"
  read -r b bd bl bp ba s sd sl sp sa <<<"$fields"
  [[ -n "${sa:-}" ]] || return 0
  awk -v b="$b" -v bd="$bd" -v bl="$bl" -v bp="$bp" -v ba="$ba" -v s="$s" -v sd="$sd" -v sl="$sl" -v sp="$sp" \
    -v sa="$sa" -v what="$3" -v target="$4" 'BEGIN {
    printf "the Studio'"'"'s own memory, %s: %.1f MB (target <= %s MB); %.1f MB without the GL driver'"'"'s code\n", what, s - b, target, (s - sd) - (b - bd)
    printf "  split, each less the bare window'"'"'s: GL driver code %+.1f MB, libraries %+.1f MB, the program file %+.1f MB, anonymous (own heap, the driver'"'"'s compiler state and textures) %+.1f MB\n", sd - bd, sl - bl, sp - bp, sa - ba }'
}

# Process CPU (ms) per key of a window program: 50 keys typed by xdotool through XTEST into the
# focused window, as a keyboard types (`type --window` sends synthetic events instead, which some
# programs ignore and which take another path than real keys). With a file to watch, the CPU is
# counted until that file on disk holds the 50 keys, so the saving they cause is counted whole,
# and the time from xdotool's return after the last key to then is printed too; without one,
# until 1 s after the last key.
# per_key NAME WINDOW-TITLE CLICK-X CLICK-Y WATCHED-FILE-OR-EMPTY -- COMMAND...
per_key() {
  local name="$1" title="$2" x="$3" y="$4" watched="$5" pid wid before after tck size0 typed now behind=""
  shift 6
  "$@" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 50); do
    wid="$(xdotool search --name "$title" 2>/dev/null | head -1)" && [[ -n "$wid" ]] && break
    sleep 0.2
  done
  sleep 3
  xdotool mousemove --window "$wid" "$x" "$y" click 1
  xdotool windowfocus --sync "$wid" 2>/dev/null || true
  sleep 1
  [[ -n "$watched" ]] && size0="$(stat -c %s "$watched")"
  tck="$(getconf CLK_TCK)"
  before="$(awk '{print $14 + $15}' "/proc/$pid/stat")"
  local started
  started="$(date +%s%N)"
  # xdotool sleeps half its delay after each press and half after each release: 100 is 20 keys a second.
  xdotool type --delay 100 "$(printf 'x%.0s' $(seq 50))"
  typed="$(date +%s%N)"
  if [[ -n "$watched" ]]; then
    # 20 s at most: a program that never saves them is shown as such.
    for _ in $(seq 4000); do
      (($(stat -c %s "$watched") >= size0 + 50)) && { now="$(date +%s%N)"; behind=$(((now - typed) / 1000000)); break; }
      sleep 0.005
    done
  else
    sleep 1
  fi
  after="$(awk '{print $14 + $15}' "/proc/$pid/stat")"
  # Measured: a window with unsaved text would ask before closing on SIGTERM.
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null || true
  local until="1 s after the last key" rate
  rate="$(awk -v a="$started" -v b="$typed" 'BEGIN { printf "%.1f", 49 / ((b - a) / 1e9) }')"
  if [[ -n "$watched" ]]; then
    until="until the file held the keys, ${behind:-never (20 s)} ms after the last key"
  fi
  awk -v a="$before" -v b="$after" -v t="$tck" -v n="$name" -v u="$until" -v r="$rate" 'BEGIN {
    printf "%s: %.1f ms of the whole process'"'"'s CPU per keystroke (50 XTEST keys at %s a second, counted %s)\n", n, (b - a) / t * 1000 / 50, r, u }'
}

measure_keys() {
  local b="$ZOVRA_BENCH_BUILD/bench" studio="$ZOVRA_BENCH_BUILD/zovra-studio"
  local library="$HOME/Desktop/Zovra Studio" settings watched file lines
  settings="$library/.zovr/settings.txt"
  echo "== CPU per keystroke on this GL driver (${LIBGL_ALWAYS_SOFTWARE:+software, }$(glxinfo -B 2>/dev/null | sed -n "s/.*OpenGL renderer string: //p")), load: $(cut -d' ' -f1-3 /proc/loadavg)"
  if ! command -v xdotool >/dev/null; then
    echo "xdotool is not installed (apt-get install xdotool): keys went in as SDL events, see the typing figures above"
    return
  fi
  per_key "bare SDL2 + OpenGL window, one full frame per key" "bare window" 700 450 "" -- "$b/bare_window_bench" --frame-per-key
  for autosave in on off; do
    mkdir -p "$(dirname "$settings")" && printf 'autosave=%s\n' "$autosave" >"$settings"
    for file in hello/main.zv big/main.zv huge/main.zv; do
      case "$file" in
        hello/*) lines="small file" ;;
        big/*) lines="100,000-line file" ;;
        *) lines="1,000,000-line file" ;;
      esac
      watched=""
      [[ "$autosave" == on ]] && watched="$library/$file"
      ZOVR_STUDIO_DEMO=1 ZOVR_STUDIO_DEMO_FILE="$file" \
        per_key "Zovra Studio, $lines, automatic saving $autosave" "Zovra Studio" 600 300 "$watched" -- "$studio"
    done
  done
  rm -f "$settings"
  if command -v geany >/dev/null; then
    mkdir -p "$HOME/geany"
    for file in big/main.zv huge/main.zv; do
      per_key "Geany, ${file%%/*} file, without saving" "main.zv" 600 300 "" -- \
        geany --config="$HOME/geany" --new-instance --no-session "$library/$file"
    done
  else
    echo "Geany is not installed (apt-get install geany): its figure is left out"
  fi
}

# Launch to the 1,000,000-line file on screen, the Studio and Geany in turns.
measure_open() {
  local studio="$ZOVRA_BENCH_BUILD/zovra-studio" probe run
  probe="$(dirname "${BASH_SOURCE[0]}")/shown_after.py"
  echo "== opening the 1,000,000-line file: from launch to the file on screen, in turns"
  for ((run = 1; run <= 3; run++)); do
    ZOVR_STUDIO_DEMO=1 ZOVR_STUDIO_DEMO_FILE=huge/main.zv python3 "$probe" "$ZOVRA_BENCH_FBDIR" \
      "run $run: Zovra Studio" -- "$studio"
    if command -v geany >/dev/null; then
      mkdir -p "$HOME/geany"
      python3 "$probe" "$ZOVRA_BENCH_FBDIR" "run $run: Geany" -- \
        geany --config="$HOME/geany" --new-instance --no-session "$HOME/Desktop/Zovra Studio/huge/main.zv"
    fi
  done
  command -v geany >/dev/null || echo "Geany is not installed (apt-get install geany): its figure is left out"
}

# Idle CPU and resident memory read from outside: the bare window, the Studio in demo mode and
# with the 100,000-line file open.
measure_outside() {
  local b="$ZOVRA_BENCH_BUILD/bench" studio="$ZOVRA_BENCH_BUILD/zovra-studio" bare demo file
  echo "== outside readings: 3 s to settle after the window is mapped, then 10 idle seconds"
  bare="$("$b/process_bench" "bare SDL2 + OpenGL window" -- "$b/bare_window_bench")"
  demo="$(ZOVR_STUDIO_DEMO=1 "$b/process_bench" "Zovra Studio, demo" -- "$studio")"
  file="$(ZOVR_STUDIO_DEMO=1 ZOVR_STUDIO_DEMO_FILE=big/main.zv \
    "$b/process_bench" "Zovra Studio, 100,000-line file" -- "$studio")"
  printf '%s\n' "$bare" "$demo" "$file"
  own_memory "$bare" "$demo" "demo" 40
  own_memory "$bare" "$file" "with the 100,000-line file" 45
}

# The measurements, run again by this script on the X server it starts.
measure() {
  set +e  # one program failing leaves the others measured
  local b="$ZOVRA_BENCH_BUILD/bench" studio="$ZOVRA_BENCH_BUILD/zovra-studio"
  measure_start
  echo "== Zovra Studio, demo mode (inside the process)"
  ZOVR_STUDIO_DEMO=1 spawn "$b/studio_bench"
  echo "== Zovra Studio, demo mode with the 100,000-line file (inside the process)"
  ZOVR_STUDIO_DEMO=1 ZOVR_STUDIO_DEMO_FILE=big/main.zv spawn "$b/studio_bench" | sed -n "2,3p"
  echo "== Zovra Studio, typing into the 100,000-line file with automatic saving on (inside the process)"
  local typing="wait 30; click 400 102"
  for _ in $(seq 340); do typing+="; type x"; done
  ZOVR_STUDIO_DEMO=1 ZOVR_STUDIO_DEMO_FILE=big/main.zv ZOVRA_BENCH_TYPING=1 ZOVR_UI_SCRIPT="$typing" \
    spawn "$b/studio_bench"
  echo "== the same with automatic saving off: the keystroke without saving"
  local settings="$HOME/Desktop/Zovra Studio/.zovr/settings.txt"
  mkdir -p "$(dirname "$settings")" && printf 'autosave=off\n' >"$settings"
  ZOVR_STUDIO_DEMO=1 ZOVR_STUDIO_DEMO_FILE=big/main.zv ZOVRA_BENCH_TYPING=1 ZOVR_UI_SCRIPT="$typing" \
    spawn "$b/studio_bench"
  rm -f "$settings"
  measure_outside
  measure_keys
  measure_open
  if command -v geany >/dev/null; then
    mkdir -p "$HOME/geany"
    "$b/process_bench" "Geany $(geany --version | cut -d' ' -f2), 100,000-line file" -- \
      geany --config="$HOME/geany" --new-instance --no-session "$HOME/Desktop/Zovra Studio/big/main.zv"
  else
    echo "Geany is not installed (apt-get install geany): its figures are left out"
  fi
}

if [[ "${1:-}" == --on-display ]]; then
  case "${2:-}" in
    --start) measure_start ;;
    --keys) measure_keys ;;
    --memory) measure_outside ;;
    --open) measure_open ;;
    *) measure ;;
  esac
  exit
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench"  # a tree of its own: build/release keeps its build type
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOVRA_TESTS=ON -DZOVRA_BENCH=ON >/dev/null
cmake --build "$build" -j "${ZOVRA_BENCH_JOBS:-$(nproc)}" --target studio_bench process_bench bare_window_bench zovra-studio >/dev/null

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
library="$home/Desktop/Zovra Studio"
mkdir -p "$library/hello" "$library/big"
printf 'fn main():\n    print("hello")\n' >"$library/hello/main.zv"
awk 'BEGIN { for (i = 0; i < 100000; i++) printf "    let value_%d = %d * 3 + 7  # line %d\n", i, i, i }' \
  >"$library/big/main.zv"
# The largest file the keystroke figures type into (45 MB).
mkdir -p "$library/huge"
awk 'BEGIN { for (i = 0; i < 1000000; i++) printf "    let value_%d = %d * 3 + 7  # line %d\n", i, i, i }' \
  >"$library/huge/main.zv"

# The X server keeps its screen in a file there, for the opening figures.
mkdir -p "$home/screen"
# A dead session bus address: without one, D-Bus would auto-launch a bus for the X server.
HOME="$home" SDL_VIDEODRIVER=x11 NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
  ZOVRA_BENCH_BUILD="$build" ZOVRA_BENCH_FBDIR="$home/screen" timeout 600 \
  xvfb-run -a -s "-screen 0 1920x1080x24 -fbdir $home/screen" bash "${BASH_SOURCE[0]}" --on-display "$@"
[[ "${1:-}" == --start || "${1:-}" == --keys || "${1:-}" == --memory || "${1:-}" == --open ]] && exit
echo "targets: CPU per keystroke (whole process, XTEST keys, with automatic saving counted until the file holds them) <= 8 ms, at 1,000,000 lines <= Geany's; the last key on disk <= 250 ms after it at 100,000 lines, <= 1 s at 1,000,000; a frame with nothing new drawn likewise; start <= 300 ms, below Geany's and within 100 ms of the bare window's first frame; the 1,000,000-line file on screen no later than Geany's; frame <= 4 ms; keystroke frame <= 4 ms; the Studio's own memory (its figure less"
echo "the bare window's) <= 40 MB in demo mode and <= 45 MB with the 100,000-line file; idle CPU within 3x Geany's"
