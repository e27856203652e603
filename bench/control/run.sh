#!/usr/bin/env bash
# Compares our remote desktop control with FreeRDP's own X client on the same busy desktop.
#
#   bench/control/run.sh [SECONDS [ROUNDS]]   (defaults 20 and 2; BUILD_DIR defaults to build/)
#
# Starts the shadow server at 1024x768, then runs each client on its own Xvfb for SECONDS
# while x-animator redraws the server's whole screen at 30 fps, ROUNDS times in alternating order:
#   control  build/bench/control/control-bench-host (our control, 1024x768)
#   xfreerdp xfreerdp at 1024x768 with the same graphics settings (GFX, H.264 AVC420, 32 bpp)
# Prints the means per client and the ratios control / xfreerdp of: CPU seconds per second
# (user + system from /proc/PID/stat, process start to end of run; below it the animated part
# alone, from the first picture to the end of the run, and the CPU seconds the start-up took
# until that picture), peak resident memory
# (VmHWM), bytes its connection received per second, and the time from process start until
# its screen shows the server's (still, green) desktop; for the control also Connect() to its
# first frame. Everything stays on 127.0.0.1 and ends with this script.
#
# CLIENT_SIZE=WxH (for example 800x600) shows the 1024x768 desktop scaled into a smaller window:
# our control scales it itself (the shadow server has no display-control channel), xfreerdp with
# /smart-sizing; the CPU figures are then the cost of decoding plus scaling.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$root/build}
seconds=${1:-20}
rounds=${2:-2}
host=$build/bench/control/control-bench-host
animator=$build/tests/peers/x-animator
shadow=$root/scripts/shadow-server.sh
width=1024
height=768
clientSize=${CLIENT_SIZE:-${width}x${height}}

for program in "$host" "$animator"; do
    [[ -x $program ]] || {
        echo "run.sh: $program is missing; build the project first" >&2
        exit 1
    }
done

work=$(mktemp -d /tmp/control-bench-XXXXXX)
started=()

cleanup()
{
    local pid
    for pid in "${started[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${started[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    "$shadow" stop "$work/server" || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$shadow" start "$work/server" "${width}x${height}" --owner $$
# shellcheck disable=SC1091
source "$work/server/env"
animatorPid=

# The server's screen before a client connects: plain green, so the first frame is easy to see.
stillScreen()
{
    if [[ -n $animatorPid ]]; then
        kill -TERM "$animatorPid" 2>/dev/null || true
        wait "$animatorPid" 2>/dev/null || true
        animatorPid=
    fi
    DISPLAY=":$DISPLAY_NUM" xsetroot -solid '#00ff00'
}

animate()
{
    DISPLAY=":$DISPLAY_NUM" "$animator" -f 30 &
    animatorPid=$!
    started+=("$animatorPid")
}

# Milliseconds until the client's screen shows the server's green at (500,400), which lies
# inside a 1024x768 window whether it sits at the corner or in the middle; empty after 30 s.
msUntilGreen()
{
    local display=$1 since=$2 pixel
    local deadline=$((SECONDS + 30))
    while ((SECONDS < deadline)); do
        pixel=$(import -display ":$display" -window root -crop 1x1+500+400 -depth 8 txt:- \
            2>/dev/null | sed -n 's/^0,0: *(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p')
        if [[ -n $pixel ]] && awk -v p="$pixel" \
            'BEGIN { split(p, c, " "); exit !(c[1] < 60 && c[2] > 200 && c[3] < 60) }'; then
            echo $((($(date +%s%N) - since) / 1000000))
            return 0
        fi
        sleep 0.02
    done
}

ticks=$(getconf CLK_TCK)

# Starts an Xvfb for one client; sets clientDisplay and clientXvfb.
startClientDisplay()
{
    local file=$work/display.$1 i
    : >"$file"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -noreset -nolisten tcp 3>"$file" \
        </dev/null >/dev/null 2>&1 &
    clientXvfb=$!
    started+=("$clientXvfb")
    for ((i = 0; i < 100; i++)); do
        clientDisplay=$(tr -dc 0-9 <"$file")
        [[ -n $clientDisplay && -z $(tail -c1 "$file") ]] && return 0
        sleep 0.1
    done
    echo "run.sh: Xvfb did not start" >&2
    exit 1
}

# CPU seconds used per second alive, and VmHWM in MiB, of a running process.
sample()
{
    local pid=$1 stat uptime utime stime start
    stat=$(sed 's/.*) //' "/proc/$pid/stat")
    read -r -a fields <<<"$stat"
    # After the ") " the fields start at 3 (state): utime is 14, stime 15, starttime 22.
    utime=${fields[11]}
    stime=${fields[12]}
    start=${fields[19]}
    uptime=$(cut -d' ' -f1 /proc/uptime)
    local hwm received
    hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
    # What the client's connection to the server received: a client that falls behind is sent
    # fewer frames, and then its CPU figure means less.
    received=$(ss -Htin state established "dport = :$PORT" 2>/dev/null |
        grep -o 'bytes_received:[0-9]*' | cut -d: -f2 | head -1)
    awk -v u="$utime" -v s="$stime" -v st="$start" -v up="$uptime" -v t="$ticks" -v h="$hwm" \
        -v r="${received:-0}" 'BEGIN { alive = up - st / t
            printf "%.3f %.1f %.1f %.0f\n", (u + s) / t / alive, h / 1024, alive, r / 1024 / alive }'
}

# CPU ticks (user + system) a running process has used so far, and the time now in ticks.
cpuTicks()
{
    local pid=$1 fields
    read -r -a fields <<<"$(sed 's/.*) //' "/proc/$pid/stat")"
    awk -v u="${fields[11]}" -v s="${fields[12]}" -v t="$ticks" -v up="$(cut -d' ' -f1 /proc/uptime)" \
        'BEGIN { printf "%d %.0f\n", u + s, up * t }'
}

# Runs one client for $seconds; appends "cpu-per-second hwm-mib seconds-alive received-kib-per-s
# ms-until-picture animated-cpu-per-second cpu-ticks-until-picture" to $work/NAME.figures. The
# animated figure leaves out the start-up (loading, logon, first picture), which weighs
# differently on each client and more on short runs; the last is that start-up's CPU.
measure()
{
    local name=$1
    shift
    startClientDisplay "$name"
    stillScreen
    local since shown
    since=$(date +%s%N)
    DISPLAY=":$clientDisplay" "$@" >>"$work/$name.out" 2>"$work/$name.err" &
    local pid=$!
    started+=("$pid")
    shown=$(msUntilGreen "$clientDisplay" "$since")
    local before
    before=$(cpuTicks "$pid")
    animate
    local end=$((SECONDS + seconds))
    while ((SECONDS < end)); do
        if ! kill -0 "$pid" 2>/dev/null; then
            echo "run.sh: $name ended early; its last messages:" >&2
            tail -5 "$work/$name.err" >&2
            exit 1
        fi
        sleep 0.2
    done
    local animated
    animated=$(awk -v a="$before" -v b="$(cpuTicks "$pid")" 'BEGIN { split(a, x, " ");
        split(b, y, " "); printf "%.3f", (y[2] > x[2] ? (y[1] - x[1]) / (y[2] - x[2]) : -1) }')
    echo "$(sample "$pid") ${shown:--1} $animated ${before%% *}" >>"$work/$name.figures"
    kill -TERM "$pid" "$clientXvfb" 2>/dev/null || true
    wait "$pid" "$clientXvfb" 2>/dev/null || true
}

# Each run gets a configuration directory of its own, so no run finds a certificate trusted.
measureControl()
{
    local home=$work/control-home.$1
    measure control env HOME="$home" XDG_CONFIG_HOME="$home/.config" QT_QPA_PLATFORM=xcb \
        RDP_SERVER=127.0.0.1 RDP_PORT="$PORT" RDP_USER="$RDP_USER" RDP_PASS="$RDP_PASS" \
        BENCH_SECONDS=$((seconds + 10)) BENCH_SIZE="$clientSize" "$host"
}

measurePeer()
{
    local home=$work/xfreerdp-home.$1
    measure xfreerdp env HOME="$home" XDG_CONFIG_HOME="$home/.config" \
        xfreerdp "/v:127.0.0.1:$PORT" "/u:$RDP_USER" "/p:$RDP_PASS" /cert:tofu \
        "/size:${width}x${height}" /bpp:32 /gfx:avc420 -grab-keyboard "${scaling[@]}"
}

scaling=()
[[ $clientSize == "${width}x${height}" ]] || scaling=("/smart-sizing:$clientSize")
echo "run.sh: client window $clientSize, server desktop ${width}x${height}"

# Rounds alternate which client goes first.
for ((round = 1; round <= rounds; round++)); do
    if ((round % 2)); then
        measureControl "$round"
        measurePeer "$round"
    else
        measurePeer "$round"
        measureControl "$round"
    fi
done

# Column N of NAME.figures, averaged over the rounds (values below 0 left out).
mean()
{
    awk -v c="$2" '$c >= 0 { sum += $c; n++ } END { if (n) printf "%f", sum / n; else print -1 }' \
        "$work/$1.figures"
}

row()
{
    local label=$1 format=$2 a=$3 b=$4
    awk -v l="$label" -v f="$format" -v a="$a" -v b="$b" 'BEGIN {
        if (a < 0 || b < 0) { printf "%-22s %12s %12s\n", l, "?", "?"; exit }
        printf "%-22s " f " " f " %8.2f\n", l, a, b, b ? a / b : 0 }'
}

printf '\n%s round(s) of %s s per client, %dx%d, server display redrawn at 30 fps\n' \
    "$rounds" "$seconds" "$width" "$height"
printf '%-22s %12s %12s %8s\n' "" control xfreerdp ratio
row "CPU s per s" "%12.3f" "$(mean control 1)" "$(mean xfreerdp 1)"
row "  animated part only" "%12.3f" "$(mean control 6)" "$(mean xfreerdp 6)"
row "CPU s to picture" "%12.2f" "$(mean control 7 | awk -v t="$ticks" '{ print $1 / t }')" \
    "$(mean xfreerdp 7 | awk -v t="$ticks" '{ print $1 / t }')"
row "peak RSS MiB" "%12.1f" "$(mean control 2)" "$(mean xfreerdp 2)"
row "received KiB per s" "%12.0f" "$(mean control 4)" "$(mean xfreerdp 4)"
row "start to picture ms" "%12.0f" "$(mean control 5)" "$(mean xfreerdp 5)"
firstFrame=$(awk '/^first-frame-ms/ { sum += $2; n++ } END { if (n) printf "%.0f", sum / n }' \
    "$work/control.out" 2>/dev/null || true)
printf '%-22s %12s\n' "Connect() to frame ms" "${firstFrame:-?}"
