#!/usr/bin/env bash
# Installs what is missing, builds, and starts the system: krv-host with the simulated plant (the default plant, or
# the plant file given), on a session bus of this build's own. Arguments go to krv-host.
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
# (build/dbus-services), so a program it starts is always this checkout's, with this data folder. It ends with
# this script.
BUS_DIR="$BUILD_DIR/run-bus"
mkdir -p "$BUS_DIR"
cat > "$BUS_DIR/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <servicedir>$BUILD_DIR/dbus-services</servicedir>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
EOF
BUS_INFO="$(dbus-daemon --config-file="$BUS_DIR/bus.conf" --fork --print-address=1 --print-pid=1)"
export DBUS_SESSION_BUS_ADDRESS="$(echo "$BUS_INFO" | sed -n 1p)"
BUS_PID="$(echo "$BUS_INFO" | sed -n 2p)"
trap 'kill "$BUS_PID" 2>/dev/null || true' EXIT
echo "$DBUS_SESSION_BUS_ADDRESS" > "$BUS_DIR/address"
echo "The system's session bus: DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS (also in $BUS_DIR/address)"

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
