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
    try:
        ses.start_x()
        ses.start_program(a, b)
        ses.wait("the main window", lambda: ses.windows(), timeout=30)
        main_wid = max(ses.windows(), key=lambda w: ses.geometry(w)[2] * ses.geometry(w)[3])
        scenario(ses, e2e.view_of(ses, main_wid))
    except Failure as e:
        log("FAILED: %s" % e)
        try:
            with open(os.path.join(args.workdir, "failure.ppm"), "wb") as f:
                f.write(ses.run("import", "-window", "root", "-depth", "8", "ppm:-",
                                timeout=10, check=False))
            log("screenshot: %s" % os.path.join(args.workdir, "failure.ppm"))
        except Exception:
            pass
        return 1
    finally:
        ses.stop()
    log("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
