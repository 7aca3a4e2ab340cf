#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang in build-fuzz and runs each over its corpus for a
# short, bounded time. Exits non-zero when any harness finds a crash, a leak, undefined
# behaviour, a hang or an allocation past the memory budget; the input that did it is left in
# build-fuzz/artifacts/.
#
#   scripts/fuzz.sh                 every harness, FUZZ_SECONDS (20) each
#   scripts/fuzz.sh pcx dcx         only these (load, pcx, dcx, library)
#
# Environment: BUILD_DIR (default <repo>/build-fuzz), FUZZ_SECONDS (per harness),
# FUZZ_RUNS (upper bound on executions per harness), JOBS (build parallelism).
# Longer campaigns: run a harness by hand with the same options and a larger
# -max_total_time (README, "Robustness").
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-20}
runs=${FUZZ_RUNS:-500000}
jobs=${JOBS:-$(nproc)}
harnesses=("$@")
[ ${#harnesses[@]} -gt 0 ] || harnesses=(load pcx dcx library)

if [ ! -f "$build/build.ninja" ]; then
    CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER=clang++ -DSPLITVIEW_FUZZ=ON -DSPLITVIEW_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "$jobs" --target fuzzers

corpus=$build/corpus
if [ ! -d "$corpus/load" ]; then
    "$root/fuzz/make_seeds.sh" "$build/fuzz/fuzz_seeds" "$corpus"
fi

# The viewer refuses images past its budget before allocating them; no single allocation may
# exceed the budget by more than row padding, and a decode may hold the image twice
# (library buffer and bitmap) plus the sanitizer's own overhead.
budget=$("$build/fuzz/fuzz_budget")
malloc_limit=$((budget + 64))
rss_limit=$((2 * budget + 1024))

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:handle_abort=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

mkdir -p "$build/artifacts" "$build/fuzz-logs"
failed=()
for h in "${harnesses[@]}"; do
    exe=$build/fuzz/fuzz_$h
    mkdir -p "$corpus/$h"
    log=$build/fuzz-logs/$h.log
    echo "fuzz: $h for ${seconds}s (at most $runs runs), $(ls "$corpus/$h" | wc -l) inputs in its corpus"
    if "$exe" -max_total_time="$seconds" -runs="$runs" -timeout=25 \
        -rss_limit_mb="$rss_limit" -malloc_limit_mb="$malloc_limit" \
        -dict="$root/fuzz/formats.dict" -artifact_prefix="$build/artifacts/$h-" \
        -print_final_stats=1 "$corpus/$h" >"$log" 2>&1; then
        grep -E '^(stat::number_of_executed_units|stat::new_units_added)' "$log" | sed 's/^/  /' || true
    else
        echo "fuzz: $h FAILED; log: $log" >&2
        grep -E -A30 '^==[0-9]+==(ERROR| FINDING)|runtime error|^SUMMARY' "$log" | head -60 >&2 || tail -40 "$log" >&2
        failed+=("$h")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: crashes in: ${failed[*]} (inputs in $build/artifacts)" >&2
    exit 1
fi
echo "fuzz: all clean"
