#!/usr/bin/env bash
# Builds a sanitizer configuration in its own build folder and runs every test in it:
#   scripts/sanitize.sh asan   # AddressSanitizer and UndefinedBehaviorSanitizer, in build-asan
#   scripts/sanitize.sh tsan   # ThreadSanitizer, in build-tsan (with its canaries, label tsan)
# A sanitizer report fails its test. Extra arguments go to ctest (for example: -L device); ZLT_JOBS sets how many
# jobs build and test (default: all cores).
set -euo pipefail
kind="${1:-}"
case "$kind" in
    asan) option=ZLT_ASAN ;;
    tsan) option=ZLT_TSAN ;;
    *)
        echo "usage: scripts/sanitize.sh asan|tsan [ctest arguments...]" >&2
        exit 2
        ;;
esac
shift
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
BUILD_DIR="$ROOT/build-$kind"
jobs="${ZLT_JOBS:-$(nproc)}"
install_missing
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-D$option=ON"
cmake --build "$BUILD_DIR" --parallel "$jobs"
cd "$BUILD_DIR"
export QT_QPA_PLATFORM=offscreen
if [ "$kind" = asan ]; then
    # This system's sanitizer runtime misreads the dynamic TLS blocks of libraries loaded later, and its leak check
    # then crashes at exit on a bogus range (seen as "Tracer caught signal 11" after a passed test). Without the
    # tracking, leaks are still checked on the heap, stacks and static TLS.
    export ASAN_OPTIONS="intercept_tls_get_addr=0:${ASAN_OPTIONS:-}"
fi
exec dbus-run-session -- ctest --output-on-failure --parallel "$jobs" "$@"
