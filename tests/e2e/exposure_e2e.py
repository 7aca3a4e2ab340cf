#!/usr/bin/env python3
"""The exposure of floating-point pictures as a user drives it, under a private Xvfb with real X
input: `splitview A.exr B.exr` (two OpenEXR files written here, A 1.5 everywhere, above the
display's range, B 0.25), then E (half a stop up) and Shift+E three times (down to -1 stop):
each side shows its samples times 2^stops as 8 bits, both alike, A clipped while it is past 1.0.
Standard library only; the harness is split_view_e2e's.

Exit status: 0 passed, 1 failed, 77 skipped (X tools missing).
"""

import argparse
import os
import shutil
import struct
import sys
import time

import split_view_e2e as e2e
from split_view_e2e import Failure, axis, bmp2scr, log

W, H = 64, 48


def write_exr(path, width, height, value):
    """An uncompressed scan-line OpenEXR file of R, G, B floats, every sample value."""
    def attr(name, kind, data):
        return name.encode() + b"\0" + kind.encode() + b"\0" + struct.pack("<i", len(data)) + data
    chlist = b"".join(c.encode() + b"\0" + struct.pack("<iB3xii", 2, 0, 1, 1) for c in "BGR")
    chlist += b"\0"
    box = struct.pack("<iiii", 0, 0, width - 1, height - 1)
    header = (struct.pack("<ii", 20000630, 2)
              + attr("channels", "chlist", chlist)
              + attr("compression", "compression", b"\0")
              + attr("dataWindow", "box2i", box)
              + attr("displayWindow", "box2i", box)
              + attr("lineOrder", "lineOrder", b"\0")
              + attr("pixelAspectRatio", "float", struct.pack("<f", 1.0))
              + attr("screenWindowCenter", "v2f", struct.pack("<ff", 0, 0))
              + attr("screenWindowWidth", "float", struct.pack("<f", 1.0))
              + b"\0")
    line = struct.pack("<%df" % (3 * width), *([value] * (3 * width)))
    block = 8 + len(line)
    start = len(header) + 8 * height
    offsets = b"".join(struct.pack("<Q", start + y * block) for y in range(height))
    lines = b"".join(struct.pack("<ii", y, len(line)) + line for y in range(height))
    with open(path, "wb") as f:
        f.write(header + offsets + lines)


def readout_scenario(ses, path):
    """The panel's readout over one pixel of a 16-bit file before and after the file changes
    in that pixel's 16 bits only."""
    level = [51234]
    e2e.write_png(path, W, H, lambda x, y: (level[0] if (x, y) == (W // 2, H // 2) else 51234,
                                            1000 + 640 * x, 17), depth=16)
    ses.start_program(path)
    ses.wait("the main window", lambda: ses.windows(), timeout=30)
    main_wid = max(ses.windows(), key=lambda w: ses.geometry(w)[2] * ses.geometry(w)[3])
    v = e2e.view_of(ses, main_wid)
    zoom = 100.0 * min(v.w / W, v.h / H)
    ax, ay = axis(W, v.w, zoom), axis(H, v.h, zoom)
    # The middle of the image pixel, right of the divider: the image as loaded.
    px = bmp2scr(W // 2, ax) + int(zoom / 200)
    py = bmp2scr(H // 2, ay) + int(zoom / 200)
    qx = px + max(1, int(zoom / 100))  # the next image pixel: another green, in 8 bits too

    def panel_rows(s):
        return [[s.px(v.x + v.w + i, v.y + j) for i in range(e2e.PANEL_WIDTH)]
                for j in range(v.h)]

    def view(s):
        return [v.px(s, i, j) for j in range(0, v.h, 3) for i in range(0, v.w, 3)]

    # The right side's readout: of the panel's rows that change from one image pixel to the
    # next (the point's, the left side's and the right side's readouts), the lowest band.
    ses.xdo("mousemove", v.x + px, v.y + py)
    at_p = ses.settled_shot("the pointer over the pixel",
                            lambda s: v.px(s, px, py) != e2e.BACKGROUND, timeout=30)
    ses.xdo("mousemove", v.x + qx, v.y + py)
    at_q = ses.settled_shot("the pointer over the next pixel",
                            lambda s: panel_rows(s) != panel_rows(at_p))
    changed = [j for j, (a, b) in enumerate(zip(panel_rows(at_p), panel_rows(at_q))) if a != b]
    band = [changed[-1]]
    while band[-1] - 1 in changed:
        band.append(band[-1] - 1)

    def readout(s):
        rows = panel_rows(s)
        return [rows[j] for j in band]

    ses.xdo("mousemove", v.x + px, v.y + py)
    before = ses.settled_shot("the pointer back over the pixel",
                              lambda s: readout(s) == readout(at_p))
    level[0] = 51235
    time.sleep(1.1)  # a later modification time than the first file's
    e2e.write_png(path, W, H, lambda x, y: (level[0] if (x, y) == (W // 2, H // 2) else 51234,
                                            1000 + 640 * x, 17), depth=16)

    def changed_readout(s):
        if readout(s) != readout(before):
            return True
        # A small move within the same image pixel, so that the readout is taken again.
        ses.xdo("mousemove", v.x + px + 1, v.y + py)
        ses.xdo("mousemove", v.x + px, v.y + py)
        return False

    after = ses.settled_shot("the readout of the changed file", changed_readout, timeout=30)
    if view(after) != view(before):
        raise Failure("the view changed although the file's 8 bits did not")
    log("ok: the readout of a 16-bit file changes with one 16-bit level, the view does not")


def to8(v):
    """A float sample as the readers make it 8 bits: v x 255 rounded half up, clipped."""
    s = v * 255.0 + 0.5
    return 0 if s <= 0 else 255 if s >= 255 else int(s)


def scenario(ses, v):
    main_wid = max(ses.windows(), key=lambda w: ses.geometry(w)[2] * ses.geometry(w)[3])
    zoom = 100.0 * min(v.w / W, v.h / H)
    ax, ay = axis(W, v.w, zoom), axis(H, v.h, zoom)
    # The wipe: the picture compared (B) left of the divider, the image as loaded (A) right.
    left = (bmp2scr(W // 4, ax), bmp2scr(H // 2, ay))
    right = (bmp2scr(3 * W // 4, ax), bmp2scr(H // 2, ay))

    def expect(what, stops):
        gain = 2.0 ** stops
        want_l, want_r = to8(0.25 * gain), to8(1.5 * gain)
        s = ses.settled_shot(what, lambda s: v.px(s, *left) == (want_l,) * 3
                             and v.px(s, *right) == (want_r,) * 3, timeout=30)
        # Every pixel of each half, not only the probes.
        bad = []
        for x in range(ax[0] + 1, ax[0] + ax[1] - 1, 7):
            for y in range(ay[0] + 1, ay[0] + ay[1] - 1, 7):
                if abs(x - bmp2scr(W // 2, ax)) <= 2:
                    continue
                want = (want_l,) * 3 if x < bmp2scr(W // 2, ax) else (want_r,) * 3
                if v.px(s, x, y) != want:
                    bad.append((x, y, v.px(s, x, y), want))
        if bad:
            raise Failure("%s: %d pixels wrong, first %s" % (what, len(bad), bad[:3]))
        log("ok: %s: left %d, right %d" % (what, want_l, want_r))

    expect("splitview A.exr B.exr: exposure 0 (A above 1.0 clips)", 0)
    ses.xdo("windowfocus", "--sync", main_wid)
    time.sleep(0.3)
    ses.xdo("key", "e")
    expect("E: half a stop up, both sides", 0.5)
    ses.xdo("key", "shift+e")
    expect("Shift+E: back to 0", 0)
    ses.xdo("key", "shift+e")
    ses.xdo("key", "shift+e")
    expect("Shift+E twice more: a stop down, A within the range again", -1)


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
    a, b = os.path.join(fixtures, "a.exr"), os.path.join(fixtures, "b.exr")
    write_exr(a, W, H, 1.5)
    write_exr(b, W, H, 0.25)
    ses = e2e.Session(os.path.abspath(args.program), args.workdir)

    def body():
        ses.start_x()
        ses.start_program(a, b)
        scenario(ses, e2e.main_view(ses))
        ses.stop_program()
        readout_scenario(ses, os.path.join(fixtures, "deep.png"))

    return e2e.run_scenarios(ses, body)


if __name__ == "__main__":
    sys.exit(main())
