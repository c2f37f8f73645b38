# The system's session bus of scripts/run.sh: found again while it runs, started when it does not. Sourced.
#
# find_or_start_bus BUS_DIR SERVICE_DIR
#   Uses the bus whose address BUS_DIR/address names when it still answers; else starts a dbus-daemon whose
#   activatable programs come from SERVICE_DIR, and keeps its address and pid in BUS_DIR. Sets RUN_BUS_ADDRESS,
#   RUN_BUS_PID and RUN_BUS_STARTED (1 when this call started it). Returns non-zero when no bus could be had.

bus_answers() {
    dbus-send --bus="$1" --print-reply --reply-timeout=2000 --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.GetId >/dev/null 2>&1
}

find_or_start_bus() {
    local dir="$1" services="$2"
    mkdir -p "$dir"
    RUN_BUS_STARTED=0
    if [ -s "$dir/address" ]; then
        RUN_BUS_ADDRESS="$(cat "$dir/address")"
        RUN_BUS_PID="$(cat "$dir/pid" 2>/dev/null || true)"
        if bus_answers "$RUN_BUS_ADDRESS"; then return 0; fi
        echo "The session bus kept in $dir/address no longer answers; starting a new one."
    fi
    cat > "$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <servicedir>$services</servicedir>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
CONF
    local info
    info="$(dbus-daemon --config-file="$dir/bus.conf" --fork --print-address=1 --print-pid=1)" || return 1
    RUN_BUS_ADDRESS="$(echo "$info" | sed -n 1p)"
    RUN_BUS_PID="$(echo "$info" | sed -n 2p)"
    [ -n "$RUN_BUS_ADDRESS" ] || return 1
    # Written whole before it is read: a second run.sh never sees half an address.
    echo "$RUN_BUS_ADDRESS" > "$dir/address.tmp" && mv "$dir/address.tmp" "$dir/address"
    echo "$RUN_BUS_PID" > "$dir/pid"
    RUN_BUS_STARTED=1
}
