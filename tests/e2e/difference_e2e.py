#!/usr/bin/env python3
"""Measuring a pair as a user does, under a private Xvfb with real X input: `splitview A B`
with two painted patches, D, M through every mode (each picture as defined: the absolute and
amplified differences written out here, the others as `splitview diff --output` writes them from
the same files), the threshold typed into its spin box (Alt+T), N to the region and W to the
largest difference, each view checked pixel for pixel with the view's zoom and scroll as
defined. Standard library only; the harness is split_view_e2e's.

Exit status: 0 passed, 1 failed, 77 skipped (X tools missing).
"""

import argparse
import math
import os
import shutil
import struct
import subprocess
import sys
import time
import zlib

import split_view_e2e as e2e
from split_view_e2e import Failure, axis, bmp2scr, dash, log, sample

W, H = e2e.W, e2e.H
# The other picture: the fixture with two patches, one much more different than the other.
PATCHES = ((30, 40, 12, 8, (0, 0, -100)), (80, 120, 3, 2, (0, 30, 0)))


def image(x, y):
    return e2e.fixture(x, y)


def other(x, y):
    r, g, b = image(x, y)
    for px, py, pw, ph, (dr, dg, db) in PATCHES:
        if px <= x < px + pw and py <= y < py + ph:
            return (r + dr, g + dg, b + db)
    return (r, g, b)


def read_png(path):
    """The RGB pixels of an 8-bit, non-interlaced PNG (colour type 2 or 6)."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat = 8, b""
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    if depth != 8 or colour not in (2, 6) or interlace:
        raise Failure("%s: an unexpected PNG layout" % path)
    bpp = 3 if colour == 2 else 4
    raw, stride = zlib.decompress(idat), w * bpp
    rows, prev = [], bytearray(stride)
    for y in range(h):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return lambda x, y: tuple(rows[y][bpp * x:bpp * x + 3])


def absolute(x, y):
    return tuple(abs(p - q) for p, q in zip(image(x, y), other(x, y)))


def amplified():
    """The amplified picture with its default gain: 255 over the 99.9th percentile (nearest
    rank) of the largest channel differences of the pixels that differ."""
    diffs = sorted(max(absolute(x, y)) for y in range(H) for x in range(W) if max(absolute(x, y)))
    p = diffs[math.ceil(0.999 * len(diffs)) - 1]
    gain = max(1, 255 // p)
    return lambda x, y: tuple(min(255, gain * d) for d in absolute(x, y))


def check_view(s, v, ax, ay, split_pos, left, right, what, outline=None):
    """Every view pixel: the background, the dashed divider, left(x, y) or right(x, y) of the
    image pixel the view shows, and the dashed outline just outside the box (x1, y1, x2, y2)
    of image pixels, when given."""
    split_x = bmp2scr(split_pos, ax)
    box = None
    if outline:
        x1, y1, x2, y2 = outline
        box = (bmp2scr(x1, ax) - 1, bmp2scr(y1, ay) - 1, bmp2scr(x2 + 1, ax), bmp2scr(y2 + 1, ay))
    bad = []
    for y in range(v.h):
        for x in range(v.w):
            if 0 < split_x < v.w and x == split_x:
                want = dash(y)
            elif box and box[0] <= x <= box[2] and box[1] <= y <= box[3] and (
                    x in (box[0], box[2]) or y in (box[1], box[3])):
                # The corners belong to the top and bottom edges.
                want = dash(x) if y in (box[1], box[3]) else dash(y)
            elif ay[0] <= y < ay[0] + ay[1] and ax[0] <= x < ax[0] + ax[1]:
                i, j = sample(x - ax[0], ax, W), sample(y - ay[0], ay, H)
                want = (left if x < split_x else right)(i, j)
            else:
                want = e2e.BACKGROUND
            got = v.px(s, x, y)
            if got != want:
                bad.append((x, y, got, want))
    if bad:
        raise Failure("%s: %d view pixels wrong, first %s" % (what, len(bad), bad[:3]))
    log("ok: " + what)


def scenario(ses, v, program, fixtures, paths):
    main_wid = ses.wait("the main window", lambda: ses.windows(), timeout=30)
    main_wid = max(main_wid, key=lambda w: ses.geometry(w)[2] * ses.geometry(w)[3])
    zoom = 100.0 * min(v.w / W, v.h / H)
    ax, ay = axis(W, v.w, zoom), axis(H, v.h, zoom)
    split_pos = W >> 1
    left_x, mid_y = bmp2scr(35, ax), bmp2scr(44, ay)
    s = ses.settled_shot("the pair", lambda s: v.px(s, left_x, mid_y)[2] == e2e.ORIG_B - 100,
                         timeout=30)
    check_view(s, v, ax, ay, split_pos, other, image, "splitview A B")
    ses.xdo("windowfocus", "--sync", main_wid)
    time.sleep(0.3)

    def by_command(mode, *options):
        out = os.path.join(fixtures, "%s%s.png" % (mode, "".join(options)))
        r = subprocess.run([program, "diff", *options, "--output", out, "--mode", mode, *paths],
                           env=ses.env, capture_output=True, timeout=e2e.remaining(30))
        if r.returncode not in (0, 1):
            raise Failure("splitview diff --mode %s: %s" % (mode, r.stderr.decode()))
        return read_png(out)

    # D, then M through every mode and back to the absolute difference.
    modes = [("absolute", absolute, "D"), ("amplified", amplified(), "M"),
             ("heatmap", by_command("heatmap"), "M"), ("threshold", by_command("threshold"), "M"),
             ("ssim", by_command("ssim"), "M"), ("absolute", absolute, "M")]
    for name, picture, key in modes:
        ses.xdo("key", key.lower())
        s = ses.settled_shot("the %s picture" % name,
                             lambda s, p=picture: v.px(s, left_x, mid_y) == p(35, 44))
        check_view(s, v, ax, ay, split_pos, picture, image, "after %s: the %s picture" % (key, name))

    # Over the threshold at 50 (typed into its spin box): the patch that differs by 30 is no
    # longer marked.
    for _ in range(3):
        ses.xdo("key", "m")
    ses.xdo("key", "alt+t")
    time.sleep(0.2)
    ses.xdo("key", "ctrl+a")
    ses.xdo("type", "50")
    ses.xdo("key", "Return")
    picture = by_command("threshold", "--threshold", "50")
    small_x, small_y = bmp2scr(81, ax), bmp2scr(120, ay)
    s = ses.settled_shot("the threshold at 50",
                         lambda s: v.px(s, small_x, small_y) == picture(81, 120), timeout=20)
    check_view(s, v, ax, ay, split_pos, picture, image, "the threshold at 50")
    # The view takes the keyboard back from the spin box at a click far from the divider; M
    # twice more is the absolute difference again.
    ses.xdo("mousemove", "--window", main_wid, 5, 5)
    ses.xdo("click", 1)
    time.sleep(0.2)
    for _ in range(2):
        ses.xdo("key", "m")
    s = ses.settled_shot("the absolute picture again",
                         lambda s: v.px(s, left_x, mid_y) == absolute(35, 44))

    # N: the one region left fills half the view along the axis that limits it, centred.
    x1, y1, w, h, _ = PATCHES[0]
    ses.xdo("key", "n")
    zoom = 50.0 * min(v.w / w, v.h / h)
    scroll_x = max(0, min(e2e.llround((x1 + w / 2) * zoom / 100 - v.w / 2),
                          e2e.llround(W * zoom / 100) - v.w))
    scroll_y = max(0, min(e2e.llround((y1 + h / 2) * zoom / 100 - v.h / 2),
                          e2e.llround(H * zoom / 100) - v.h))
    ax, ay = axis(W, v.w, zoom, scroll_x), axis(H, v.h, zoom, scroll_y)
    box = (x1, y1, x1 + w - 1, y1 + h - 1)
    s = ses.settled_shot("the region", lambda s: v.px(s, v.w // 2, v.h // 2) == absolute(36, 44))
    check_view(s, v, ax, ay, split_pos, absolute, image, "after N: the region", box)

    # W: the largest difference (the region's first pixel) at 800 %, centred as far as the
    # scroll range allows.
    ses.xdo("key", "w")
    zoom = 800.0
    scroll_x = max(0, min(e2e.llround((x1 + 0.5) * 8 - v.w / 2), W * 8 - v.w))
    scroll_y = max(0, min(e2e.llround((y1 + 0.5) * 8 - v.h / 2), H * 8 - v.h))
    ax, ay = axis(W, v.w, zoom, scroll_x), axis(H, v.h, zoom, scroll_y)
    px = bmp2scr(x1, ax) + 4, bmp2scr(y1, ay) + 4
    s = ses.settled_shot("the largest difference", lambda s: v.px(s, *px) == absolute(x1, y1))
    check_view(s, v, ax, ay, split_pos, absolute, image, "after W: the largest difference", box)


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
    fixtures = os.path.join(args.workdir, "fixtures")
    os.makedirs(fixtures)
    paths = [os.path.join(fixtures, "image.png"), os.path.join(fixtures, "other.png")]
    e2e.write_png(paths[0], W, H, image)
    e2e.write_png(paths[1], W, H, other)
    program = os.path.abspath(args.program)
    ses = e2e.Session(program, args.workdir)

    def body():
        ses.start_x()
        ses.start_program(*paths)
        scenario(ses, e2e.main_view(ses), program, fixtures, paths)

    return e2e.run_scenarios(ses, body)


if __name__ == "__main__":
    sys.exit(main())
