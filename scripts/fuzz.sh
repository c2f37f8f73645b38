#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, address and undefined-behaviour checkers) in build-fuzz and runs each
# on its corpus for the given seconds (default 60).
#   scripts/fuzz.sh [seconds] [target...]     e.g. scripts/fuzz.sh 600 fuzz_dib fuzz_store_xml
#   FUZZ_JOBS=3 scripts/fuzz.sh 600            runs up to three targets at once
#   CMAKE_BUILD_PARALLEL_LEVEL=3 ...           builds with three jobs (default: one a processor)
#   FUZZ_MAX_LEN=65536 ...                     the longest input for every target (default: see max_len_of)
# A crash, a leak, a sanitizer report or a differential mismatch fails the run (exit 1); the input that found it
# is kept and its path printed. New inputs the fuzzer finds go to build-fuzz/fuzz-corpus/<target>, so the seeds in
# fuzz/corpus stay as they are.
set -u

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build-fuzz"
SECONDS_EACH="${1:-60}"
shift || true
JOBS="${FUZZ_JOBS:-1}"

case "$SECONDS_EACH" in
    ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [seconds] [target...]" >&2; exit 2 ;;
esac

# The compiler and its fuzzer runtime; the rest of the build needs what scripts/setup.sh installs.
source "$ROOT/scripts/setup.sh"
PACKAGES+=(clang libclang-rt-14-dev)
install_missing || exit 1

if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
        -DZLT_FUZZ=ON || exit 1
fi
cmake --build "$BUILD" --target fuzz --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" || exit 1

if [ $# -gt 0 ]; then
    TARGETS=("$@")
else
    TARGETS=()
    for dir in "$ROOT"/fuzz/corpus/*/; do TARGETS+=("$(basename "$dir")"); done
fi

ARTIFACTS="$BUILD/fuzz-artifacts"
LOGS="$BUILD/fuzz-logs"
mkdir -p "$ARTIFACTS" "$LOGS"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$ROOT/fuzz/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
export QT_QPA_PLATFORM=offscreen

# Inputs longer than libFuzzer's default of 4 KB for the targets that read whole files: the store readers meet
# thousands of nested elements or attributes only there. FUZZ_MAX_LEN overrides it for every target.
max_len_of() {
    case "$1" in
        fuzz_store_xml) echo 262144 ;;
        *) echo "" ;;
    esac
}

run_one() {
    local target="$1"
    local max_len="${FUZZ_MAX_LEN:-$(max_len_of "$target")}"
    local exe="$BUILD/fuzz/$target"
    local corpus="$BUILD/fuzz-corpus/$target"
    local log="$LOGS/$target.log"
    if [ ! -x "$exe" ]; then
        echo "$target: no such fuzz target" >&2
        return 1
    fi
    mkdir -p "$corpus"
    "$exe" -max_total_time="$SECONDS_EACH" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
        ${max_len:+-max_len="$max_len"} -artifact_prefix="$ARTIFACTS/$target-" "$corpus" \
        "$ROOT/fuzz/corpus/$target" >"$log" 2>&1
    local rc=$?
    local runs
    runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')"
    if [ $rc -eq 0 ]; then
        echo "$target: passed (${runs:-?} runs in ${SECONDS_EACH} s, corpus $(ls "$corpus" | wc -l) inputs)"
    else
        echo "$target: FAILED (exit $rc); log $log"
        grep -E '^==[0-9]+==ERROR|^==FUZZ MISMATCH==|runtime error|SUMMARY' "$log" | head -5 | sed 's/^/    /'
        grep -o "Test unit written to .*" "$log" | sed 's/^/    /'
    fi
    return $rc
}

failed=0
running=0
for target in "${TARGETS[@]}"; do
    if [ "$running" -ge "$JOBS" ]; then
        wait -n || failed=1
        running=$((running - 1))
    fi
    run_one "$target" &
    running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
    wait -n || failed=1
    running=$((running - 1))
done

[ $failed -eq 0 ] && echo "All fuzz targets passed." || echo "Fuzzing found faults (see above)."
exit $failed
