#!/usr/bin/python3
"""diff-vs-peers: how long `splitview diff` takes to compare pictures and write the difference,
against the tools used for it in visual-regression testing: odiff (npm odiff-bin), pixelmatch's
command-line program (npm pixelmatch, with pngjs) and ImageMagick's `compare -metric AE`.

    /usr/bin/python3 bench/diff-vs-peers.py [--build DIR] [--rounds N] [--jobs N]

Cases, each a pair of PNG files written by splitview-diff-fixtures (bench/fixtures: seeded, so
the same on every run; kept in BUILD/diff-fixtures):
  photo    two 6000 x 4000 photographs, the second with a patch painted and a region lightened
  page     two 3440 x 10000 screenshots of a long web page, a few words and a button changed
  folders  two folders of 200 screenshots of 1920 x 1080, a tenth of them changed

Every tool writes its difference picture, at threshold 0 and without anti-aliasing detection:
splitview `diff A B --output D.png --mode threshold` (the pixels over the threshold in red over
a faded copy, as the peers draw it) and, for the folders, `diff DIR_A DIR_B --report R` (the
figures of every pair, SSIM and regions included, and three thumbnails a pair); odiff
`A B D.png --threshold 0`; pixelmatch `A B D.png 0 true` (true: anti-aliased pixels count);
compare `-metric AE A B D.png`. The peers take the folders pair by pair, as many at once as there
are cores (--jobs), in a pool of processes; splitview takes the two folders in one run.

The tools take turns within each round (the order rotating from round to round) after an
untimed round that warms the file cache. Printed: each case's median seconds per tool, the goal
line (splitview's median over the fastest peer's, the worst case), and the number of differing
pixels each tool found, as a cross-check.

The peers are installed for this script only, into BUILD/peers with the machine's npm (ImageMagick
comes with scripts/bootstrap.sh); nothing of the project depends on them.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

GOAL = 0.40
FIXTURES_VERSION = "1"
# Debian's ImageMagick policy allows a pixel cache of 256 MiB in memory and 1 GiB on disk, which
# stops compare on the long page ("cache resources exhausted"); compare gets a policy of its own
# with room for it, through MAGICK_CONFIGURE_PATH.
MAGICK_POLICY = """<?xml version="1.0" encoding="UTF-8"?>
<policymap>
  <policy domain="resource" name="memory" value="8GiB"/>
  <policy domain="resource" name="map" value="8GiB"/>
  <policy domain="resource" name="area" value="1GP"/>
  <policy domain="resource" name="disk" value="16GiB"/>
</policymap>
"""


def ensure_peers(folder):
    bin_dir = os.path.join(folder, "node_modules", ".bin")
    if not all(os.path.exists(os.path.join(bin_dir, t)) for t in ("odiff", "pixelmatch")):
        if shutil.which("npm") is None:
            sys.exit("diff-vs-peers: needs npm (Debian's npm, or the machine's Node.js) to install "
                     "odiff-bin, pixelmatch and pngjs")
        os.makedirs(folder, exist_ok=True)
        print("diff-vs-peers: installing odiff-bin, pixelmatch and pngjs into " + folder,
              file=sys.stderr)
        subprocess.run(["npm", "install", "--prefix", folder, "--no-save", "--no-audit", "--no-fund",
                        "odiff-bin", "pixelmatch", "pngjs"], check=True, stdout=subprocess.DEVNULL)
    if shutil.which("compare") is None:
        sys.exit("diff-vs-peers: needs ImageMagick's compare (scripts/bootstrap.sh installs it)")
    return os.path.join(bin_dir, "odiff"), os.path.join(bin_dir, "pixelmatch")


def ensure_fixtures(tool, folder):
    stamp = os.path.join(folder, "version")
    if os.path.exists(stamp) and open(stamp).read() == FIXTURES_VERSION:
        return
    print("diff-vs-peers: writing the pictures into " + folder, file=sys.stderr)
    shutil.rmtree(folder, ignore_errors=True)
    subprocess.run([tool, folder], check=True)
    with open(stamp, "w") as f:
        f.write(FIXTURES_VERSION)


ENV = dict(os.environ)


def run(command, ok=(0, 1)):
    p = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=ENV)
    # compare exits with 1 both when the pictures differ and on some errors; its count is then
    # not the first word of its error output.
    failed = p.returncode not in ok or (command[0] == "compare" and not re.match(r"[0-9.e+]+", p.stderr))
    if failed:
        raise RuntimeError("%s exited with %d: %s" % (" ".join(command), p.returncode, p.stderr[-500:]))
    return p


class Tools:
    def __init__(self, splitview, odiff, pixelmatch, jobs, out):
        self.splitview, self.odiff, self.pixelmatch, self.jobs, self.out = (
            splitview, odiff, pixelmatch, jobs, out)

    # Each returns the command that compares a with b and writes the difference to d.
    def pair(self, tool, a, b, d):
        return {
            "splitview": [self.splitview, "diff", a, b, "--output", d, "--mode", "threshold"],
            "odiff": [self.odiff, a, b, d, "--threshold", "0"],
            "pixelmatch": ["node", self.pixelmatch, a, b, d, "0", "true"],
            "compare": ["compare", "-metric", "AE", a, b, d],
        }[tool]

    def ok(self, tool):
        return {"splitview": (0, 1), "odiff": (0, 22), "pixelmatch": (0, 66), "compare": (0, 1)}[tool]

    def time_case(self, tool, case):
        d = os.path.join(self.out, "diff-" + tool)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        start = time.monotonic()
        if case["kind"] == "pair":
            run(self.pair(tool, case["a"], case["b"], os.path.join(d, "diff.png")), self.ok(tool))
        elif tool == "splitview":
            run([self.splitview, "diff", case["a"], case["b"], "--report", os.path.join(d, "report")],
                (0, 1))
        else:
            names = sorted(os.listdir(case["a"]))
            with concurrent.futures.ThreadPoolExecutor(self.jobs) as pool:
                list(pool.map(lambda n: run(self.pair(tool, os.path.join(case["a"], n),
                                                      os.path.join(case["b"], n),
                                                      os.path.join(d, n)), self.ok(tool)), names))
        return time.monotonic() - start

    def count(self, tool, a, b, d):
        """Differing pixels tool finds between a and b at its strictest threshold."""
        if tool == "splitview":
            p = run([self.splitview, "diff", "--json", a, b], (0, 1))
            return json.loads(p.stdout)["over_threshold"]["count"]
        if tool == "odiff":
            p = run(self.pair(tool, a, b, d) + ["--parsable-stdout"], self.ok(tool))
            return int(p.stdout.strip().split(";")[0] or 0) if p.returncode else 0
        if tool == "pixelmatch":
            p = run(self.pair(tool, a, b, d), self.ok(tool))
            return int(re.search(r"different pixels: (\d+)", p.stdout).group(1))
        p = run(self.pair(tool, a, b, d), self.ok(tool))
        return int(float(p.stderr.split()[0]))

    def case_count(self, tool, case):
        d = os.path.join(self.out, "count-" + tool)
        os.makedirs(d, exist_ok=True)
        if case["kind"] == "pair":
            return self.count(tool, case["a"], case["b"], os.path.join(d, "diff.png"))
        if tool == "splitview":
            p = run([self.splitview, "diff", "--json", case["a"], case["b"]], (0, 1))
            return sum(json.loads(line).get("over_threshold", {}).get("count", 0)
                       for line in p.stdout.splitlines())
        names = sorted(os.listdir(case["a"]))
        with concurrent.futures.ThreadPoolExecutor(self.jobs) as pool:
            return sum(pool.map(lambda n: self.count(tool, os.path.join(case["a"], n),
                                                     os.path.join(case["b"], n),
                                                     os.path.join(d, n)), names))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--build", default=os.path.join(root, "build-bench"),
                    help="build folder holding app/splitview and bench/fixtures/"
                         "splitview-diff-fixtures (default: build-bench)")
    ap.add_argument("--rounds", type=int, default=5, help="timed rounds (default 5)")
    ap.add_argument("--jobs", type=int, default=os.cpu_count(),
                    help="peers' processes at once on the folders (default: the cores)")
    ap.add_argument("--cases", default="photo,page,folders", help="which cases (default: all)")
    args = ap.parse_args()

    splitview = os.path.join(args.build, "app", "splitview")
    fixture_tool = os.path.join(args.build, "bench", "fixtures", "splitview-diff-fixtures")
    for p in (splitview, fixture_tool):
        if not os.access(p, os.X_OK):
            sys.exit("diff-vs-peers: no %s (build it: cmake --build %s --target splitview "
                     "splitview-diff-fixtures)" % (p, args.build))
    odiff, pixelmatch = ensure_peers(os.path.join(args.build, "peers"))
    fixtures = os.path.join(args.build, "diff-fixtures")
    ensure_fixtures(fixture_tool, fixtures)
    all_cases = {
        "photo": {"kind": "pair", "a": os.path.join(fixtures, "photo", "a.png"),
                  "b": os.path.join(fixtures, "photo", "b.png")},
        "page": {"kind": "pair", "a": os.path.join(fixtures, "page", "a.png"),
                 "b": os.path.join(fixtures, "page", "b.png")},
        "folders": {"kind": "folders", "a": os.path.join(fixtures, "shots", "a"),
                    "b": os.path.join(fixtures, "shots", "b")},
    }
    cases = {n: all_cases[n] for n in args.cases.split(",")}
    tools = ["splitview", "odiff", "pixelmatch", "compare"]
    env_note = "%d cores, %s" % (os.cpu_count(), open("/proc/cpuinfo").read().split("model name")[1]
                                 .split(":")[1].split("\n")[0].strip())
    with tempfile.TemporaryDirectory(prefix="diff-vs-peers-") as out:
        with open(os.path.join(out, "policy.xml"), "w") as f:
            f.write(MAGICK_POLICY)
        ENV["MAGICK_CONFIGURE_PATH"] = out
        t = Tools(splitview, odiff, pixelmatch, args.jobs, out)
        times = {(c, tool): [] for c in cases for tool in tools}
        for rnd in range(args.rounds + 1):
            for c, case in cases.items():
                order = tools[rnd % len(tools):] + tools[:rnd % len(tools)]
                for tool in order:
                    s = t.time_case(tool, case)
                    if rnd > 0:
                        times[(c, tool)].append(s)
            print("round %d of %d done%s" % (rnd, args.rounds, " (warm-up, not counted)" if rnd == 0 else
                                             ": " + ", ".join("%s %s %.2f s" % (c, tool, times[(c, tool)][-1])
                                                              for c in cases for tool in tools)),
                  file=sys.stderr)
        counts = {(c, tool): t.case_count(tool, case) for c, case in cases.items() for tool in tools}

    print("Median seconds, %d rounds (%s; peers on the folders %d at once):"
          % (args.rounds, env_note, args.jobs))
    print("%-9s %10s %10s %10s %10s %9s" % ("case", *tools, "vs peer"))
    worst = None
    for c in cases:
        med = {tool: statistics.median(times[(c, tool)]) for tool in tools}
        fastest = min((tool for tool in tools if tool != "splitview"), key=lambda x: med[x])
        ratio = med["splitview"] / med[fastest]
        if worst is None or ratio > worst[0]:
            worst = (ratio, fastest, c)
        print("%-9s %10.3f %10.3f %10.3f %10.3f %8.2fx %s" % (c, *(med[x] for x in tools), ratio, fastest))
    print("diff-vs-peers  %.2fx fastest-peer  (goal <= %.2fx)  [%s, against %s]"
          % (worst[0], GOAL, worst[2], worst[1]))
    print("Differing pixels found at the strictest threshold:")
    print("%-9s %10s %10s %10s %10s" % ("case", *tools))
    for c in cases:
        print("%-9s %10d %10d %10d %10d" % (c, *(counts[(c, tool)] for tool in tools)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
