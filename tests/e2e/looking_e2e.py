#!/usr/bin/env python3
"""The ways of looking as a user drives them, under a private Xvfb with real X input:
`splitview A`, then 2 (side by side, fitted into a pane with Ctrl+0, the pointer's image point
marked by the cross in the other pane), 3 with . and , (the blend at 70 % and 60 %), 4 (the
flicker showing each side whole in turn), Tab held over the view for seconds while the X server
auto-repeats it and every core is busy (the left side whole throughout, the wipe again after),
the menu opened by Shift+F10 and Blend chosen from it with the arrow keys, and F1's list of keys
until the next key. Each view is checked pixel for pixel against the geometry as defined.
Standard library only; the harness is split_view_e2e's.

Exit status: 0 passed, 1 failed, 77 skipped (X tools missing).
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

import split_view_e2e as e2e
from split_view_e2e import Failure, axis, bmp2scr, dash, decode, log, sample

W, H = e2e.W, e2e.H


def negative(x, y):
    return tuple(255 - c for c in e2e.fixture(x, y))


def blended(percent):
    """round((1 - a) * right + a * left) per channel, an exact half up; left the negative."""
    def at(x, y):
        return tuple((percent * l + (100 - percent) * r + 50) // 100
                     for l, r in zip(negative(x, y), e2e.fixture(x, y)))
    return at


def check_pane(s, v, what, pane_w, pane_h, origin, ax, ay, picture, bad):
    ox, oy = origin
    for y in range(pane_h):
        for x in range(pane_w):
            if ay[0] <= y < ay[0] + ay[1] and ax[0] <= x < ax[0] + ax[1]:
                want = picture(sample(x - ax[0], ax, W), sample(y - ay[0], ay, H))
            else:
                want = e2e.BACKGROUND
            got = v.px(s, ox + x, oy + y)
            if got != want:
                bad.append((ox + x, oy + y, got, want))


def check_side_by_side(s, v, what, cross=None):
    """Two panes of (width - 1) // 2 columns at both ends, the dashed separator after the first,
    the picture fitted into a pane, the negative left and the picture as loaded right; with
    cross, the client pixel of the pointer in the first pane, marked in the second."""
    pane = (v.w - 1) // 2
    zoom = 100.0 * min(pane / W, v.h / H)
    ax, ay = axis(W, pane, zoom), axis(H, v.h, zoom)
    bad = []
    check_pane(s, v, what, pane, v.h, (0, 0), ax, ay, negative, bad)
    check_pane(s, v, what, pane, v.h, (v.w - pane, 0), ax, ay, e2e.fixture, bad)
    if cross:
        cx, cy = cross[0] + v.w - pane, cross[1]
        marks = {}
        for d in range(2, 7):
            marks[(cx - d, cy)] = dash(cx - d)
            marks[(cx + d, cy)] = dash(cx + d)
            marks[(cx, cy - d)] = dash(cy - d)
            marks[(cx, cy + d)] = dash(cy + d)
        bad = [b for b in bad if (b[0], b[1]) not in marks]
        for (x, y), want in marks.items():
            if v.px(s, x, y) != want:
                bad.append((x, y, v.px(s, x, y), want))
    for y in range(v.h):
        if v.px(s, pane, y) != dash(y):
            bad.append((pane, y, v.px(s, pane, y), dash(y)))
        for x in range(pane + 1, v.w - pane):
            if v.px(s, x, y) != e2e.BACKGROUND:
                bad.append((x, y, v.px(s, x, y), e2e.BACKGROUND))
    if bad:
        raise Failure("%s: %d view pixels wrong, first %s" % (what, len(bad), bad[:3]))
    log("ok: " + what)
    return ax, ay


def check_whole(s, v, what, picture):
    """The whole view one picture, fitted."""
    zoom = 100.0 * min(v.w / W, v.h / H)
    ax, ay = axis(W, v.w, zoom), axis(H, v.h, zoom)
    bad = []
    check_pane(s, v, what, v.w, v.h, (0, 0), ax, ay, picture, bad)
    if bad:
        raise Failure("%s: %d view pixels wrong, first %s" % (what, len(bad), bad[:3]))
    log("ok: " + what)


def probes(v):
    """A grid of view pixels on the fitted picture."""
    return [(v.w * i // 6, v.h * j // 6) for i in range(1, 6) for j in range(1, 6)]


def sides_at(s, v):
    return {d[0] if d else None for d in (decode(v.px(s, x, y)) for x, y in probes(v))}


def scenario(ses, v):
    main_wid = max(ses.windows(), key=lambda w: ses.geometry(w)[2] * ses.geometry(w)[3])
    zoom = 100.0 * min(v.w / W, v.h / H)
    ax, ay = axis(W, v.w, zoom), axis(H, v.h, zoom)
    s = ses.settled_shot("the comparison", lambda s: decode(v.px(s, v.w // 2 + 5, v.h // 2)),
                         timeout=30)
    e2e.check_layout(s, v, ax, ay, W >> 1, "splitview A: the wipe")
    ses.xdo("windowfocus", "--sync", main_wid)
    time.sleep(0.3)

    # 2, then Ctrl+0: side by side, fitted into a pane.
    ses.xdo("key", "2")
    ses.xdo("key", "ctrl+0")
    pane = (v.w - 1) // 2
    s = ses.settled_shot("side by side", lambda s: v.px(s, pane, 3) == dash(3)
                         and all(v.px(s, pane, y) == dash(y) for y in range(v.h)))
    pax, pay = check_side_by_side(s, v, "2 and Ctrl+0: side by side, fitted into a pane")

    # The pointer over the first pane's picture: the cross marks its point in the second.
    at = (pax[0] + pax[1] // 3, pay[0] + pay[1] // 2)
    ses.xdo("mousemove", v.x + at[0], v.y + at[1])
    mark = (v.w - pane + at[0] + 3, at[1])
    s = ses.settled_shot("the cross", lambda s: v.px(s, *mark) == dash(mark[0]))
    check_side_by_side(s, v, "the pointer's image point marked in the other pane", at)
    # Away from the view again: no cross.
    ses.xdo("mousemove", v.x + v.w + 40, v.y + 300)
    s = ses.settled_shot("no cross", lambda s: v.px(s, *mark) != dash(mark[0]))
    check_side_by_side(s, v, "the pointer gone: no cross")

    # 3, Ctrl+0, then . twice: the blend at 70 %; , once: 60 %.
    ses.xdo("key", "3")
    ses.xdo("key", "ctrl+0")
    ses.xdo("key", "period")
    ses.xdo("key", "period")
    mid = (v.w // 2, v.h // 2)
    zoom = 100.0 * min(v.w / W, v.h / H)
    ax, ay = axis(W, v.w, zoom), axis(H, v.h, zoom)
    centre = (sample(mid[0] - ax[0], ax, W), sample(mid[1] - ay[0], ay, H))
    s = ses.settled_shot("the blend at 70 %",
                         lambda s: v.px(s, *mid) == blended(70)(*centre))
    check_whole(s, v, "3 and . twice: the blend at 70 %", blended(70))
    ses.xdo("key", "comma")
    s = ses.settled_shot("the blend at 60 %",
                         lambda s: v.px(s, *mid) == blended(60)(*centre))
    check_whole(s, v, ", : the blend at 60 %", blended(60))

    # 4: the flicker shows each side whole in turn, every half second.
    ses.xdo("key", "4")
    seen = set()
    end = time.monotonic() + e2e.remaining(10)
    while len(seen) < 2 and time.monotonic() < end:
        sides = sides_at(ses.shot(), v)
        if len(sides) == 1 and None not in sides:
            seen |= sides
    if seen != {"n", "o"}:
        raise Failure("4: the flicker did not show each side whole (saw %s)" % sorted(seen))
    log("ok: 4: the flicker shows the negative and the picture whole in turn")

    # Tab held over the view for seconds, the X server auto-repeating it while every core is
    # busy: the left side whole all the while; the wipe again once it is released.
    ses.xdo("key", "1")
    if shutil.which("xset"):
        ses.run("xset", "r", "on")
    ses.xdo("mousemove", v.x + v.w - 4, v.y + v.h // 2)
    ses.xdo("click", 1)
    split_x = bmp2scr(W >> 1, ax)
    s = ses.settled_shot("the wipe again", lambda s: v.px(s, split_x, 3) == dash(3))
    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"])
            for _ in range(os.cpu_count() or 2)]
    shots = []
    try:
        ses.xdo("keydown", "Tab")
        time.sleep(1.0)  # past the auto-repeat delay
        end = time.monotonic() + 2.5
        while time.monotonic() < end:
            shots.append(ses.shot())
        ses.xdo("keyup", "Tab")
    finally:
        for p in busy:
            p.kill()
        for p in busy:
            p.wait()
    for i, shot in enumerate(shots):
        if sides_at(shot, v) != {"n"} or v.px(shot, split_x, 3) == dash(3):
            raise Failure("Tab held: screenshot %d of %d does not show the left side whole"
                          % (i + 1, len(shots)))
    log("ok: Tab held under auto-repeat and load: the left side whole in %d screenshots"
        % len(shots))
    s = ses.settled_shot("the wipe after Tab", lambda s: v.px(s, split_x, 3) == dash(3),
                         timeout=20)
    e2e.check_layout(s, v, ax, ay, W >> 1, "Tab released: the wipe again")

    # Shift+F10 opens the menu over the view; from its last row up, past Quit, Full screen,
    # Actions menu, Keys (the blend's steps are off in the wipe) and Flicker: Blend.
    before = set(ses.windows())
    ses.xdo("key", "shift+F10")
    menu = ses.wait("the menu", lambda: set(ses.windows()) - before, timeout=15)
    time.sleep(0.3)
    for _ in range(6):
        ses.xdo("key", "Up")
    ses.xdo("key", "Return")
    ses.wait("the menu to close", lambda: not (set(ses.windows()) & menu), timeout=15)
    s = ses.settled_shot("Blend from the menu",
                         lambda s: v.px(s, *mid) == blended(60)(*centre))
    check_whole(s, v, "Shift+F10, Blend chosen from the menu: the blend at 60 %", blended(60))

    # F1: the list of keys over the view's top left, until the next key (1: the wipe).
    # Its box darkens what it covers to less than a fifth.
    corner = (14, 14)
    under = sum(v.px(s, *corner))
    ses.xdo("key", "F1")
    s = ses.settled_shot("the list of keys", lambda s: 5 * sum(v.px(s, *corner)) < under)
    log("ok: F1 shows the keys over the view")
    ses.xdo("key", "1")
    s = ses.settled_shot("the list gone", lambda s: 5 * sum(v.px(s, *corner)) >= under
                         and v.px(s, split_x, 3) == dash(3))
    e2e.check_layout(s, v, ax, ay, W >> 1, "1 closes the list and shows the wipe")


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
    path = os.path.join(fixtures, "image.png")
    e2e.write_png(path, W, H, e2e.fixture)
    ses = e2e.Session(os.path.abspath(args.program), args.workdir)

    def body():
        ses.start_x()
        ses.start_program(path)
        scenario(ses, e2e.main_view(ses))

    return e2e.run_scenarios(ses, body)


if __name__ == "__main__":
    sys.exit(main())
