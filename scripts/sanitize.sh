#!/usr/bin/env bash
# Builds the whole project with AddressSanitizer and UndefinedBehaviorSanitizer (gcc) in
# build-asan and runs the test suite there. Any memory error, undefined behaviour or leak in
# our code fails the run.
#
#   scripts/sanitize.sh            configure, build, run every test but the Xvfb end-to-end ones
#   scripts/sanitize.sh -R Robust  extra arguments go to ctest
#
# Environment: BUILD_DIR (default <repo>/build-asan), JOBS (default: number of cores),
# SPLITVIEW_SOAK_STEPS (length of the event soak; its default keeps it at about a minute).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-asan}
jobs=${JOBS:-$(nproc)}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSPLITVIEW_SANITIZE=ON -DSPLITVIEW_BENCH=OFF -DSPLITVIEW_FUZZ=OFF >/dev/null
cmake --build "$build" -j "$jobs"

# halt_on_error: the first report ends the test, so ctest sees it fail.
# Leaks are checked at exit; the suppressions cover one-time allocations inside system
# libraries (fonts, D-Bus, Qt's plug-ins), never our code.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export QT_QPA_PLATFORM=offscreen

# The Xvfb end-to-end tests drive the real program through X; under ASan they are slow and
# add nothing the offscreen tests do not already cover for memory safety.
cd "$build"
ctest -j "$jobs" --output-on-failure --timeout 600 -LE e2e "$@"
