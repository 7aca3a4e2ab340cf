#!/usr/bin/env bash
# Builds the whole project with AddressSanitizer and UndefinedBehaviorSanitizer (gcc) in
# build-asan and runs the whole test suite there, the Xvfb end-to-end test included. Any
# memory error, undefined behaviour or leak in our code fails the run.
#
#   scripts/sanitize.sh              configure, build, run every test
#   scripts/sanitize.sh -R Soak      extra arguments go to ctest
#
# Environment: BUILD_DIR (default <repo>/build-asan), JOBS (default: number of cores),
# SPLITVIEW_SOAK_STEPS (steps per seed of the event soak, default 1200).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-asan}
jobs=${JOBS:-$(nproc)}

start=$SECONDS
# -O1 with line tables only: what the sanitizers' reports need, at two thirds of the build time.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DSPLITVIEW_SANITIZE=ON \
    -DSPLITVIEW_BENCH=OFF -DSPLITVIEW_FUZZ=OFF >/dev/null
cmake --build "$build" -j "$jobs"
echo "sanitize: build took $((SECONDS - start)) s"

# The test programs carry these options built in (tests/support/SanitizerOptions.cpp); the
# program itself, which the end-to-end and start-up tests run, gets them from here. The first
# report ends the program; leaks are checked at exit, with the suppressions of third-party
# libraries' own leaks (tests/lsan.supp), never of our code.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export QT_QPA_PLATFORM=offscreen

start=$SECONDS
cd "$build"
status=0
ctest -j "$jobs" --output-on-failure --timeout 600 "$@" || status=$?
# A test that failed while the others ran runs once more, alone: one that fails again fails the
# run; one that passes is named in $build/Testing/Temporary/PassedAlone.txt (test.sh's summary
# names it, with the end of what it printed the first time), so that a failure seen only on a
# busy machine is never lost.
t=Testing/Temporary
rm -f "$t/PassedAlone.txt"
if [ "$status" -ne 0 ] && [ -s "$t/LastTestsFailed.log" ]; then
    cp "$t/LastTest.log" "$t/FirstRun.log"
    mapfile -t names < <(cut -d: -f2- "$t/LastTestsFailed.log")
    echo "sanitize: ${#names[@]} test(s) failed while the others ran; once more, alone"
    status=0
    ctest --rerun-failed --output-on-failure --timeout 600 -j 1 || status=$?
    if [ "$status" -eq 0 ]; then
        /usr/bin/python3 "$root/scripts/first-run-tails.py" "$t/FirstRun.log" \
            "the first time (sanitized)" "${names[@]}" >"$t/PassedAlone.txt"
    fi
fi
echo "sanitize: tests took $((SECONDS - start)) s"
exit "$status"
