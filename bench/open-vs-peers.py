#!/usr/bin/python3
"""open-vs-peers: how long Split View takes from being started with a picture as its argument
to showing it, against the viewers a user would pick instead (Debian 12's qimgv and feh), each
started the same way under its own Xvfb.

    /usr/bin/python3 bench/open-vs-peers.py [--build DIR] [--rounds N]

The test pictures are 6000 x 4000, JPEG and PNG: an orange field with fine noise in every
channel, so that neither format compresses it trivially and its colour tells it from anything
else on a screen. A program's time runs from just before it is started until the screen shows
at least --pixels pixels of that colour (within --tolerance per channel): reduced or not, the
picture's content is there. Split View shows the negative left of the divider and the picture
as loaded right of it; only the latter is orange, and it is enough.

The programs take turns within each round (the order rotating from round to round), after one
untimed round that warms the file cache and the programs' own settings. Printed: each
program's median per format, and the goal line: Split View's median over the fastest peer's,
the worse of the two formats.

The peers are installed for this script only (as root, with apt-get, when missing); nothing of
the project depends on them.
"""

import argparse
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

try:
    from PIL import Image, ImageChops, ImageGrab
except ImportError:
    sys.exit("open-vs-peers: needs Pillow (Debian's python3-pil; scripts/bootstrap.sh installs it)"
             " and Debian's own /usr/bin/python3")

WIDTH, HEIGHT = 6000, 4000
SCREEN = (1920, 1080)
COLOUR = (230, 110, 20)
PEERS = {"qimgv": "qimgv", "feh": "feh"}


def ensure_peers():
    missing = [pkg for pkg, tool in PEERS.items() if shutil.which(tool) is None]
    if not missing:
        return
    if os.geteuid() != 0:
        sys.exit("open-vs-peers: %s missing; as root: apt-get install -y %s"
                 % (", ".join(missing), " ".join(missing)))
    print("open-vs-peers: installing " + " ".join(missing), file=sys.stderr)
    subprocess.run(["apt-get", "install", "-y"] + missing, check=True,
                   stdout=subprocess.DEVNULL)


def make_pictures(folder):
    channels = []
    for c, base in enumerate(COLOUR):
        # Gaussian noise about mid-grey (sigma 12 levels), moved to the channel's level.
        noise = Image.effect_noise((WIDTH, HEIGHT), 12)
        channels.append(noise.point(lambda v, b=base: max(0, min(255, b + v - 128))))
    picture = Image.merge("RGB", channels)
    jpeg = os.path.join(folder, "picture.jpg")
    png = os.path.join(folder, "picture.png")
    picture.save(jpeg, quality=90)
    picture.save(png)
    return {"jpeg": jpeg, "png": png}


def colour_masks(tolerance):
    return [[255 if abs(v - base) <= tolerance else 0 for v in range(256)] for base in COLOUR]


def matching_pixels(shot, masks):
    r, g, b = (band.point(m) for band, m in zip(shot.convert("RGB").split(), masks))
    both = ImageChops.multiply(ImageChops.multiply(r, g), b)
    return both.histogram()[255]


class Xvfb:
    def __init__(self, log):
        rfd, wfd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(wfd), "-screen", "0", "%dx%dx24" % SCREEN,
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(wfd,), stdout=subprocess.DEVNULL, stderr=log, start_new_session=True)
        os.close(wfd)
        number = b""
        end = time.monotonic() + 30
        try:
            while not number.endswith(b"\n"):
                ready, _, _ = select.select([rfd], [], [], max(0, end - time.monotonic()))
                if not ready:
                    raise RuntimeError("Xvfb did not report its display")
                chunk = os.read(rfd, 16)
                if not chunk:
                    raise RuntimeError("Xvfb exited")
                number += chunk
        finally:
            os.close(rfd)
        self.display = ":" + number.decode().strip()

    def close(self):
        self.proc.terminate()
        self.proc.wait()


def time_one(command, env, masks, pixels, timeout, log):
    """Seconds from the start of command to the picture on its own screen."""
    x = Xvfb(log)
    proc = None
    try:
        # The screen is black before the program starts: nothing there matches.
        run_env = dict(env, DISPLAY=x.display)
        start = time.monotonic()
        proc = subprocess.Popen(command, env=run_env, stdout=subprocess.DEVNULL, stderr=log,
                                start_new_session=True)
        while True:
            if matching_pixels(ImageGrab.grab(xdisplay=x.display), masks) >= pixels:
                return time.monotonic() - start
            if proc.poll() is not None:
                raise RuntimeError("%s exited with status %d before showing the picture"
                                   % (command[0], proc.returncode))
            if time.monotonic() - start > timeout:
                raise RuntimeError("%s showed no picture within %d s" % (command[0], timeout))
    finally:
        if proc is not None and proc.poll() is None:
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        x.close()


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(root, "build-bench"),
                    help="build folder holding app/splitview (default: build-bench)")
    ap.add_argument("--rounds", type=int, default=7, help="timed rounds (default 7)")
    ap.add_argument("--pixels", type=int, default=20000,
                    help="screen pixels of the picture's colour that count as shown (default "
                         "20000, about a 140-pixel square; Split View's default window shows "
                         "about 100000 of the picture as loaded)")
    ap.add_argument("--tolerance", type=int, default=48,
                    help="per channel, levels from the picture's colour (default 48)")
    ap.add_argument("--timeout", type=float, default=60, help="seconds per start (default 60)")
    args = ap.parse_args()

    splitview = os.path.join(args.build, "app", "splitview")
    if not os.access(splitview, os.X_OK):
        sys.exit("open-vs-peers: no %s (build it: cmake --build %s --target splitview)"
                 % (splitview, args.build))
    for tool in ("Xvfb",):
        if shutil.which(tool) is None:
            sys.exit("open-vs-peers: needs %s (scripts/bootstrap.sh installs it)" % tool)
    ensure_peers()

    programs = {"splitview": [splitview], "qimgv": ["qimgv"], "feh": ["feh"]}
    masks = colour_masks(args.tolerance)
    with tempfile.TemporaryDirectory(prefix="open-vs-peers-") as work:
        print("writing the %d x %d test pictures..." % (WIDTH, HEIGHT), file=sys.stderr)
        files = make_pictures(work)
        home = os.path.join(work, "home")
        runtime = os.path.join(work, "runtime")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        env = {k: v for k, v in os.environ.items()
               if k not in ("QT_QPA_PLATFORM", "QT_SCALE_FACTOR", "DISPLAY", "WAYLAND_DISPLAY")}
        env.update(HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_CACHE_HOME=os.path.join(home, ".cache"))
        times = {(p, f): [] for p in programs for f in files}
        names = list(programs)
        with open(os.path.join(work, "programs.log"), "wb") as log:
            try:
                for rnd in range(args.rounds + 1):
                    order = names[rnd % len(names):] + names[:rnd % len(names)]
                    for fmt, path in files.items():
                        for name in order:
                            t = time_one(programs[name] + [path], env, masks, args.pixels,
                                         args.timeout, log)
                            if rnd > 0:
                                times[(name, fmt)].append(t)
                    print("round %d of %d done%s" % (rnd, args.rounds,
                                                      " (warm-up, not counted)" if rnd == 0 else ""),
                          file=sys.stderr)
            except RuntimeError as e:
                log.flush()
                with open(log.name, "rb") as f:
                    tail = f.read()[-2000:].decode(errors="replace")
                sys.exit("open-vs-peers: %s\n%s" % (e, tail))

    print("Median seconds from start to the picture on screen (%d rounds, %dx%d screen):"
          % (args.rounds, SCREEN[0], SCREEN[1]))
    print("%-10s %8s %8s" % ("program", "jpeg", "png"))
    med = {k: statistics.median(v) for k, v in times.items()}
    for name in names:
        print("%-10s %8.3f %8.3f" % (name, med[(name, "jpeg")], med[(name, "png")]))
    worst = 0.0
    for fmt in files:
        fastest = min(med[(p, fmt)] for p in PEERS)
        ratio = med[("splitview", fmt)] / fastest
        print("open-vs-peers-%s  %.2fx fastest-peer" % (fmt, ratio))
        worst = max(worst, ratio)
    print("open-vs-peers  %.2fx fastest-peer  (goal <= 1.00x)" % worst)


if __name__ == "__main__":
    main()
