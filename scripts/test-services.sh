# Private sound server and session bus for a test program. Sourced by
# scripts/with-test-services, which starts them around one program.
#
#   start_pulse / stop_pulse: a PulseAudio daemon on a private socket with
#       two null sinks (44100 Hz, 2 channels); exports PULSE_SERVER.
#       "nullsink", the default, has a silent stream playing on it all the
#       time, which keeps it running at a short latency. "lonesink" has
#       nothing on it, as a desktop's sink where the player plays alone: the
#       server sizes its latency after the player's stream only. What was
#       played can be recorded from "<sink>.monitor".
#   start_dbus / stop_dbus: a D-Bus session bus; exports
#       DBUS_SESSION_BUS_ADDRESS.
#
# Both work as root and keep everything under one private folder, which
# stop_test_services removes. It is made under $VELLORA_TEST_SERVICES_ROOT
# when that is set, and under /tmp otherwise.

test_services_dir=""
pulse_pid=""
pulse_keepalive_pid=""
dbus_pid=""

_test_services_folder() {
    if [ -z "$test_services_dir" ]; then
        test_services_dir=$(mktemp -d "${VELLORA_TEST_SERVICES_ROOT:-/tmp}/vellora-services.XXXXXX")
        chmod 700 "$test_services_dir"
    fi
}

start_pulse() {
    _test_services_folder
    local runtime="$test_services_dir/pulse"
    mkdir -p "$runtime/state"
    chmod 700 "$runtime"
    export PULSE_RUNTIME_PATH="$runtime"
    export PULSE_STATE_PATH="$runtime/state"
    export PULSE_SERVER="unix:$runtime/native"

    # A home of its own, so that servers started side by side share no files.
    HOME="$runtime" XDG_RUNTIME_DIR="$runtime" pulseaudio --daemonize=no --system=false --exit-idle-time=-1 -n \
        --realtime=no --high-priority=no --enable-memfd=no \
        --load="module-null-sink sink_name=nullsink rate=44100 channels=2" \
        --load="module-null-sink sink_name=lonesink rate=44100 channels=2" \
        --load="module-native-protocol-unix auth-anonymous=1 socket=$runtime/native" \
        --log-target="file:$runtime/pulseaudio.log" &
    pulse_pid=$!

    local i
    for i in $(seq 1 100); do
        if pactl info >/dev/null 2>&1; then
            pactl set-default-sink nullsink
            # A silent stream on the default sink; the lone sink stays alone.
            pacat --playback --raw --latency-msec=20 --device=nullsink </dev/zero \
                >/dev/null 2>&1 &
            pulse_keepalive_pid=$!
            echo "PulseAudio is running ($PULSE_SERVER)"
            return 0
        fi
        if ! kill -0 "$pulse_pid" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    echo "PulseAudio did not start; its log:" >&2
    cat "$runtime/pulseaudio.log" >&2 2>/dev/null
    stop_pulse
    return 1
}

stop_pulse() {
    if [ -n "$pulse_keepalive_pid" ]; then
        kill "$pulse_keepalive_pid" 2>/dev/null
        wait "$pulse_keepalive_pid" 2>/dev/null
        pulse_keepalive_pid=""
    fi
    if [ -n "$pulse_pid" ]; then
        kill "$pulse_pid" 2>/dev/null
        wait "$pulse_pid" 2>/dev/null
        pulse_pid=""
    fi
    unset PULSE_SERVER PULSE_RUNTIME_PATH PULSE_STATE_PATH
}

start_dbus() {
    _test_services_folder
    local output
    output=$(dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1 \
        --address="unix:path=$test_services_dir/bus") || {
        echo "The D-Bus session bus did not start" >&2
        return 1
    }
    export DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$output")
    dbus_pid=$(sed -n 2p <<<"$output")
    echo "D-Bus session bus is running ($DBUS_SESSION_BUS_ADDRESS)"
}

stop_dbus() {
    if [ -n "$dbus_pid" ]; then
        kill "$dbus_pid" 2>/dev/null
        dbus_pid=""
    fi
    unset DBUS_SESSION_BUS_ADDRESS
}

stop_test_services() {
    stop_pulse
    stop_dbus
    if [ -n "$test_services_dir" ]; then
        rm -rf "$test_services_dir"
        test_services_dir=""
    fi
}
