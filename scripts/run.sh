#!/usr/bin/env bash
# Installs what is missing, builds, and starts the system: krv-host with the simulated plant (the default plant, or
# the plant file given), on the session bus; a session bus is started when none runs. Arguments go to krv-host.
#   scripts/run.sh                 the default plant, with the host's window
#   scripts/run.sh my-plant.json   a plant file of your own
#   scripts/run.sh --serve         without a display: serve the plant until Ctrl+C
# Without a display (and without --serve) it runs one complete verification of a simulated meter headless instead:
# ZLT_VERIFY_TAG picks the meter (default FT-103), ZLT_CLOCK_RATE how much faster the plant's clock runs (10).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
install_missing
configure_and_build

HOST="$BUILD_DIR/host/krv-host"
SERVE=0
ARGS=()
for a in "$@"; do
    if [ "$a" = "--serve" ]; then SERVE=1; else ARGS+=("$a"); fi
done
export ZLT_DATA_DIR="${ZLT_DATA_DIR:-$BUILD_DIR/run-data}"
mkdir -p "$ZLT_DATA_DIR"
echo
echo "Data folder (results database, logs, audit log): $ZLT_DATA_DIR"

bus_running() {
    [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] && dbus-send --session --print-reply --dest=org.freedesktop.DBus \
        /org/freedesktop/DBus org.freedesktop.DBus.GetId >/dev/null 2>&1
}

# A session bus for the host and the programs it launches, when none runs; it ends with this script.
if ! bus_running; then
    echo "No session bus runs: starting one for the host and the programs it launches."
    BUS_INFO="$(dbus-daemon --session --fork --print-address=1 --print-pid=1)"
    export DBUS_SESSION_BUS_ADDRESS="$(echo "$BUS_INFO" | sed -n 1p)"
    BUS_PID="$(echo "$BUS_INFO" | sed -n 2p)"
    trap 'kill "$BUS_PID" 2>/dev/null || true' EXIT
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "There is no display (neither X nor Wayland)."
    if [ "$SERVE" -eq 0 ]; then
        # One complete verification through the real launch path: krv-host launches ZltQuazle for the meter over
        # the bus, and ZltQuazle's driver presses through the wizard on the offscreen platform. The plant's clock
        # runs ten times faster, so the meter's two-minute test takes twelve seconds.
        TAG=""
        [ ${#ARGS[@]} -eq 0 ] && TAG="=${ZLT_VERIFY_TAG:-FT-103}"
        if [ -n "$TAG" ]; then WHAT="the simulated meter ${TAG#=}"; else WHAT="the plant's first meter"; fi
        echo "Instead of the window: one complete verification of $WHAT, headless."
        export QT_QPA_PLATFORM=offscreen
        set +e
        "$HOST" "--verify$TAG" --clock-rate="${ZLT_CLOCK_RATE:-10}" "${ARGS[@]}"
        code=$?
        set -e
        if [ "$code" -eq 0 ]; then
            echo "The verification ended with its stored result and its report (paths above)."
        else
            echo "The verification did not end with a stored result and a report (exit code $code);" \
                 "see the messages above and $ZLT_DATA_DIR/KRVPlivon.log."
        fi
        exit "$code"
    fi
    echo "Serving the plant without a window (--serve)."
    ARGS=(--no-window "${ARGS[@]}")
fi

echo "Starting krv-host. Select a device and press Verify to start the test program for it, or Scheduler to start"
echo "the scheduler."
"$HOST" "${ARGS[@]}"
