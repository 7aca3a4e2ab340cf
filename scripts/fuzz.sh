#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs them over their corpora. Exits non-zero
# when any harness finds a crash, a leak, undefined behaviour, a hang or an allocation past
# the memory budget; the input that did it is left in <build>/artifacts/.
#
#   scripts/fuzz.sh --smoke 15              CI: each harness over its corpus for 15 s, in turn
#   scripts/fuzz.sh --time 600 --workers 2  a campaign: every harness at once, 10 min each,
#                                           2 processes per harness
#   scripts/fuzz.sh --time 600 pcx dcx      only these (load, pcx, dcx, bmp, psd, png, jpeg, jxl,
#                                           metadata, library)
#   scripts/fuzz.sh --time 600 load:2 pcx   2 processes for load, --workers for the others
#
# Without --smoke or --time each harness runs FUZZ_SECONDS (20) in turn.
# Environment: BUILD_DIR (default <repo>/build-fuzz), FUZZ_RUNS (upper bound on executions
# per process in smoke runs), JOBS (build parallelism).
# The corpus grows in <build>/corpus/<harness>; a summary of each run (time, executions,
# corpus, findings) is printed at the end and kept in <build>/fuzz-logs/summary.txt.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-20}
runs=${FUZZ_RUNS:-500000}
jobs=${JOBS:-$(nproc)}
mode=sequential
workers=1
harnesses=()
while [ $# -gt 0 ]; do
    case $1 in
    --smoke) mode=sequential seconds=$2; shift 2 ;;
    --time) mode=parallel seconds=$2; shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    -h | --help) sed -n '2,17p' "$0"; exit 0 ;;
    -*) echo "fuzz: unknown option $1" >&2; exit 2 ;;
    *) harnesses+=("$1"); shift ;;
    esac
done
[ ${#harnesses[@]} -gt 0 ] || harnesses=(load pcx dcx bmp psd png jpeg jxl metadata library)

if [ ! -f "$build/build.ninja" ]; then
    # -O1 with line tables only, as in the sanitizer build: enough for the reports.
    CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DCMAKE_CXX_COMPILER=clang++ \
        -DSPLITVIEW_FUZZ=ON -DSPLITVIEW_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j "$jobs" --target fuzzers

corpus=$build/corpus
# Seeds for every harness without a corpus yet (the tool leaves existing files alone).
for h in "${harnesses[@]%%:*}"; do
    if [ ! -d "$corpus/$h" ]; then
        "$root/fuzz/make_seeds.sh" "$build/fuzz/fuzz_seeds" "$corpus"
        break
    fi
done

# The viewer refuses images past its budget before allocating them; no single allocation may
# exceed the budget by more than row padding, and a decode may hold the image twice
# (library buffer and bitmap) plus the sanitizer's own overhead.
# The budget would follow the machine's memory; the fuzzers get a fixed one of their own
# (1024 MiB unless SPLITVIEW_IMAGE_BUDGET_MIB says otherwise), which the harnesses honour too.
export SPLITVIEW_IMAGE_BUDGET_MIB=${SPLITVIEW_IMAGE_BUDGET_MIB:-1024}
budget=$("$build/fuzz/fuzz_budget")
malloc_limit=$((budget + 64))
rss_limit=$((2 * budget + 1024))

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:allocator_may_return_null=1:handle_abort=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

logs=$build/fuzz-logs
mkdir -p "$build/artifacts" "$logs"

# Runs one harness ("name" or "name:processes"); its output goes to $logs/<name>/.
run() {
    local h=${1%%:*} workers=$workers
    [ "$h" = "$1" ] || workers=${1#*:}
    local dir=$logs/$h exe=$build/fuzz/fuzz_$h
    rm -rf "$dir"
    mkdir -p "$dir" "$corpus/$h"
    date +%s >"$dir/start"
    local args=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb="$rss_limit"
        -malloc_limit_mb="$malloc_limit" -dict="$root/fuzz/formats.dict"
        -artifact_prefix="$build/artifacts/$h-" -print_final_stats=1)
    [ "$mode" = parallel ] || args+=(-runs="$runs")
    local status=0
    if [ "$workers" -gt 1 ]; then
        # Each job logs to fuzz-<n>.log in the current folder.
        (cd "$dir" && "$exe" "${args[@]}" -jobs="$workers" -workers="$workers" \
            "$corpus/$h" >"$dir/run.log" 2>&1) || status=$?
        # A job that found something says so in its own log.
        if grep -qE '^==[0-9]+== ?(ERROR|FINDING)|^SUMMARY: |runtime error' "$dir"/fuzz-*.log 2>/dev/null; then
            status=1
        fi
    else
        "$exe" "${args[@]}" "$corpus/$h" >"$dir/fuzz-0.log" 2>&1 || status=$?
    fi
    date +%s >"$dir/end"
    echo "$status" >"$dir/status"
}

# One line per harness: seconds run, executions, corpus size, findings.
summarise() {
    local h=$1 dir=$logs/$1
    local took=$(($(cat "$dir/end") - $(cat "$dir/start")))
    local execs
    execs=$(grep -h '^stat::number_of_executed_units' "$dir"/fuzz-*.log 2>/dev/null |
        awk '{ s += $2 } END { print s + 0 }')
    local found=clean
    [ "$(cat "$dir/status")" = 0 ] || found="FAILED (see $dir)"
    printf '%-8s %6ss %10s runs  %5s corpus files  %s\n' "$h" "$took" "$execs" \
        "$(find "$corpus/$h" -type f | wc -l)" "$found"
}

for h in "${harnesses[@]}"; do
    [ -x "$build/fuzz/fuzz_${h%%:*}" ] || { echo "fuzz: no harness ${h%%:*}" >&2; exit 2; }
done
echo "fuzz: ${harnesses[*]} for ${seconds}s each ($mode, $workers process(es) each)"
if [ "$mode" = parallel ]; then
    for h in "${harnesses[@]}"; do run "$h" & done
    wait
else
    for h in "${harnesses[@]}"; do run "$h"; done
fi

failed=()
: >"$logs/summary.txt"
for h in "${harnesses[@]%%:*}"; do
    summarise "$h" | tee -a "$logs/summary.txt"
    if [ "$(cat "$logs/$h/status")" != 0 ]; then
        failed+=("$h")
        grep -h -E -A30 '^==[0-9]+== ?(ERROR|FINDING)|runtime error|^SUMMARY' "$logs/$h"/*.log |
            head -60 >&2 || tail -40 "$logs/$h"/*.log >&2
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: findings in: ${failed[*]} (inputs in $build/artifacts)" >&2
    exit 1
fi
echo "fuzz: all clean"
