#!/usr/bin/env bash
# Installs what is missing, builds, and starts the system: krv-host with the simulated plant (the default plant, or
# the plant file given), on the session bus; a session bus is started when none runs. Arguments go to krv-host.
#   scripts/run.sh                 the default plant, with the host's window
#   scripts/run.sh my-plant.json   a plant file of your own
#   scripts/run.sh --serve         without a display: serve the plant until Ctrl+C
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
    echo "What works without one: krv-host serves the plant to the programs over the session bus (scripts/run.sh"
    echo "--serve), and every part of the system runs headless in the tests (scripts/test.sh)."
    echo "What does not work yet: a complete verification driven from here needs the wizard's sheet to be driven on"
    echo "the offscreen platform and the report to be written; both are still being built."
    if [ "$SERVE" -eq 0 ]; then
        echo "Checking that the host serves the plant ..."
        "$HOST" --no-window "${ARGS[@]}" &
        pid=$!
        for _ in $(seq 50); do
            dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
                org.freedesktop.DBus.NameHasOwner string:KRV.Host 2>/dev/null | grep -q true && break
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.2
        done
        if kill -0 "$pid" 2>/dev/null; then
            kill -TERM "$pid"
            wait "$pid" || true
            echo "krv-host served the plant. Use scripts/run.sh --serve to keep it serving."
            exit 0
        fi
        wait "$pid"  # its exit code and message tell what went wrong
        exit $?
    fi
    ARGS=(--no-window "${ARGS[@]}")
fi

echo "Starting krv-host. Select a device and press Verify to start the test program for it."
"$HOST" "${ARGS[@]}"
