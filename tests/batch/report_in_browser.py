#!/usr/bin/python3
"""The HTML report of `splitview diff --report` as a browser shows it: headless Chromium loads the
page from the disk, and a script added to a copy of it lists every image that did not load and
the names as the page shows them. A pair whose name is crafted markup must show as that text,
with no element or script of its own. The check is tried once more with a thumbnail removed,
which it must find.

    report_in_browser.py --program SPLITVIEW --workdir DIR

Exits 0 when the report passes, 1 when it does not, 77 (skipped) when Chromium is not installed
(scripts/bootstrap.sh installs it).
"""

import argparse
import html
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

CRAFTED = "<img src=x onerror=\"document.title='broken into'\">'q&amp;.png"

CHECK = """<script>
window.addEventListener('load', () => {
  const images = [...document.images];
  const out = document.createElement('pre');
  out.id = 'check';
  out.textContent = JSON.stringify({
    images: images.length,
    broken: images.filter(i => !i.complete || i.naturalWidth === 0).map(i => i.getAttribute('src')),
    names: [...document.querySelectorAll('.name')].map(e => e.textContent),
    nameChildren: [...document.querySelectorAll('.name')].reduce((n, e) => n + e.children.length, 0),
    scripts: document.scripts.length,
    title: document.title,
  });
  document.body.appendChild(out);
});
</script>
"""


def png(path, width, height, pixel):
    """An 8-bit RGB PNG whose pixel (x, y) is pixel(x, y)."""
    raw = b"".join(b"\0" + bytes(c for x in range(width) for c in pixel(x, y)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def fixtures(root):
    def base(x, y):
        return ((x * 7) % 256, (y * 5) % 256, 90)

    def changed(x, y):
        return (255, 255, 255) if 10 <= x < 14 and 6 <= y < 9 else base(x, y)

    for name in ["same.png", "sub/deeper.png", CRAFTED]:
        png(os.path.join(root, "A", name), 48, 32, base)
        png(os.path.join(root, "B", name), 48, 32, base)
    png(os.path.join(root, "A", "changed.png"), 48, 32, base)
    png(os.path.join(root, "B", "changed.png"), 48, 32, changed)
    png(os.path.join(root, "A", "only left.png"), 20, 20, base)
    png(os.path.join(root, "A", "broken.png"), 20, 20, base)
    with open(os.path.join(root, "B", "broken.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n and nothing after")
    return 4  # pairs measured, each with three thumbnails


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def check(browser, report, profile):
    """Loads a copy of the report with the checking script; returns what the script found."""
    with open(os.path.join(report, "index.html"), encoding="utf-8") as f:
        page = f.read()
    # The page forbids scripts; the copy lets the check run.
    page = re.sub(r'<meta http-equiv="Content-Security-Policy"[^>]*>', "", page)
    page = page.replace("</body>", CHECK + "</body>")
    copy = os.path.join(report, "check.html")
    with open(copy, "w", encoding="utf-8") as f:
        f.write(page)
    args = [browser, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
            "--virtual-time-budget=10000", "--dump-dom", "file://" + copy]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")
    dom = subprocess.run(args, capture_output=True, text=True, timeout=120).stdout
    m = re.search(r'<pre id="check">(.*?)</pre>', dom, re.S)
    if not m:
        sys.exit("report_in_browser: the check did not run; the page as dumped:\n" + dom[:2000])
    return json.loads(html.unescape(m.group(1)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", required=True)
    ap.add_argument("--workdir", required=True)
    a = ap.parse_args()
    browser = chromium()
    if not browser:
        print("report_in_browser: skipped: Chromium is not installed (scripts/bootstrap.sh)")
        return 77
    shutil.rmtree(a.workdir, ignore_errors=True)
    os.makedirs(a.workdir)
    measured = fixtures(a.workdir)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    run = subprocess.run([a.program, "diff", "A", "B", "--report", "report"], cwd=a.workdir, env=env,
                         capture_output=True, text=True, timeout=120)
    if run.returncode != 2:
        print("report_in_browser: splitview diff exited with %d, not 2 (a pair cannot be read)\n%s%s"
              % (run.returncode, run.stdout, run.stderr))
        return 1
    report = os.path.join(a.workdir, "report")
    problems = []
    with tempfile.TemporaryDirectory() as profile:
        found = check(browser, report, profile)
        if found["images"] != 3 * measured:
            problems.append("%d images on the page, not %d" % (found["images"], 3 * measured))
        if found["broken"]:
            problems.append("images that did not load: %s" % found["broken"])
        if CRAFTED not in found["names"]:
            problems.append("the crafted name does not show as its text: %s" % found["names"])
        if found["nameChildren"] or found["scripts"] != 1:
            problems.append("a name made elements: %d in names, %d scripts"
                            % (found["nameChildren"], found["scripts"]))
        if found["title"] != "splitview diff: A and B":
            problems.append("the title became %r" % found["title"])
        # The check itself: a thumbnail gone must be found.
        gone = "thumbs/000001-difference.png"
        os.remove(os.path.join(report, gone))
        if check(browser, report, profile)["broken"] != [gone]:
            problems.append("a missing thumbnail was not found: the check does not work")
    for p in problems:
        print("report_in_browser: " + p)
    print("report_in_browser: %s (%d pairs measured, Chromium %s)"
          % ("failed" if problems else "passed", measured, browser))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
