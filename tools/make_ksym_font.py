#!/usr/bin/env python3
# tools/make_ksym_font.py — builds "ksym", the Studio's six-glyph symbol font, into
# assets/ksym.ttf: U+2318 (command sign), U+23F4..U+23F7 (media triangles), U+1F4CB (clipboard).
# Needs Debian's python3-fonttools, so run it under /usr/bin/python3:
#   /usr/bin/python3 tools/make_ksym_font.py
# The font is committed; run this only when a glyph changes.
import os

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

UNITS = 1000      # units per em; every glyph is one em wide
ASCENT = 800
DESCENT = 200


def contour(pen, points):
    pen.moveTo(points[0])
    for p in points[1:]:
        pen.lineTo(p)
    pen.closePath()


def square_ring(pen, left, bottom, size, stroke):
    # Outer contour clockwise, inner counter-clockwise: TrueType fills the ring between them.
    right, top = left + size, bottom + size
    contour(pen, [(left, bottom), (left, top), (right, top), (right, bottom)])
    contour(pen, [(left + stroke, bottom + stroke), (right - stroke, bottom + stroke),
                  (right - stroke, top - stroke), (left + stroke, top - stroke)])


def command_sign(pen):
    # Four corner loops around a centre square, drawn as overlapping rings.
    stroke = 70
    loop = 230
    centre_left, centre_bottom, centre = 340, 140, 320
    square_ring(pen, centre_left - stroke // 2, centre_bottom - stroke // 2, centre + stroke, stroke)
    for dx in (centre_left - loop + stroke, centre_left + centre - stroke):
        for dy in (centre_bottom - loop + stroke, centre_bottom + centre - stroke):
            square_ring(pen, dx, dy, loop, stroke)


def triangle(direction):
    def draw(pen):
        if direction == "left":
            contour(pen, [(780, 40), (220, 300), (780, 560)])
        elif direction == "right":
            contour(pen, [(220, 40), (220, 560), (780, 300)])
        elif direction == "up":
            contour(pen, [(220, 40), (500, 600), (780, 40)])
        else:
            contour(pen, [(220, 600), (780, 600), (500, 40)])
    return draw


def clipboard(pen):
    # Board with a hole for the page, and the clip on top.
    contour(pen, [(180, -60), (180, 700), (820, 700), (820, -60)])
    contour(pen, [(250, 10), (750, 10), (750, 630), (250, 630)])
    contour(pen, [(360, 600), (360, 780), (640, 780), (640, 600)])
    for y in (420, 300, 180):
        contour(pen, [(330, y), (330, y + 50), (670, y + 50), (670, y)])


def empty(pen):
    contour(pen, [(100, 0), (100, 700), (600, 700), (600, 0)])
    contour(pen, [(160, 60), (540, 60), (540, 640), (160, 640)])


GLYPHS = [
    (".notdef", None, empty),
    ("uni2318", 0x2318, command_sign),
    ("uni23F4", 0x23F4, triangle("left")),
    ("uni23F5", 0x23F5, triangle("right")),
    ("uni23F6", 0x23F6, triangle("up")),
    ("uni23F7", 0x23F7, triangle("down")),
    ("u1F4CB", 0x1F4CB, clipboard),
]


def main():
    fb = FontBuilder(UNITS, isTTF=True)
    fb.setupGlyphOrder([name for name, _, _ in GLYPHS])
    fb.setupCharacterMap({code: name for name, code, _ in GLYPHS if code is not None})
    glyphs = {}
    for name, _, draw in GLYPHS:
        pen = TTGlyphPen(None)
        draw(pen)
        glyphs[name] = pen.glyph()
    fb.setupGlyf(glyphs)
    metrics = {}
    for name, glyph in glyphs.items():
        glyph.recalcBounds(fb.font["glyf"])
        metrics[name] = (UNITS, glyph.xMin)
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=ASCENT, descent=-DESCENT)
    fb.setupNameTable({"familyName": "ksym", "styleName": "Regular"})
    fb.setupOS2(sTypoAscender=ASCENT, sTypoDescender=-DESCENT, usWinAscent=ASCENT, usWinDescent=DESCENT)
    fb.setupPost()
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "assets", "ksym.ttf")
    fb.save(out)
    print(f"wrote {os.path.normpath(out)} ({os.path.getsize(out)} bytes)")


if __name__ == "__main__":
    main()
