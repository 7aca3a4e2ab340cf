#!/usr/bin/env python3
"""Many pictures as a user sees them, under a private Xvfb with real X input: `splitview DIR_A
DIR_B` shows the most different pair once the figures are in, Page Down shows the next pair of
the list, and Page Down with a single file open steps through its folder; each view checked
pixel for pixel. Standard library only; the harness is split_view_e2e's.

Exit status: 0 passed, 1 failed, 77 skipped (X tools missing).
"""

import argparse
import os
import shutil
import sys
import time

import split_view_e2e as e2e
from difference_e2e import check_view
from split_view_e2e import Failure, axis, bmp2scr, log

W, H = e2e.W, e2e.H
# The pairs: the same picture on the left, on the right with a red square of this side at
# (20, 20); the larger the square, the more the pair differs.
SQUARES = {"shot1.png": 4, "shot2.png": 30, "shot10.png": 12, "shot3.png": 0}


def picture(blue):
    return lambda x, y: (x, y, blue)


def painted(side, blue=e2e.ORIG_B):
    def px(x, y):
        if 20 <= x < 20 + side and 20 <= y < 20 + side:
            return (255, 0, 0)
        return (x, y, blue)
    return px


def pairs_scenario(ses, v):
    zoom = 100.0 * min(v.w / W, v.h / H)
    ax, ay = axis(W, v.w, zoom), axis(H, v.h, zoom)
    split_pos = W >> 1
    image = picture(e2e.ORIG_B)
    probe = bmp2scr(21, ax), bmp2scr(40, ay)
    # Most different first: shot2 (30), then shot10 (12), shot1 (4), shot3 (identical).
    for i, (name, side) in enumerate((("shot2.png", 30), ("shot10.png", 12), ("shot1.png", 4))):
        if i:
            ses.xdo("key", "Next")
        other = painted(side)
        inside = side > 20
        s = ses.settled_shot("the pair %s" % name,
                             lambda s: (v.px(s, *probe) == (255, 0, 0)) == inside and
                             v.px(s, bmp2scr(20 + side - 1, ax), bmp2scr(20, ay)) == (255, 0, 0),
                             timeout=30)
        check_view(s, v, ax, ay, split_pos, other, image, "the pair %s" % name)


def folder_scenario(ses, v):
    zoom = 100.0 * min(v.w / W, v.h / H)
    ax, ay = axis(W, v.w, zoom), axis(H, v.h, zoom)
    split_pos = W >> 1
    # a2.png before a10.png in the folder; the negative left, the picture as loaded right.
    for key, blue in ((None, 101), ("Next", 102), ("Next", 103)):
        if key:
            ses.xdo("key", key)
        pic = picture(blue)
        negative = lambda x, y, p=pic: tuple(255 - c for c in p(x, y))
        s = ses.settled_shot("the image with blue %d" % blue,
                             lambda s: v.px(s, v.w - 5, v.h // 2)[2] == blue, timeout=30)
        check_view(s, v, ax, ay, split_pos, negative, pic, "Page Down: blue %d" % blue)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--workdir", required=True)
    args = ap.parse_args()
    missing = [t for t in ("Xvfb", "xdotool", "import", "xprop") if shutil.which(t) is None]
    if missing:
        print("skipped: missing %s (scripts/bootstrap.sh installs them)" % ", ".join(missing))
        return 77
    shutil.rmtree(args.workdir, ignore_errors=True)
    left, right, folder = (os.path.join(args.workdir, d) for d in ("left", "right", "folder"))
    for d in (left, right, folder):
        os.makedirs(d)
    for name, side in SQUARES.items():
        e2e.write_png(os.path.join(left, name), W, H, picture(e2e.ORIG_B))
        e2e.write_png(os.path.join(right, name), W, H, painted(side))
    for name, blue in (("a1.png", 101), ("a2.png", 102), ("a10.png", 103)):
        e2e.write_png(os.path.join(folder, name), W, H, picture(blue))
    ses = e2e.Session(os.path.abspath(args.program), args.workdir)

    def body():
        ses.start_x()
        ses.start_program(left, right)
        ses.wait("the main window", lambda: ses.windows(), timeout=30)
        main_wid = max(ses.windows(), key=lambda w: ses.geometry(w)[2] * ses.geometry(w)[3])
        v = e2e.view_of(ses, main_wid)
        ses.xdo("windowfocus", "--sync", main_wid)
        time.sleep(0.3)
        pairs_scenario(ses, v)
        ses.stop_program()
        ses.start_program(os.path.join(folder, "a1.png"))
        ses.wait("the main window", lambda: ses.windows(), timeout=30)
        main_wid = max(ses.windows(), key=lambda w: ses.geometry(w)[2] * ses.geometry(w)[3])
        ses.xdo("windowfocus", "--sync", main_wid)
        time.sleep(0.3)
        folder_scenario(ses, v)

    return e2e.run_scenarios(ses, body)


if __name__ == "__main__":
    sys.exit(main())
