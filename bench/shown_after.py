#!/usr/bin/env python3
# bench/shown_after.py — how long a program takes to show what it opens: starts COMMAND and polls
# the X server's screen file (Xvfb started with -fbdir keeps its screen there as XWD) for rows of
# pixels that change. The program counts as shown at the last change of at least MIN_ROWS rows
# (a blinking text cursor changes fewer) before SETTLE seconds without one. Prints the time from
# the launch to the first such change (the window drawn) and to that last one, in milliseconds.
# Standard library only.
#
#   shown_after.py FBDIR NAME -- COMMAND...
import mmap
import os
import struct
import subprocess
import sys
import time

MIN_ROWS = 100
SETTLE = 2.0
LIMIT = 30.0


def main():
    fbdir, name = sys.argv[1], sys.argv[2]
    command = sys.argv[sys.argv.index("--") + 1:]
    with open(os.path.join(fbdir, "Xvfb_screen0"), "rb") as screen_file:
        screen = mmap.mmap(screen_file.fileno(), 0, access=mmap.ACCESS_READ)
    # XWD: 25 big-endian words of header, the window's name, the colour map (12 bytes a colour), pixels.
    words = struct.unpack(">25I", screen[:100])
    header_size, height, bytes_per_line, colours = words[0], words[5], words[12], words[19]
    pixels = header_size + colours * 12

    def rows():
        return [screen[pixels + r * bytes_per_line:pixels + (r + 1) * bytes_per_line] for r in range(height)]

    before = rows()
    launched = time.monotonic()
    program = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    first = last = None
    try:
        while True:
            time.sleep(0.002)
            now = time.monotonic()
            current = rows()
            if sum(a != b for a, b in zip(current, before)) >= MIN_ROWS:
                first = first or now
                last = now
            before = current
            if (last is not None and now - last > SETTLE) or now - launched > LIMIT:
                break
    finally:
        program.kill()
        program.wait()
    if last is None:
        print(f"{name}: nothing shown within {LIMIT:.0f} s")
        return
    print(f"{name}: window drawn {(first - launched) * 1000:.0f} ms after launch, "
          f"the file shown {(last - launched) * 1000:.0f} ms after launch")


main()
