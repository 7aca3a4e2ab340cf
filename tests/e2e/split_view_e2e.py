#!/usr/bin/env python3
"""Split View as a user sees it: under a private Xvfb, open a fixture through the dialog with
the keyboard, then check screenshots of the comparison, a divider drag, wheel zoom about the
pointer, a Space + drag pan, the fit, 100 % and divider keys, one arrow press at 400 % moving
the picture by one screen pixel, a long Space + drag while every core is busy and the X server
auto-repeats the held Space, and the horizontal divider; then start it again as
`splitview A B` and check the two pictures side by side, "Compare with..." through its
dialog, swap (S) and difference (D); last, under a larger X screen with QT_SCALE_FACTOR=2,
open, fit, 100 % (one image pixel per device pixel) and a divider drag. Real X input through
xdotool; standard library only.

Exit status: 0 passed, 1 failed, 77 skipped (X tools missing).
"""

import argparse
import math
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import time
import zlib

# Fixture: red is the column, green the row, blue tells the image as loaded (224) from its
# negative (255 - 224 = 31); the background (48) and the divider (blue 255) differ from both.
# Large enough that at 400 % it is larger than the view, so that it scrolls there, and of
# about the view's shape, so that a fit fills it.
W, H = 211, 181
ORIG_B, NEG_B = 224, 31
BACKGROUND = (48, 48, 48)
MAGENTA = (255, 0, 255)
WHITE = (255, 255, 255)
SCREEN = (1024, 768)
# The HiDPI run: the window is twice as large in device pixels.
HIDPI_SCREEN, HIDPI_RATIO = (1800, 1250), 2
DEADLINE = time.monotonic() + 300  # the whole run; ctest's timeout is a little longer


class Failure(Exception):
    pass


def log(msg):
    print(msg, flush=True)


def remaining(limit):
    return max(0.1, min(limit, DEADLINE - time.monotonic()))


# ---------------------------------------------------------------- fixture and screenshots


def write_png(path, width, height, pixel, depth=8):
    """An RGB PNG, pixel(x, y) giving three levels of depth bits (8 or 16). The file appears
    whole (written beside it, then renamed), as a program that saves it over one watched
    would."""
    sample = ">3B" if depth == 8 else ">3H"
    raw = bytearray()
    for y in range(height):
        raw.append(0)
        for x in range(width):
            raw.extend(struct.pack(sample, *pixel(x, y)))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw)))
    png += chunk(b"IEND", b"")
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(png)
    os.replace(tmp, path)


def fixture(x, y):
    return (x, y, ORIG_B)


# Pictures to compare with the fixture, of other sizes: red the column, green the row, blue
# telling them apart.
OTHER_W, OTHER_H, OTHER_B = 70, 60, 100
THIRD_W, THIRD_H, THIRD_B = 200, 90, 160


def other(x, y):
    return (x, y, OTHER_B)


def third(x, y):
    return (x, y, THIRD_B)


class Shot:
    """A screenshot as 8-bit RGB."""

    def __init__(self, ppm):
        tokens, pos = [], 0
        while len(tokens) < 4:
            while ppm[pos : pos + 1].isspace():
                pos += 1
            if ppm[pos : pos + 1] == b"#":
                pos = ppm.index(b"\n", pos)
                continue
            end = pos
            while not ppm[end : end + 1].isspace():
                end += 1
            tokens.append(ppm[pos:end])
            pos = end
        if tokens[0] != b"P6":
            raise Failure("screenshot is not a binary PPM")
        self.width, self.height, maxval = int(tokens[1]), int(tokens[2]), int(tokens[3])
        data = ppm[pos + 1 :]
        if maxval > 255:  # 16 bits a sample: keep the high bytes
            data = data[0::2]
        self.data = data

    def px(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.data[i : i + 3])


def decode(p):
    """('o', x, y) for the image as loaded, ('n', x, y) for its negative, None otherwise."""
    r, g, b = p
    if b == ORIG_B:
        return ("o", r, g)
    if b == NEG_B:
        return ("n", 255 - r, 255 - g)
    return None


def dash(row):
    return MAGENTA if (row // 4) % 2 == 0 else WHITE


# ---------------------------------------------------------------- the view's geometry


def llround(v):
    return int(math.floor(v + 0.5)) if v >= 0 else -int(math.floor(-v + 0.5))


def axis(n, client, zoom, scroll=0):
    """(dst, ddst, src, dsrc) of one axis, as the view lays out its image: the whole image
    over its whole zoomed extent, which starts at minus the scroll position, or centred."""
    zn = llround(n * zoom / 100.0)
    if zn < client:
        return ((client - zn) // 2, zn, 0, n)
    return (-scroll, zn, 0, n)


def zoom_keys(start, goal):
    """The shortest run of "plus" and "minus" key names that takes the view's zoom from start to
    goal: one step is max(1, 8 % of the zoom rounded half to even)."""
    prev, todo = {start: None}, [start]
    while todo and goal not in prev:
        nxt = []
        for z in todo:
            step = max(1, round(8 * z / 100))
            for key, n in (("plus", z + step), ("minus", z - step)):
                if 0 < n < 4 * goal and n not in prev:
                    prev[n] = (z, key)
                    nxt.append(n)
        todo = nxt
    keys, z = [], goal
    while prev[z]:
        z, key = prev[z]
        keys.append(key)
    return keys[::-1]


def sample(i, a, n):
    dst, ddst, src, dsrc = a
    return min(src + (i * dsrc) // ddst, n - 1)


def bmp2scr(x, a):
    dst, ddst, src, dsrc = a
    return dst + -((-(x - src) * ddst) // dsrc)  # ceiling


def scr2bmp(x, a):
    dst, ddst, src, dsrc = a
    return src + ((x - dst) * dsrc) // ddst


def covered(i, a, n):
    """The image columns (rows) [first, end) that client offset i covers: the one it shows, up
    to the one the next client pixel shows, at least one."""
    dst, ddst, src, dsrc = a
    first = sample(i, a, n)
    return first, min(n, max(first + 1, src + ((i + 1) * dsrc) // ddst))


def difference_of(a, b, ax, ay, n, m, bw, bh):
    """What the difference side shows at offset (i, j) into the visible area: of the image
    pixels it covers, the one whose largest channel difference is largest (the first in row
    order), each pixel x, y of a (n x m) against b's pixel x * bw // n, y * bh // m."""
    def at(i, j):
        best, key = None, -1
        xs, ys = covered(i, ax, n), covered(j, ay, m)
        for y in range(*ys):
            for x in range(*xs):
                d = tuple(abs(p - q) for p, q in zip(a(x, y), b(x * bw // n, y * bh // m)))
                if max(d) > key:
                    best, key = d, max(d)
        return best
    return at


def mapped(i, a, n, m):
    """The column (row) of a picture m pixels wide covering the fixture's n: the fixture
    coordinate src + i * dsrc / ddst scaled by m / n, rounded down."""
    dst, ddst, src, dsrc = a
    return min(((src * ddst + i * dsrc) * m) // (ddst * n), m - 1)


# ---------------------------------------------------------------- the session


class Session:
    def __init__(self, program, workdir):
        self.program = program
        self.workdir = workdir
        self.procs = []
        self.env = None

    def run(self, *cmd, timeout=10, check=True):
        try:
            r = subprocess.run(cmd, env=self.env, capture_output=True, timeout=remaining(timeout))
        except subprocess.TimeoutExpired:
            raise Failure("timed out: " + " ".join(cmd))
        if check and r.returncode != 0:
            raise Failure("%s failed: %s" % (" ".join(cmd), r.stderr.decode(errors="replace")))
        return r.stdout

    def start_x(self, screen=SCREEN, ratio=None):
        rfd, wfd = os.pipe()
        log_path = os.path.join(self.workdir, "xvfb.log")
        with open(log_path, "wb") as xlog:
            xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(wfd), "-screen", "0", "%dx%dx24" % screen,
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(wfd,), stdout=subprocess.DEVNULL, stderr=xlog,
                start_new_session=True)
        self.procs.append(xvfb)
        os.close(wfd)
        number = b""
        end = time.monotonic() + remaining(20)
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([rfd], [], [], max(0, end - time.monotonic()))
            if not ready:
                raise Failure("Xvfb did not report its display (see %s)" % log_path)
            chunk = os.read(rfd, 16)
            if not chunk:
                raise Failure("Xvfb exited (see %s)" % log_path)
            number += chunk
        os.close(rfd)
        display = ":" + number.decode().strip()
        log("Xvfb on " + display)

        home = os.path.join(self.workdir, "home")
        runtime = os.path.join(self.workdir, "runtime")
        for d in (home, runtime):
            os.makedirs(d, exist_ok=True)
        os.chmod(runtime, 0o700)
        env = dict(os.environ)
        env.update(DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=home,
                   XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_RUNTIME_DIR=runtime,
                   NO_AT_BRIDGE="1", QT_ACCESSIBILITY="0")
        env.pop("QT_SCALE_FACTOR", None)
        env.pop("QT_SCREEN_SCALE_FACTORS", None)
        if ratio:
            env["QT_SCALE_FACTOR"] = str(ratio)
        self.env = env

    def start_program(self, *args):
        run_dir = os.path.join(self.workdir, "run")
        os.makedirs(run_dir, exist_ok=True)
        self.app_log = open(os.path.join(self.workdir, "splitview.log"), "ab")
        app = subprocess.Popen([self.program, *args], cwd=run_dir, env=self.env,
                               stdout=self.app_log, stderr=subprocess.STDOUT,
                               start_new_session=True)
        self.procs.append(app)
        self.app = app

    def stop_program(self):
        self.procs.remove(self.app)
        self.app.terminate()
        try:
            self.app.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.app.pid, signal.SIGKILL)
            self.app.wait(timeout=5)

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    try:
                        os.killpg(p.pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                    p.wait(timeout=5)

    # X helpers

    def xdo(self, *args):
        return self.run("xdotool", *[str(a) for a in args])

    def windows(self):
        out = self.run("xdotool", "search", "--onlyvisible", "--classname", "splitview",
                       check=False)
        return [int(w) for w in out.split()]

    def geometry(self, wid):
        out = self.run("xdotool", "getwindowgeometry", "--shell", str(wid)).decode()
        g = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])

    def is_dialog(self, wid):
        out = self.run("xprop", "-id", str(wid), "_NET_WM_WINDOW_TYPE", check=False)
        return b"_NET_WM_WINDOW_TYPE_DIALOG" in out

    def shot(self):
        return Shot(self.run("import", "-window", "root", "-depth", "8", "ppm:-", timeout=20))

    def wait(self, what, pred, timeout=15, interval=0.1):
        end = time.monotonic() + remaining(timeout)
        while True:
            if self.app.poll() is not None:
                raise Failure("splitview exited with %s while waiting for %s"
                              % (self.app.returncode, what))
            v = pred()
            if v:
                return v
            if time.monotonic() > end:
                raise Failure("timed out waiting for " + what)
            time.sleep(interval)

    def settled_shot(self, what, pred, timeout=15):
        """The first screenshot that satisfies pred and stays unchanged in the next one."""
        last = [None]

        def probe():
            s = self.shot()
            ok = pred(s) and last[0] is not None and last[0].data == s.data
            last[0] = s
            return s if ok else None

        return self.wait(what, probe, timeout)


# ---------------------------------------------------------------- checks


class View:
    """Where the image view is on the screen and how big."""

    def __init__(self, x, y, w, h):
        self.x, self.y, self.w, self.h = x, y, w, h

    def px(self, s, x, y):
        return s.px(self.x + x, self.y + y)


# The side panel's width in the window: the view has the rest.
PANEL_WIDTH = 185


def view_of(ses, wid):
    """The view of the main window wid, as the panel's width leaves it."""
    wx, wy, ww, wh = ses.geometry(wid)
    return View(wx, wy, ww - PANEL_WIDTH, wh)


def line_columns(s, v):
    return [x for x in range(v.w) if all(v.px(s, x, y) == dash(y) for y in range(v.h))]


def check_layout(s, v, ax, ay, split_pos, what, horizontal=False):
    """Every view pixel: background, dashed line, negative left of it (above it when
    horizontal), as loaded right of (below) it, each of the image pixel the view's layout puts
    there."""
    split_x = bmp2scr(split_pos, ay if horizontal else ax)
    line = 0 < split_x < (v.h if horizontal else v.w)
    bad = []
    for y in range(v.h):
        in_y = ay[0] <= y < ay[0] + ay[1]
        sy = sample(y - ay[0], ay, H) if in_y else 0
        for x in range(v.w):
            at = y if horizontal else x
            if line and at == split_x:
                want = dash(x if horizontal else y)
            elif in_y and ax[0] <= x < ax[0] + ax[1]:
                sx = sample(x - ax[0], ax, W)
                r, g, b = fixture(sx, sy)
                want = (255 - r, 255 - g, 255 - b) if at < split_x else (r, g, b)
            else:
                want = BACKGROUND
            got = v.px(s, x, y)
            if got != want:
                bad.append((x, y, got, want))
    if bad:
        raise Failure("%s: %d view pixels wrong, first %s (divider at %d)"
                      % (what, len(bad), bad[:3], split_x))
    log("ok: %s (divider at client %s %d)" % (what, "row" if horizontal else "column", split_x))


def check_aligned(s, v, what):
    """With the image covering the whole view at an unknown scroll position: one dashed line,
    the negative left of it and the image as loaded right of it, one image column per screen
    column and one image row per screen row for both halves alike, in steps of at most one."""
    lines = line_columns(s, v)
    if len(lines) != 1:
        raise Failure("%s: expected one dashed line, found columns %s" % (what, lines))
    lx = lines[0]
    col_of, row_of = {}, {}
    for y in range(v.h):
        for x in range(v.w):
            if x == lx:
                continue
            d = decode(v.px(s, x, y))
            if d is None:
                raise Failure("%s: pixel %d,%d is %s, not the image" % (what, x, y, v.px(s, x, y)))
            side, ix, iy = d
            if side != ("n" if x < lx else "o"):
                raise Failure("%s: pixel %d,%d on the wrong side of the line at %d"
                              % (what, x, y, lx))
            if col_of.setdefault(x, ix) != ix or row_of.setdefault(y, iy) != iy:
                raise Failure("%s: halves out of line at pixel %d,%d" % (what, x, y))
    cols = [col_of[x] for x in sorted(col_of)]
    rows = [row_of[y] for y in sorted(row_of)]
    for seq, name in ((cols, "columns"), (rows, "rows")):
        if any(b - a not in (0, 1) for a, b in zip(seq, seq[1:])):
            raise Failure("%s: image %s do not follow each other on screen" % (what, name))
    if 0 < lx < v.w - 1 and col_of[lx + 1] != col_of[lx - 1] + 1:
        raise Failure("%s: the line at %d is not the left edge of an image column" % (what, lx))
    log("ok: %s (line at client column %d)" % (what, lx))
    return lx, col_of, row_of


# ---------------------------------------------------------------- the scenario


def open_fixture(ses, main_wid, v, path):
    # With no window manager nobody gives the window the input focus: do what one would.
    # Once the window is active the "Open..." button has the keyboard focus: Space presses it.
    ses.xdo("windowfocus", "--sync", main_wid)
    time.sleep(0.3)
    ses.xdo("key", "space")
    answer_dialog(ses, main_wid, path)


def answer_dialog(ses, main_wid, path):
    def dialog():
        return next((w for w in ses.windows() if w != main_wid and ses.is_dialog(w)), None)

    dlg = ses.wait("the open dialog", dialog, timeout=15)
    log("open dialog shown")
    # Typing before the dialog has taken the keyboard focus for its file name field loses
    # keys; on a busy machine (or a sanitizer build) mapping it and giving it the focus can
    # take seconds. Its first complete drawing comes after both.
    ses.settled_shot("the open dialog drawn", lambda s: True, timeout=30)
    time.sleep(0.5)
    ses.xdo("type", "--delay", "15", path)
    # The name field's completer may take the first Return for itself.
    for attempt in range(3):
        ses.xdo("key", "Return")
        try:
            ses.wait("the dialog to close", lambda: dlg not in ses.windows(), timeout=4)
            break
        except Failure:
            if attempt == 2:
                raise
    # A completer list left mapped would swallow the next click. Esc, which closes it, would
    # also cancel the Open if it is still under way: windows on their way out get a moment to
    # go first.
    end = time.monotonic() + remaining(3)
    extra = [w for w in ses.windows() if w != main_wid]
    while extra and time.monotonic() < end:
        time.sleep(0.1)
        extra = [w for w in ses.windows() if w != main_wid]
    for w in extra:
        if ses.is_dialog(w):
            raise Failure("a dialog is showing after the Open (an error box?)")
        log("closing a window left after the dialog: %s"
            % ses.run("xdotool", "getwindowname", str(w), check=False).decode().strip())
        ses.xdo("key", "Escape")
        break


def scenario(ses, fixture_path):
    main_wid = ses.wait("the main window", lambda: ses.windows(), timeout=30)
    main_wid = max(main_wid, key=lambda w: ses.geometry(w)[2] * ses.geometry(w)[3])
    wx, wy, ww, wh = ses.geometry(main_wid)
    log("main window at %d,%d size %dx%d" % (wx, wy, ww, wh))

    # Before any image the view is background with the dashed line at the placeholder's
    # column; its right edge is where the side panel starts.
    def blank_view(s):
        if s.px(wx + 2, wy + 5) != BACKGROUND:
            return None
        x = 0
        while x < ww and s.px(wx + x, wy + 5) in (BACKGROUND, MAGENTA, WHITE):
            x += 1
        return x

    s = ses.settled_shot("the empty view", blank_view, timeout=30)
    v = View(wx, wy, blank_view(s), wh)
    log("view %dx%d" % (v.w, v.h))
    if v.w < 200 or v.h < 200:
        raise Failure("view too small: %dx%d" % (v.w, v.h))
    if line_columns(s, v) != [(v.w - 1) // 2]:
        raise Failure("before any image: dashed line at %s, expected [%d]"
                      % (line_columns(s, v), (v.w - 1) // 2))
    log("ok: empty view with the divider at column %d" % ((v.w - 1) // 2))

    # 1. Open: negative left, image as loaded right of the line at the middle column.
    open_fixture(ses, main_wid, v, fixture_path)
    zoom = 100.0 * min(v.w / W, v.h / H)
    ax, ay = axis(W, v.w, zoom), axis(H, v.h, zoom)
    split_pos = W >> 1
    s = ses.settled_shot("the comparison", lambda s: decode(v.px(s, v.w // 2 + 5, v.h // 2)))
    check_layout(s, v, ax, ay, split_pos, "after Open and fit")

    # 2. Drag the divider 150 columns to the left.
    split_x = bmp2scr(split_pos, ax)
    y = ay[0] + ay[1] // 2
    ses.xdo("mousemove", v.x + split_x + 2, v.y + y)
    ses.xdo("mousedown", 1)
    for step in range(1, 11):
        ses.xdo("mousemove", v.x + split_x + 2 - 15 * step, v.y + y)
        time.sleep(0.02)
    ses.xdo("mouseup", 1)
    split_pos = scr2bmp(split_x + 2 - 150, ax)
    new_x = bmp2scr(split_pos, ax)
    s = ses.settled_shot("the moved divider", lambda s: line_columns(s, v) == [new_x])
    check_layout(s, v, ax, ay, split_pos, "after dragging the divider")

    # 3. Wheel notches towards the user zoom in about the pointer: the image pixel under it
    #    stays, and both halves stay aligned.
    bx = bmp2scr(scr2bmp(v.w // 3, ax), ax)  # middle of an image pixel's block
    by = bmp2scr(scr2bmp(v.h // 2, ay), ay)
    px, py = bx + int(zoom / 200), by + int(zoom / 200)
    under = decode(v.px(s, px, py))
    ses.xdo("mousemove", v.x + px, v.y + py)
    for notch in range(3):
        before = s
        ses.xdo("click", 5)
        s = ses.settled_shot("the zoomed view", lambda s: s.data != before.data)
        if decode(v.px(s, px, py)) != under:
            raise Failure("wheel notch %d moved the point under the pointer: %s became %s"
                          % (notch + 1, under, decode(v.px(s, px, py))))
    log("ok: three wheel notches kept image pixel %s under the pointer" % (under,))
    check_aligned(s, v, "after zooming in")

    # 4. Space + drag pans: the image follows the pointer.
    gx, gy = int(v.w * 0.75), int(v.h * 0.6)
    probes = [(gx, gy), (gx - 100, gy + 50), (gx + 60, gy - 80)]
    before = [decode(v.px(s, x, y)) for x, y in probes]
    ses.xdo("mousemove", v.x + gx, v.y + gy)
    ses.xdo("keydown", "space")
    time.sleep(0.2)
    ses.xdo("mousedown", 1)
    dx, dy = -60, -40
    for step in range(1, 11):
        ses.xdo("mousemove", v.x + gx + dx * step // 10, v.y + gy + dy * step // 10)
        time.sleep(0.02)
    ses.xdo("mouseup", 1)
    ses.xdo("keyup", "space")
    last = s
    s = ses.settled_shot("the panned view", lambda s: s.data != last.data)
    lx, _, _ = check_aligned(s, v, "after Space + drag")
    for (x, y), b in zip(probes, before):
        a = decode(v.px(s, x + dx, y + dy))
        if b is None or a is None or abs(a[1] - b[1]) > 1 or abs(a[2] - b[2]) > 1:
            raise Failure("pan: the image pixel %s at %d,%d is not under the pointer's offset "
                          "(found %s)" % (b, x, y, a))
    moved = decode(v.px(s, gx, gy))
    if moved is None or abs(moved[1] - before[0][1]) < 3:
        raise Failure("pan: the view did not scroll (%s at the press point)" % (moved,))
    log("ok: Space + drag panned the image with the pointer")

    # 5. Keys: Ctrl+1 shows 100 %, the bracket keys and Home move the divider as a drag
    #    does, Ctrl+0 fits again.
    ax, ay = axis(W, v.w, 100), axis(H, v.h, 100)
    ses.xdo("key", "ctrl+1")
    s = ses.settled_shot("100 %", lambda s: line_columns(s, v) == [bmp2scr(split_pos, ax)])
    check_layout(s, v, ax, ay, split_pos, "after Ctrl+1")
    for key, pos in (("bracketright", split_pos + 1), ("bracketright", split_pos + 2),
                     ("bracketleft", split_pos + 1), ("braceright", split_pos + 1 + W // 10),
                     ("Home", 0), ("End", W - 1)):
        ses.xdo("key", key)
        split_pos = pos
        want = bmp2scr(split_pos, ax)
        s = ses.settled_shot("the divider after " + key,
                             lambda s: line_columns(s, v) == ([want] if 0 < want < v.w else []))
        check_layout(s, v, ax, ay, split_pos, "after " + key)
    ses.xdo("key", "bracketleft")
    split_pos -= 1
    ses.xdo("key", "ctrl+0")
    ax, ay = axis(W, v.w, zoom), axis(H, v.h, zoom)
    s = ses.settled_shot("the fitted view", lambda s: line_columns(s, v) == [bmp2scr(split_pos, ax)])
    check_layout(s, v, ax, ay, split_pos, "after [ and Ctrl+0")

    # 5b. At 400 % one arrow press moves the whole picture, both halves and the divider, by
    #     exactly one screen pixel, not by a zoomed image pixel.
    ses.xdo("key", "Home")
    for _ in range(5):
        ses.xdo("key", "braceright")
    split_pos = 5 * (W // 10)
    ses.xdo("key", "ctrl+1")
    for key in zoom_keys(100, 400):
        ses.xdo("key", key)
    if 4 * W <= v.w or 4 * H <= v.h:
        raise Failure("the fixture does not scroll at 400 %% in a view %dx%d" % (v.w, v.h))

    def scroll_at_400(s):
        """The scroll positions that the first image column (row) change from the top left
        tells: client pixel c shows image pixel (c + scroll) // 4."""
        found = []
        for k in (1, 2):  # 1: the column of a pixel, 2: its row
            at = (lambda i: v.px(s, i, v.h // 2)) if k == 1 else (lambda i: v.px(s, 1, i))
            first, scroll = decode(at(0)), None
            for i in range(1, 5):
                d = decode(at(i))
                if first is None or d is None:
                    return None
                if d[k] != first[k]:
                    scroll = 4 * d[k] - i
                    break
            if scroll is None:
                return None
            found.append(scroll)
        return found

    s = ses.settled_shot("400 %", lambda s: scroll_at_400(s) is not None
                         and len(line_columns(s, v)) == 1)
    sx, sy = scroll_at_400(s)
    ay = axis(H, v.h, 400, sy)
    check_layout(s, v, axis(W, v.w, 400, sx), ay, split_pos, "at 400 %")
    before = s
    ses.xdo("key", "Right")
    s = ses.settled_shot("the view after one arrow press", lambda s: s.data != before.data)
    check_layout(s, v, axis(W, v.w, 400, sx + 1), ay, split_pos,
                 "one Right press at 400 %")
    bad = [(x, y) for y in range(v.h) for x in range(v.w - 1)
           if v.px(s, x, y) != v.px(before, x + 1, y)]
    if bad:
        raise Failure("one Right press at 400 %%: %d pixels did not move one pixel left, first %s"
                      % (len(bad), bad[:3]))
    log("ok: one arrow press at 400 % moved the whole picture one screen pixel")
    ses.xdo("key", "ctrl+0")

    # 6. A long Space + drag under load: zoomed in, Space held for seconds (the X server sends
    #    auto-repeat release and press pairs) while every core runs a busy loop; the image
    #    follows the pointer to the end of the drag.
    #    The divider to the middle first (Home, then five tenths), so that it stays in sight.
    ses.xdo("key", "Home")
    for _ in range(5):
        ses.xdo("key", "braceright")
    for _ in range(8):
        ses.xdo("key", "plus")
    s = ses.settled_shot("the zoomed-in view", lambda s: len(line_columns(s, v)) == 1
                         and decode(v.px(s, 2, 2)) is not None)
    gx, gy = int(v.w * 0.8), int(v.h * 0.75)
    probes = [(gx, gy), (gx - 150, gy - 40), (gx - 30, gy - 200)]
    before = [decode(v.px(s, x, y)) for x, y in probes]
    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"])
            for _ in range(os.cpu_count() or 2)]
    try:
        ses.xdo("mousemove", v.x + gx, v.y + gy)
        ses.xdo("keydown", "space")
        time.sleep(1.0)  # past the auto-repeat delay
        ses.xdo("mousedown", 1)
        dx, dy = -200, -150
        steps = 60
        for step in range(1, steps + 1):  # about three seconds
            ses.xdo("mousemove", v.x + gx + dx * step // steps, v.y + gy + dy * step // steps)
            time.sleep(0.05)
        ses.xdo("mouseup", 1)
        ses.xdo("keyup", "space")
    finally:
        for p in busy:
            p.kill()
        for p in busy:
            p.wait()
    last = s
    s = ses.settled_shot("the view after the long pan", lambda s: s.data != last.data)
    check_aligned(s, v, "after the long Space + drag")
    for (x, y), b in zip(probes, before):
        a = decode(v.px(s, x + dx, y + dy))
        if b is None or a is None or abs(a[1] - b[1]) > 1 or abs(a[2] - b[2]) > 1:
            raise Failure("long pan under load: the image pixel %s at %d,%d did not follow the "
                          "pointer to the end of the drag (found %s)" % (b, x, y, a))
    log("ok: a three-second Space + drag under load panned to its end")

    # 7. V turns the divider: a dashed row at the middle row, the negative above it; Home and
    #    the bracket keys then move it up and down.
    ses.xdo("key", "ctrl+0")
    ses.xdo("key", "v")
    ax, ay = axis(W, v.w, zoom), axis(H, v.h, zoom)

    def dashed_row(s, row):
        return 0 < row < v.h and all(v.px(s, x, row) == dash(x) for x in range(v.w))

    for keys, split_pos in (((), H >> 1), (("Home", "bracketright", "bracketright"), 2)):
        for key in keys:
            ses.xdo("key", key)
        want = bmp2scr(split_pos, ay)
        s = ses.settled_shot("the horizontal divider at row %d" % split_pos,
                             lambda s: dashed_row(s, want))
        check_layout(s, v, ax, ay, split_pos, "horizontal divider at row %d" % split_pos,
                     horizontal=True)
    return View(v.x, v.y, v.w, v.h)


def check_sides(s, v, ax, ay, split_pos, left, right, what):
    """Every view pixel: background, dashed line, and on each side the colour left(i, j) or
    right(i, j) gives for offset (i, j) into the visible area."""
    split_x = bmp2scr(split_pos, ax)
    line = 0 < split_x < v.w
    bad = []
    for y in range(v.h):
        in_y = ay[0] <= y < ay[0] + ay[1]
        for x in range(v.w):
            if line and x == split_x:
                want = dash(y)
            elif in_y and ax[0] <= x < ax[0] + ax[1]:
                want = (left if x < split_x else right)(x - ax[0], y - ay[0])
            else:
                want = BACKGROUND
            got = v.px(s, x, y)
            if got != want:
                bad.append((x, y, got, want))
    if bad:
        raise Failure("%s: %d view pixels wrong, first %s (divider at %d)"
                      % (what, len(bad), bad[:3], split_x))
    log("ok: %s (divider at client column %d)" % (what, split_x))


def compare_scenario(ses, v, fixture_path, third_path):
    """`splitview A B`: B left, A right, pixel for pixel as the shared geometry maps them."""
    main_wid = ses.wait("the main window", lambda: ses.windows(), timeout=30)
    main_wid = max(main_wid, key=lambda w: ses.geometry(w)[2] * ses.geometry(w)[3])
    zoom = 100.0 * min(v.w / W, v.h / H)
    ax, ay = axis(W, v.w, zoom), axis(H, v.h, zoom)
    split_pos = W >> 1

    def image(i, j):
        return fixture(sample(i, ax, W), sample(j, ay, H))

    def picture(fn, w, h):
        return lambda i, j: fn(mapped(i, ax, W, w), mapped(j, ay, H, h))

    shown_b = picture(other, OTHER_W, OTHER_H)
    left_x = bmp2scr(split_pos, ax) // 2
    s = ses.settled_shot("the two pictures",
                         lambda s: v.px(s, left_x, v.h // 2)[2] == OTHER_B, timeout=30)
    check_sides(s, v, ax, ay, split_pos, shown_b, image, "splitview A B")

    ses.xdo("windowfocus", "--sync", main_wid)
    time.sleep(0.3)
    ses.xdo("key", "s")
    s = ses.settled_shot("the swap", lambda s: v.px(s, left_x, v.h // 2)[2] == ORIG_B)
    check_sides(s, v, ax, ay, split_pos, image, shown_b, "after S")
    ses.xdo("key", "d")
    s = ses.settled_shot("the difference",
                         lambda s: v.px(s, left_x, v.h // 2)[2] == ORIG_B - OTHER_B)
    check_sides(s, v, ax, ay, split_pos, difference_of(fixture, other, ax, ay, W, H, OTHER_W,
                                                       OTHER_H), shown_b, "after S, D")
    ses.xdo("key", "d")
    ses.xdo("key", "s")
    s = ses.settled_shot("the sides back", lambda s: v.px(s, left_x, v.h // 2)[2] == OTHER_B)
    check_sides(s, v, ax, ay, split_pos, shown_b, image, "after D, S again")

    # "Compare with..." through its dialog (Ctrl+Shift+O): the third picture on the left.
    ses.xdo("key", "ctrl+shift+o")
    answer_dialog(ses, main_wid, third_path)
    s = ses.settled_shot("the third picture",
                         lambda s: v.px(s, left_x, v.h // 2)[2] == THIRD_B, timeout=30)
    check_sides(s, v, ax, ay, split_pos, picture(third, THIRD_W, THIRD_H), image,
                "after Compare with...")


def hidpi_scenario(ses, fixture_path, v1):
    """At device pixel ratio 2: the view twice as large in device pixels, the fit and 100 %
    in device pixels (one image pixel per device pixel), a one-device-pixel divider in dashes
    of four device rows, and a divider drag."""
    main_wid = ses.wait("the main window", lambda: ses.windows(), timeout=30)
    main_wid = max(main_wid, key=lambda w: ses.geometry(w)[2] * ses.geometry(w)[3])
    wx, wy, ww, wh = ses.geometry(main_wid)
    log("HiDPI: main window at %d,%d size %dx%d" % (wx, wy, ww, wh))
    v = View(wx, wy, HIDPI_RATIO * v1.w, HIDPI_RATIO * v1.h)
    s = ses.settled_shot("the empty view at ratio 2",
                         lambda s: line_columns(s, v) == [(v.w - 1) // 2])
    log("ok: HiDPI empty view %dx%d device pixels, divider at %d" % (v.w, v.h, (v.w - 1) // 2))

    open_fixture(ses, main_wid, v, fixture_path)
    zoom = 100.0 * min(v.w / W, v.h / H)
    ax, ay = axis(W, v.w, zoom), axis(H, v.h, zoom)
    split_pos = W >> 1
    s = ses.settled_shot("the comparison at ratio 2",
                         lambda s: decode(v.px(s, v.w // 2 + 5, v.h // 2)))
    check_layout(s, v, ax, ay, split_pos, "HiDPI: after Open and fit")

    ses.xdo("key", "ctrl+1")
    ax, ay = axis(W, v.w, 100), axis(H, v.h, 100)
    s = ses.settled_shot("100 % at ratio 2",
                         lambda s: line_columns(s, v) == [bmp2scr(split_pos, ax)])
    check_layout(s, v, ax, ay, split_pos, "HiDPI: 100 %, one image pixel per device pixel")

    # The pointer moves in device pixels; Qt hands the program positions in its own pixels,
    # which the view turns back into device pixels, so the divider lands within one of them.
    split_x = bmp2scr(split_pos, ax)
    y = ay[0] + ay[1] // 2
    ses.xdo("mousemove", v.x + split_x + 2, v.y + y)
    ses.xdo("mousedown", 1)
    for step in range(1, 11):
        ses.xdo("mousemove", v.x + split_x + 2 - 8 * step, v.y + y)
        time.sleep(0.02)
    ses.xdo("mouseup", 1)
    target = split_x + 2 - 80

    def moved(s):
        lines = line_columns(s, v)
        return lines if len(lines) == 1 and abs(lines[0] - target) <= 1 else None

    s = ses.settled_shot("the moved divider at ratio 2", moved)
    split_pos = scr2bmp(line_columns(s, v)[0], ax)
    check_layout(s, v, ax, ay, split_pos, "HiDPI: after dragging the divider")


def argument_scenario(ses, v):
    """`splitview A`: the negative left, A as loaded right, as the Open through the dialog
    shows them (the Open of the command line's image is begun before the window exists)."""
    ses.wait("the main window", lambda: ses.windows(), timeout=30)
    zoom = 100.0 * min(v.w / W, v.h / H)
    ax, ay = axis(W, v.w, zoom), axis(H, v.h, zoom)
    s = ses.settled_shot("the comparison", lambda s: decode(v.px(s, v.w // 2 + 5, v.h // 2)),
                         timeout=30)
    check_layout(s, v, ax, ay, W >> 1, "splitview A")



def run_scenarios(ses, body):
    """Runs body(); on a Failure logs it and leaves a screenshot of the screen in the session's
    folder. The session ends either way. Returns the test's exit status."""
    try:
        body()
    except Failure as e:
        log("FAILED: %s" % e)
        try:
            with open(os.path.join(ses.workdir, "failure.ppm"), "wb") as f:
                f.write(ses.run("import", "-window", "root", "-depth", "8", "ppm:-",
                                timeout=10, check=False))
            log("screenshot: %s" % os.path.join(ses.workdir, "failure.ppm"))
        except Exception:
            pass
        return 1
    finally:
        ses.stop()
    log("passed")
    return 0


def main_view(ses):
    """The view of the program's main window (its largest), once that window is mapped."""
    ses.wait("the main window", lambda: ses.windows(), timeout=30)
    main_wid = max(ses.windows(), key=lambda w: ses.geometry(w)[2] * ses.geometry(w)[3])
    return view_of(ses, main_wid)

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
    fixture_path = os.path.join(fixtures, "split.png")
    write_png(fixture_path, W, H, fixture)
    other_path = os.path.join(fixtures, "other.png")
    write_png(other_path, OTHER_W, OTHER_H, other)
    third_path = os.path.join(fixtures, "third.png")
    write_png(third_path, THIRD_W, THIRD_H, third)

    ses = Session(os.path.abspath(args.program), args.workdir)

    def body():
        ses.start_x()
        ses.start_program()
        v = scenario(ses, fixture_path)
        ses.stop_program()
        ses.start_program(fixture_path, other_path)
        compare_scenario(ses, v, fixture_path, third_path)
        ses.stop_program()
        ses.start_program(fixture_path)
        argument_scenario(ses, v)
        ses.stop()
        ses.procs = []
        ses.start_x(HIDPI_SCREEN, HIDPI_RATIO)
        ses.start_program()
        hidpi_scenario(ses, fixture_path, v)

    return run_scenarios(ses, body)


if __name__ == "__main__":
    sys.exit(main())
