#!/usr/bin/env bash
# Builds the benchmark program (optimised, in build-bench) and runs it on the offscreen
# platform: a table of medians, then one line per goal.
#
#   scripts/bench.sh                          everything (a few minutes)
#   scripts/bench.sh --benchmark_filter=4k    extra arguments go to splitview-bench: only the
#                                             cases whose names the regular expression finds
#   scripts/bench.sh --benchmark_filter=1gp   the 1-gigapixel cases even with little memory free
#   scripts/bench.sh --skip=1gp               everything but the cases the expression finds
#
# The run fails (exit code 1, each such goal named) when a goal it wanted could not be
# measured: a case's error, the device-pixel-ratio-2 child failing, too little memory for the
# 1-gigapixel cases without --skip=1gp. A baseline that does not give its case's pixels ends
# the run before any timing.
#
# It builds the program too, for bench/open-vs-peers.py (the start-up race against qimgv and
# feh under Xvfb), which runs on its own: /usr/bin/python3 bench/open-vs-peers.py; and the
# fixture tool of bench/diff-vs-peers.py (splitview diff against odiff, pixelmatch and
# ImageMagick), which runs on its own too: /usr/bin/python3 bench/diff-vs-peers.py
#
# Environment: BUILD_DIR (default <repo>/build-bench), JOBS (default: number of cores).
# Figures are only comparable on an otherwise idle machine.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
jobs=${JOBS:-$(nproc)}

bash "$root/scripts/bootstrap.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSPLITVIEW_BENCH=ON \
    -DSPLITVIEW_SANITIZE=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target splitview-bench splitview splitview-diff-fixtures

export QT_QPA_PLATFORM=offscreen
exec "$build/bench/splitview-bench" --benchmark_color=false "$@"
