#!/usr/bin/env bash
# Installs what is missing, builds, and starts the system: krv-host with the simulated plant (the default plant, or
# the plant file given), on a session bus of this build's own. Arguments go to krv-host.
#   scripts/run.sh                 the default plant, with the host's window
#   scripts/run.sh my-plant.json   a plant file of your own
#   scripts/run.sh --serve         without a display: serve the plant until Ctrl+C
# The session bus outlives krv-host; run the same command again to bring a new krv-host onto it (see README).
# Without a display (and without --serve) it runs one complete verification of a simulated meter headless instead:
# ZLT_VERIFY_TAG picks the meter (default FT-103), ZLT_CLOCK_RATE how much faster the plant's clock runs (10).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
# ZLT_RUN_SKIP_BUILD=1 runs the build as it is (the process tests run this script on the build under test).
if [ "${ZLT_RUN_SKIP_BUILD:-0}" != 1 ]; then
    install_missing
    configure
    # Only the three programs it starts: the tests are built by scripts/test.sh.
    build krv-host ZltQuazle ZltQzScheduler
    echo "The programs are built (scripts/test.sh builds and runs the tests)."
fi

HOST="$BUILD_DIR/host/krv-host"
SERVE=0
PLANT_FILE_GIVEN=0
ARGS=()
for a in "$@"; do
    if [ "$a" = "--serve" ]; then SERVE=1; else ARGS+=("$a"); fi
    # A plant file of one's own (not an option such as --reset-plant) changes the meter verified headless.
    case "$a" in --*) ;; *) PLANT_FILE_GIVEN=1 ;; esac
done
export ZLT_DATA_DIR="${ZLT_DATA_DIR:-$BUILD_DIR/run-data}"
mkdir -p "$ZLT_DATA_DIR"
echo
echo "Data folder (results database, logs, audit log): $ZLT_DATA_DIR"

DISPLAYLESS=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    DISPLAYLESS=1
    # Before the bus starts: the programs it starts take their environment from it.
    export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
fi

# A session bus of this build's own, whatever bus the desktop runs: its service folder is the build's
# (build/dbus-services), so a program it starts is always this checkout's, with this data folder. The bus outlives
# krv-host: the programs on it keep their connection when the host dies, and the next scripts/run.sh finds the bus
# by build/run-bus/address and brings its krv-host onto it instead of starting a second bus.
BUS_DIR="${ZLT_RUN_BUS_DIR:-$BUILD_DIR/run-bus}"
source "$(dirname "${BASH_SOURCE[0]}")/run-bus.sh"
if ! find_or_start_bus "$BUS_DIR" "$BUILD_DIR/dbus-services"; then
    echo "The system's session bus could not be started (dbus-daemon); see the messages above." >&2
    exit 1
fi
export DBUS_SESSION_BUS_ADDRESS="$RUN_BUS_ADDRESS"
if [ "$RUN_BUS_STARTED" -eq 1 ]; then
    echo "The system's session bus: DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS (also in $BUS_DIR/address)"
else
    echo "The system's session bus is already running (pid $RUN_BUS_PID): krv-host joins it, and programs waiting" \
         "for a host on it carry on with this one."
    echo "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"
fi

if [ "$DISPLAYLESS" -eq 1 ]; then
    echo "There is no display (neither X nor Wayland)."
    if [ "$SERVE" -eq 0 ]; then
        # One complete verification through the real launch path: krv-host launches ZltQuazle for the meter over
        # the bus, and ZltQuazle's driver presses through the wizard on the offscreen platform. The plant's clock
        # runs ten times faster, so the meter's two-minute test takes twelve seconds.
        TAG=""
        [ "$PLANT_FILE_GIVEN" -eq 0 ] && TAG="=${ZLT_VERIFY_TAG:-FT-103}"
        if [ -n "$TAG" ]; then WHAT="the simulated meter ${TAG#=}"; else WHAT="the plant's first meter"; fi
        echo "Instead of the window: one complete verification of $WHAT, headless."
        # A bus started for this one verification ends with it; one that was already running stays.
        if [ "$RUN_BUS_STARTED" -eq 1 ]; then
            trap 'kill "$RUN_BUS_PID" 2>/dev/null || true; rm -f "$BUS_DIR/address" "$BUS_DIR/pid"' EXIT
        fi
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
fi
# --serve means no window, also where a display is at hand.
if [ "$SERVE" -eq 1 ]; then
    echo "Serving the plant without a window (--serve)."
    ARGS=(--no-window "${ARGS[@]}")
fi

if [ "$SERVE" -eq 1 ]; then
    echo "Starting krv-host without a window; Ctrl+C ends it. Programs reach its plant over the session bus above."
else
    echo "Starting krv-host. Select a device and press Verify to start the test program for it, or Scheduler to"
    echo "start the scheduler."
fi
set +e
"$HOST" "${ARGS[@]}"
code=$?
set -e
echo "krv-host ended (exit code $code). The session bus stays up for the programs on it: scripts/run.sh again brings" \
     "a new krv-host onto it; kill \"\$(cat $BUS_DIR/pid)\" ends the bus."
exit "$code"
