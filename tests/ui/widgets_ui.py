#!/usr/bin/env python3
# tests/ui/widgets_ui.py — UI tests of the widget built-ins: the gallery's widget pages on X
# servers of their own, driven by UI scripts (and, for the prompt dialog's same-frame rule, by the
# gallery feeding the toolkit itself). The harness (X server, runs, screenshots) is tests/support/ui_harness.py.
#
#   widgets_ui.py --gallery PATH CASE
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from ui_harness import check, in_parallel, pixel, read_ppm, run, run_case_from_args  # noqa: E402

CASES = {}


def case(fn):
    CASES[fn.__name__] = fn
    return fn


def lines(r, prefix):
    """(text after prefix, frame) of every gallery line "prefix... at frame N"."""
    return [(m.group(1), int(m.group(2))) for m in re.finditer(rf"^{re.escape(prefix)}(.*) at frame (\d+)$", r.stdout, re.M)]


def said(r, prefix):
    return [text for text, _ in lines(r, prefix)]


def rects(gallery, variant="widgets"):
    """The widget rectangles the gallery prints on its first frame: name -> (left, top, width, height)."""
    r = run(gallery, 30, GALLERY_CASE=variant, ZOVR_UI_FRAMES="1")
    check(r.returncode == 0, r.describe())
    return {m.group(1): tuple(float(v) for v in m.groups()[1:])
            for m in re.finditer(r"^rect (\S+) left=(\S+) top=(\S+) width=(\S+) height=(\S+)$", r.stdout, re.M)}


def centre(rect):
    left, top, width, height = rect
    return left + width / 2, top + height / 2


GEAR = "\ue272"
TRASH = "\ue4a6"


# [SECTION] Cases

@case
def every_button_kind_reports_its_tap(gallery, tmp):
    script = "; ".join([
        "tap Save", "tap Save #2", "tap Run##1", "tap Publish", "tap Settings", f"tap {GEAR}", f"tap {TRASH}",
        "tap Write the widget tests", "tap hello", "tap Edit", "tap View",
    ])
    r = run(gallery, 60, GALLERY_CASE="widgets", ZOVR_UI_SCRIPT=script)
    check(r.returncode == 0 and r.stderr == "", r.describe())
    clicks = said(r, "clicked ")
    # Duplicate texts are two widgets; "##" in a text is just text; an icon button answers to its
    # glyph and to its tip; one without a tip answers to its glyph.
    check(clicks == ["button-1", "button-2", "button-hash", "accent", "icon-gear", "icon-gear", "icon-trash",
                     "list-row done=1"], f"{clicks}\n" + r.describe())
    check(said(r, "tree ") == ["hello 1"], r.describe())
    check(said(r, "segmented ") == ["Edit", "View"], r.describe())
    # Each tap is a move, a press and a release: one report per tap, three frames apart.
    frames = [f for _, f in lines(r, "clicked ")]
    check(frames == [4, 7, 10, 13, 16, 19, 22, 25], f"{frames}")


@case
def menus_choose_whole_entries(gallery, tmp):
    script = "; ".join([
        "rtap notes", "tap Delete file",           # the context menu of a tree row
        "tap Menu", "tap New",                     # a plain item
        "tap Menu", "tap A", "tap y",              # a submenu item: the whole entry comes back
        "tap Menu", "tap B", "tap z > deep",       # one level only: the rest keeps its " > "
        "tap Menu", "tap A", "tap x #2",           # the later "A > ..." entries joined the first A
    ])
    r = run(gallery, 90, GALLERY_CASE="widgets", ZOVR_UI_SCRIPT=script)
    check(r.returncode == 0, r.describe())
    check(said(r, "menu ") == ["New", "A > y", "B > z > deep"], r.describe())
    check(r.stderr == 'ZOVR_UI_SCRIPT: tap: nothing labelled "x" on screen\n', r.describe())
    check(said(r, "tree ") == ["notes 3"], r.describe())
    check(said(r, "context ") == ["notes: Delete file"], r.describe())


@case
def text_field_writes_its_state_key(gallery, tmp):
    field = centre(rects(gallery)["text-input"])
    script = f"click {field[0]} {field[1]}; key end; type  and more; key backspace"
    r = run(gallery, 60, GALLERY_CASE="widgets", ZOVR_UI_SCRIPT=script)
    check(r.returncode == 0 and r.stderr == "", r.describe())
    states = lines(r, "state claude key=")
    # The absent key shows the default and stores it; typing changes the key in the frame of the
    # typing, and the field returns what the store now holds.
    check([s for s, _ in states] == ["preset", "presetand more", "presetand mor"], f"{states}\n" + r.describe())
    check(states[0][1] == 1, f"{states}")


@case
def clipboard_is_filled_at_the_end_of_the_frame(gallery, tmp):
    field = centre(rects(gallery)["text-input"])
    script = f"tap Copy; click {field[0]} {field[1]}; key cmd+a; key cmd+v"
    r = run(gallery, 60, GALLERY_CASE="widgets", ZOVR_UI_SCRIPT=script)
    check(r.returncode == 0 and r.stderr == "", r.describe())
    check(said(r, "copy") == [""], r.describe())
    check(said(r, "state claude key=")[-1] == "copied text", r.describe())


@case
def prompt_dialog_answers(gallery, tmp):
    enter, escape, same_frame, ok_only = in_parallel([
        lambda: run(gallery, 60, GALLERY_CASE="prompt", ZOVR_UI_SCRIPT="wait 3; type hello; key enter"),
        lambda: run(gallery, 60, GALLERY_CASE="prompt", ZOVR_UI_SCRIPT="wait 3; type hello; key esc"),
        lambda: run(gallery, 60, GALLERY_CASE="prompt_same_frame", ZOVR_UI_FRAMES="12"),
        lambda: run(gallery, 60, GALLERY_CASE="prompt_ok_click", ZOVR_UI_FRAMES="12"),
    ])
    for r in (enter, escape, same_frame, ok_only):
        check(r.returncode == 0 and r.stderr == "", r.describe())
    # Enter in the focused field answers 1 in the frame it gives up the focus, with the typed text.
    check(lines(enter, "prompt ") == [("1 text=hello", 5)], enter.describe())
    # Escape answers 2 and leaves the typed text in place.
    check(lines(escape, "prompt ") == [("2 text=hello", 5)], escape.describe())
    # The release on OK and a press of Escape in one frame: Escape wins; OK alone answers 1.
    check(lines(same_frame, "prompt ") == [("2 text=", 6)], same_frame.describe())
    check(lines(ok_only, "prompt ") == [("1 text=", 6)], ok_only.describe())


@case
def tree_row_double_click_reports_two_once(gallery, tmp):
    x, y = centre(rects(gallery)["tree-hello"])
    r = run(gallery, 60, GALLERY_CASE="widgets", ZOVR_UI_SCRIPT=f"dblclick {x} {y}; wait 5")
    check(r.returncode == 0 and r.stderr == "", r.describe())
    # Frames: move 1, fast clock 2, press 3, release 4, press 5, release 6.
    check(lines(r, "tree ") == [("hello 1", 4), ("hello 2", 6)], r.describe())


@case
def key_combo_consumes_the_matching_press(gallery, tmp):
    steps = ["key cmd+s", "key s", "key shift+s", "key cmd+shift+s", "key alt+cmd+s", "key cmd+k"]
    r = run(gallery, 60, GALLERY_CASE="widgets", ZOVR_UI_SCRIPT="; ".join(steps))
    check(r.returncode == 0 and r.stderr == "", r.describe())
    got = said(r, "key_combo ")
    # The first cmd+s takes the press, so the second never sees it; "s" does not match with Ctrl
    # held; Shift and Alt held but not listed don't prevent a match.
    check(got == ["first=1 second=0 plain=0", "first=0 second=0 plain=1", "first=0 second=0 plain=1",
                  "first=1 second=0 plain=0", "first=1 second=0 plain=0"], f"{got}\n" + r.describe())


@case
def widgets_draw_in_both_themes(gallery, tmp):
    where = rects(gallery)
    script = f"shot {tmp}/dark.ppm; tap Light; move 1400 880; wait 2; shot {tmp}/light.ppm"
    r = run(gallery, 60, GALLERY_CASE="widgets", ZOVR_UI_SCRIPT=script)
    check(r.returncode == 0 and r.stderr == "", r.describe())
    accent = where["accent"]
    accent_point = (int(accent[0] + 4), int(accent[1] + accent[3] / 2))
    strip = where["theme-strip"]  # the last option of the theme strip
    strip_point = (int(strip[0] + strip[2] + 1), int(strip[1] + strip[3] / 2))  # between the option and the border
    expected = {"dark.ppm": ("#FF8A3D", "#0B0C0F"), "light.ppm": ("#D9590B", "#F8F6F3")}
    for name, (accent_fill, strip_fill) in expected.items():
        ppm = read_ppm(os.path.join(tmp, name))
        check(pixel(ppm, *accent_point) == accent_fill, f"{name}: accent button {pixel(ppm, *accent_point)}")
        check(pixel(ppm, *strip_point) == strip_fill, f"{name}: strip fill {pixel(ppm, *strip_point)}")


@case
def boxes_and_bars_draw_in_both_themes(gallery, tmp):
    where = rects(gallery, "boxes")
    script = f"shot {tmp}/dark.ppm; tap Light; move 1400 880; wait 2; shot {tmp}/light.ppm"
    r = run(gallery, 60, GALLERY_CASE="boxes", ZOVR_UI_SCRIPT=script)
    check(r.returncode == 0 and r.stderr == "", r.describe())
    left, top, width, height = where["progress-35"]
    check(height == 6 and width >= 96, f"progress bar {where['progress-35']}")
    bar_y = int(top + height / 2)
    filled, track = (int(left + 3), bar_y), (int(left + width - 4), bar_y)
    box = where["metric-box"]
    box_inside = (int(box[0] + box[2] - 20), int(box[1] + box[3] / 2))
    expected = {"dark.ppm": ("#FF8A3D", "#0B0C0F", "#1D1F27"), "light.ppm": ("#D9590B", "#F8F6F3", "#EAE7E3")}
    for name, (accent, track_fill, card_fill) in expected.items():
        ppm = read_ppm(os.path.join(tmp, name))
        check(pixel(ppm, *filled) == accent, f"{name}: bar fill {pixel(ppm, *filled)}")
        check(pixel(ppm, *track) == track_fill, f"{name}: bar track {pixel(ppm, *track)}")
        check(pixel(ppm, *box_inside) == card_fill, f"{name}: metric box {pixel(ppm, *box_inside)}")


def ink_near(ppm, rect, colour, within=24):
    """Whether any pixel inside the rectangle is within `within` of the colour in each channel."""
    width, height, header, data = ppm
    left, top, w, h = (int(v) for v in rect)
    for y in range(top, min(top + h, height)):
        for x in range(left, min(left + w, width)):
            at = header + (y * width + x) * 3
            if all(abs(data[at + i] - colour[i]) <= within for i in range(3)):
                return True
    return False


@case
def chat_built_ins_draw_in_both_themes(gallery, tmp):
    # Keywords in the highlighter's colour in the coloured view only; the field's Enter is kept
    # from it and reported, a Shift+Enter before it went into the text.
    where = rects(gallery, "chat")
    field = "click {:.0f} {:.0f}".format(*centre(where["chat-field"]))
    script = "; ".join([f"shot {tmp}/dark.ppm", "tap Light", "move 1400 880", "wait 2", f"shot {tmp}/light.ppm",
                        "tap Use in editor", field, "type one", "key shift+Enter", "type two", "key Enter", "wait 2"])
    r = run(gallery, 60, GALLERY_CASE="chat", ZOVR_UI_SCRIPT=script)
    check(r.returncode == 0 and r.stderr == "", r.describe())
    keyword = {"dark.ppm": (0xC7, 0x92, 0xEA), "light.ppm": (0x98, 0x3C, 0xAA)}
    for name, colour in keyword.items():
        ppm = read_ppm(os.path.join(tmp, name))
        check(ink_near(ppm, where["code-highlighted"], colour), f"{name}: no keyword colour in the coloured code")
        check(not ink_near(ppm, where["code-plain"], colour, within=8), f"{name}: keyword colour in the plain code")
    check("clicked small-use" in r.stdout, r.describe())
    check(re.search(r"^chat enter text=one\ntwo at frame", r.stdout, re.M) is not None, r.describe())


def main():
    return run_case_from_args(CASES, ["gallery"])


if __name__ == "__main__":
    sys.exit(main())
