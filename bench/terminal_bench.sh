#!/usr/bin/env bash
# bench/terminal_bench.sh — the terminal's figures:
#   1. bench/terminal_bench: ingest through the screen model and through a pty, libvterm's own
#      rate on the same bytes, the highlighter;
#   2. end to end: `cat` of 50 MB (ZOVRA_BENCH_MB) of mixed text (colours, accents, Greek, CJK,
#      box drawing, emoji) and of plain ASCII lines, in the terminal widget alone in the Studio's
#      window (bench/terminal_window_bench) and, where installed, in alacritty, kitty and xterm
#      (Debian packages of those names), in turns, ZOVRA_BENCH_ROUNDS rounds (5), all at the
#      widget's grid on one X server of this script's own. Each figure is read from outside the
#      same way: wall time from the start of the program to its exit, CPU time of the process and
#      of what it waited for (cat's own share is the same for all), and the screen updates a second
#      seen in the X server's screen file (Xvfb's -fbdir): every 32nd row polled every 2 ms, a change
#      counted once the screen then holds still for a poll (a frame copied in parts counts once).
set -euo pipefail

measure() {
  local b="$ZOVRA_BENCH_BUILD/bench" data="$ZOVRA_BENCH_DATA" grid rows columns
  grid="$(cd "$data" && "$b/terminal_window_bench" "$data" "$data/cat-ascii" | sed -n 's/^grid \([0-9]*\) rows x \([0-9]*\) columns/\1 \2/p')"
  read -r rows columns <<<"$grid"
  echo "== end to end: cat of ${ZOVRA_BENCH_MB} MB at ${columns} x ${rows}, ${ZOVRA_BENCH_ROUNDS} rounds in turns (median, min-max)"
  local -a names=(studio) 
  command -v alacritty >/dev/null && names+=(alacritty)
  command -v kitty >/dev/null && names+=(kitty)
  command -v xterm >/dev/null && names+=(xterm)
  for missing in alacritty kitty xterm; do
    command -v "$missing" >/dev/null || echo "$missing is not installed (apt-get install $missing): its figures are left out"
  done
  python3 - "$b" "$data" "$rows" "$columns" "$ZOVRA_BENCH_MB" "$ZOVRA_BENCH_ROUNDS" "${names[@]}" <<'EOF'
import mmap, os, statistics, struct, subprocess, sys, threading, time
build, data, rows, columns, megabytes, rounds = sys.argv[1:7]
names = sys.argv[7:]
rows, columns, rounds, size = int(rows), int(columns), int(rounds), float(megabytes)

def command(name, text):
    path = os.path.join(data, text + ".txt")
    if name == "studio":
        return [os.path.join(build, "terminal_window_bench"), data, os.path.join(data, "cat-" + text)]
    if name == "alacritty":
        return ["alacritty", "--config-file", "/dev/null", "-o", f"window.dimensions.columns={columns}",
                "-o", f"window.dimensions.lines={rows}", "-e", "cat", path]
    if name == "kitty":
        return ["kitty", "--config", "NONE", "-o", f"initial_window_width={columns}c", "-o",
                f"initial_window_height={rows}c", "-o", "remember_window_size=no", "cat", path]
    return ["xterm", "-geometry", f"{columns}x{rows}", "-e", "cat", path]

with open(os.path.join(data, "screen", "Xvfb_screen0"), "rb") as screen_file:
    screen = mmap.mmap(screen_file.fileno(), 0, access=mmap.ACCESS_READ)
# XWD: 25 big-endian words of header, the window's name, the colour map (12 bytes a colour), pixels.
words = struct.unpack(">25I", screen[:100])
header_size, height, bytes_per_line, colours = words[0], words[5], words[12], words[19]
pixels = header_size + colours * 12

def polled_rows():
    return [screen[pixels + r * bytes_per_line:pixels + (r + 1) * bytes_per_line] for r in range(0, height, 32)]

def count_updates(done, counted):
    before, moving, updates = polled_rows(), False, 0
    while not done.is_set():
        time.sleep(0.002)
        current = polled_rows()
        if current != before:
            moving = True
        elif moving:
            moving = False
            updates += 1
        before = current
    counted.append(updates + moving)

def run(argv):
    done, counted = threading.Event(), []
    poller = threading.Thread(target=count_updates, args=(done, counted))
    start = time.monotonic()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=data)
    poller.start()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    done.set()
    poller.join()
    child.returncode = status
    return wall, usage.ru_utime + usage.ru_stime, status, counted[0] / wall

labels = {"studio": "Studio terminal widget", "alacritty": "alacritty", "kitty": "kitty", "xterm": "xterm"}
for text, title in (("mixed", "mixed text"), ("ascii", "plain ASCII lines")):
    figures = {name: [] for name in names}
    for _ in range(rounds):
        for name in names:
            wall, cpu, status, updates = run(command(name, text))
            if status != 0:
                print(f"  {name}: exit status {status}")
            figures[name].append((size / wall, cpu, updates))
    print(f"-- {title}")
    for name in names:
        rates = [r for r, _, _ in figures[name]]
        cpus = [c for _, c, _ in figures[name]]
        shown = [u for _, _, u in figures[name]]
        print(f"  {labels[name]:24s} {statistics.median(rates):6.1f} MB/s ({min(rates):.1f}-{max(rates):.1f}), "
              f"CPU {statistics.median(cpus):5.2f} s ({min(cpus):.2f}-{max(cpus):.2f}), "
              f"{statistics.median(shown):5.1f} screen updates a second ({min(shown):.1f}-{max(shown):.1f})")
    if "alacritty" in names:
        a_rate, a_cpu, a_shown = (statistics.median(f[i] for f in figures["alacritty"]) for i in range(3))
        s_rate, s_cpu, s_shown = (statistics.median(f[i] for f in figures["studio"]) for i in range(3))
        print(f"  target: rate >= alacritty's {a_rate:.1f} MB/s (Studio {s_rate:.1f}), CPU <= alacritty's {a_cpu:.2f} s "
              f"(Studio {s_cpu:.2f}), >= 30 screen updates a second (Studio {s_shown:.1f}, alacritty {a_shown:.1f})")
EOF
  echo "-- inside the widget's process, last run of each text"
  for text in mixed ascii; do
    printf '  %s: ' "$text"
    (cd "$data" && "$b/terminal_window_bench" "$data" "$data/cat-$text" | sed -n 's/^inside: //p')
  done
}

if [[ "${1:-}" == --on-display ]]; then
  measure
  exit
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench"  # a tree of its own: build/release keeps its build type
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOVRA_TESTS=ON -DZOVRA_BENCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target terminal_bench terminal_window_bench >/dev/null
"$build/bench/terminal_bench"

data="$(mktemp -d)"
trap 'rm -rf "$data"' EXIT
mkdir "$data/screen"
megabytes="${ZOVRA_BENCH_MB:-50}"
python3 - "$data" "$megabytes" <<'EOF'
import os, sys
data, size = sys.argv[1], int(float(sys.argv[2]) * 1e6)
words = ["build", "src/main.zv", "ok", "warning:", "compiling", "0.42s", "tests", "passed", "naïve", "café",
         "ἀρχή", "ἐλπίς", "ἠώς", "λόγος", "данные", "─┼─", "│", "→", "✓", "日本語", "表示", "😀", "🚀"]
def lines(coloured):
    n = 0
    while True:
        line = []
        width = 0
        w = n
        while width < 72:
            word = words[w % len(words)] if coloured else words[w % 8]
            if coloured and n % 3 == 0 and w % 5 == 0:
                word = f"\x1b[1;38;5;{(n + w) % 256}m{word}\x1b[0m"
            if coloured and n % 7 == 0 and w % 4 == 1:
                word = f"\x1b[48;2;{n % 256};{w % 256};90m{word}\x1b[49m"
            line.append(word)
            width += len(words[w % len(words)]) + 1
            w += 3
        yield (" ".join(line) + "\n").encode()
        n += 1
for name, coloured in (("mixed", True), ("ascii", False)):
    with open(os.path.join(data, name + ".txt"), "wb") as out:
        written = 0
        for line in lines(coloured):
            if written + len(line) > size:
                break
            out.write(line)
            written += len(line)
        out.write(b"-" * (size - written - 1) + b"\n")
    script = os.path.join(data, "cat-" + name)
    with open(script, "w") as out:
        out.write(f"#!/bin/sh\nexec cat {name}.txt\n")
    os.chmod(script, 0o755)
EOF

# A dead session bus address: without one, D-Bus would auto-launch a bus for the X server.
HOME="$data" SDL_VIDEODRIVER=x11 NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
  ZOVRA_BENCH_BUILD="$build" ZOVRA_BENCH_DATA="$data" ZOVRA_BENCH_MB="$megabytes" \
  ZOVRA_BENCH_ROUNDS="${ZOVRA_BENCH_ROUNDS:-5}" \
  timeout 1200 xvfb-run -a -s "-screen 0 1920x1080x24 -fbdir $data/screen" bash "${BASH_SOURCE[0]}" --on-display
