#!/usr/bin/env bash
# Everything CI checks, in this order:
#   bootstrap  install the Debian packages that are missing (scripts/bootstrap.sh)
#   build      configure and build in build/
#   tests      the test suite, the Xvfb end-to-end test included
#   package    the Debian package from build/: its contents, then installed, run and removed
#              again (scripts/package.sh; needs root)
#   sanitize   build and run the whole suite again under ASan + UBSan (scripts/sanitize.sh)
#   fuzz       a short run of every fuzzer over its corpus (scripts/fuzz.sh --smoke)
#
#   scripts/test.sh                  every stage
#   scripts/test.sh build tests      only these stages, in the order above
#
# A stage that fails does not stop the others (the tests and the package are skipped when the
# build failed); the exit status is non-zero when any stage failed, and the last line names
# them.
# Environment: JOBS (build and test parallelism, default: number of cores), FUZZ_SECONDS
# (per fuzzer in the smoke run, default 15).
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=${JOBS:-$(nproc)}
fuzz_seconds=${FUZZ_SECONDS:-15}
all=(bootstrap build tests package sanitize fuzz)
wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=("${all[@]}")
for s in "${wanted[@]}"; do
    case " ${all[*]} " in *" $s "*) ;; *) echo "test.sh: unknown stage $s (stages: ${all[*]})" >&2; exit 2 ;; esac
done
want() { case " ${wanted[*]} " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }

failed=()
report=()
# run <stage> <command...>: runs one stage, records its time and result.
run() {
    local stage=$1 start=$SECONDS status=0
    shift
    echo "==== test.sh: $stage"
    "$@" || status=$?
    local took=$((SECONDS - start))
    if [ "$status" -eq 0 ]; then
        report+=("$(printf '%-10s passed  %4d s' "$stage" "$took")")
    else
        report+=("$(printf '%-10s FAILED  %4d s (exit %d)' "$stage" "$took" "$status")")
        failed+=("$stage")
    fi
    return "$status"
}

build_normal() {
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
        cmake --build build -j "$jobs"
}
# A test that fails while the others run and passes when run again alone is named in the summary
# (with the end of what it printed the first time), so that a failure seen only on a busy
# machine is never lost; a test that fails again fails the stage.
run_tests() {
    (cd build && ctest --output-on-failure -j "$jobs") && return 0
    local t=build/Testing/Temporary names=()
    [ -s "$t/LastTestsFailed.log" ] || return 1
    cp "$t/LastTest.log" "$t/FirstRun.log"
    mapfile -t names < <(cut -d: -f2- "$t/LastTestsFailed.log")
    echo "==== test.sh: ${#names[@]} test(s) failed while the others ran; once more, alone"
    (cd build && ctest --rerun-failed --output-on-failure -j 1) || return 1
    flaky=$(printf '%s; ' "${names[@]}")
    /usr/bin/python3 scripts/first-run-tails.py "$t/FirstRun.log" "the first time" "${names[@]}" \
        >"$t/FirstRunTails.txt"
}
flaky=""

if want bootstrap && ! run bootstrap bash scripts/bootstrap.sh; then
    echo "test.sh: FAILED: bootstrap (the packages the build needs are missing)" >&2
    exit 1
fi
built=1
if want build; then run build build_normal || built=0; fi
if want tests; then
    if [ "$built" -eq 1 ]; then
        run tests run_tests
    else
        report+=("$(printf '%-10s skipped (the build failed)' tests)")
        failed+=(tests)
    fi
fi
if want package; then
    if [ "$built" -eq 1 ]; then
        run package bash scripts/package.sh
    else
        report+=("$(printf '%-10s skipped (the build failed)' package)")
        failed+=(package)
    fi
fi
if want sanitize; then run sanitize env JOBS="$jobs" bash scripts/sanitize.sh; fi
if want fuzz; then run fuzz env JOBS="$jobs" bash scripts/fuzz.sh --smoke "$fuzz_seconds"; fi

echo "==== test.sh: summary"
if [ -n "$flaky" ]; then
    cat build/Testing/Temporary/FirstRunTails.txt 2>/dev/null
    report+=("$(printf '%-10s note: failed with the others running, passed alone: %s' tests "$flaky")")
fi
alone=build-asan/Testing/Temporary/PassedAlone.txt
if want sanitize && [ -s "$alone" ]; then
    cat "$alone"
    report+=("$(printf '%-10s note: failed with the others running, passed alone: %s' sanitize \
        "$(sed -n 's/^---- \(.*\), the first time.*/\1/p' "$alone" | tr '\n' ';')")")
fi
printf '  %s\n' "${report[@]}"
if [ ${#failed[@]} -gt 0 ]; then
    echo "test.sh: FAILED: ${failed[*]}" >&2
    exit 1
fi
echo "test.sh: all stages passed (${wanted[*]})"
