#!/usr/bin/env python3
# tools/make_app_icon.py — draws the Studio's application icon and writes assets/app_icon.png:
# 256×256, 8-bit RGBA: the tile on a transparent ground, so the logo sits on either theme's panels.
# Standard library only; the PNG is committed, so this runs only when the icon's design changes:
#   python3 tools/make_app_icon.py
import os
import struct
import zlib

SIZE = 256
SAMPLES = 4  # supersamples per axis, for smooth edges

TILE = (0xFF, 0x8A, 0x3D)
TILE_SHADE = (0xD9, 0x59, 0x0B)
MARK = (0xFC, 0xFB, 0xF9)


def inside_rounded_square(x, y, left, top, right, bottom, radius):
    if x < left or x > right or y < top or y > bottom:
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def inside_polygon(x, y, points):
    hit = False
    j = len(points) - 1
    for i, (xi, yi) in enumerate(points):
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            hit = not hit
        j = i
    return hit


# A "Z" of three strokes: top bar, diagonal, bottom bar.
Z_TOP = [(76, 70), (180, 70), (180, 98), (76, 98)]
Z_BOTTOM = [(76, 158), (180, 158), (180, 186), (76, 186)]
Z_DIAGONAL = [(146, 98), (180, 98), (110, 158), (76, 158)]


def tile_colour(x, y):
    t = (x + y) / (2 * SIZE)
    return tuple(round(a + (b - a) * t) for a, b in zip(TILE, TILE_SHADE))


def colour_at(x, y):
    """The colour of the icon at this point, or None outside the tile."""
    if not inside_rounded_square(x, y, 28, 28, 228, 228, 44):
        return None
    if inside_polygon(x, y, Z_TOP) or inside_polygon(x, y, Z_BOTTOM) or inside_polygon(x, y, Z_DIAGONAL):
        return MARK
    return tile_colour(x, y)


def render():
    rows = []
    step = 1.0 / SAMPLES
    n = SAMPLES * SAMPLES
    for py in range(SIZE):
        row = bytearray([0])  # PNG filter type: none
        for px in range(SIZE):
            r = g = b = covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at(px + (sx + 0.5) * step, py + (sy + 0.5) * step)
                    if c is None:
                        continue
                    r += c[0]
                    g += c[1]
                    b += c[2]
                    covered += 1
            if covered == 0:
                # Fully transparent, but with the tile's colour: filtering at the edge then blends
                # towards the tile, not towards black.
                row += bytes(tile_colour(px + 0.5, py + 0.5)) + b"\0"
            else:
                row += bytes((round(r / covered), round(g / covered), round(b / covered), round(255 * covered / n)))
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit, colour type 6 (RGBA)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(render(), 9)) + chunk(b"IEND", b"")
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets", "app_icon.png")
    with open(out, "wb") as f:
        f.write(png)
    print(f"wrote {os.path.normpath(out)} ({len(png)} bytes)")


if __name__ == "__main__":
    main()
