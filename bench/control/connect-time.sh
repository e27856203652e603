#!/usr/bin/env bash
# Connect time of the real program against xfreerdp, in one run: from choosing the site in the
# program's menu (the Return key that picks it) to the server's desktop on the screen, and from
# starting xfreerdp to the same. run.sh calls it with the running shadow server's env file.
#
#   bench/control/connect-time.sh ENV_FILE PROGRAM RUNS
#
# Each program runs on its own Xvfb with openbox; each start of the program is a new process
# (its first connect, as after a start from the desktop). The site menu stays open 0.5 s before
# the site is chosen, as a person reads it. The program's certificate store is filled by a
# warm-up run that answers the certificate question, so that the counted runs show no question;
# xfreerdp runs with /cert:tofu and a fresh store. Prints "connect-ms ours|xfreerdp N" per run.
# The server's screen must be plain green (run.sh sets it) so the picture is easy to see.
set -euo pipefail
umask 077

envFile=$1
program=$2
runs=${3:-5}
root=$(cd "$(dirname "$0")/../.." && pwd)
# shellcheck disable=SC1090
source "$envFile"

work=$(mktemp -d /tmp/connect-time-XXXXXX)
pids=()
fail()
{
    echo "connect-time: $*" >&2
    exit 1
}
# shellcheck source=../../scripts/desktop.sh
source "$root/scripts/desktop.sh"
cleanup()
{
    endStarted
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM


# Milliseconds from $1 (date +%s%N) until the screen's (640,400) is the server's green; empty
# after ${2:-30} s (0: one look). import costs ~30 ms a look, the same for both clients.
msUntilGreen()
{
    local since=$1 pixel deadline=$((SECONDS + ${2:-30})) first=1
    while ((first || SECONDS < deadline)); do
        first=0
        pixel=$(import -display "$DISPLAY" -window root -crop 1x1+640+400 -depth 8 txt:- \
            2>/dev/null | sed -n 's/^0,0: *(\([0-9]*\),\([0-9]*\),\([0-9]*\).*/\1 \2 \3/p')
        if [[ -n $pixel ]] && awk -v p="$pixel" \
            'BEGIN { split(p, c, " "); exit !(c[1] < 60 && c[2] > 200 && c[3] < 60) }'; then
            echo $((($(date +%s%N) - since) / 1000000))
            return 0
        fi
        sleep 0.01
    done
}

mkdir -p "$work/app" "$work/home"
cp "$program" "$work/app/veskor-rdp"
cp "$(dirname "$program")/libveskor-rdp-session.so" "$work/app/"
printf '[REMOTE0]\nName=bench\nServer=127.0.0.1\nUserName=%s\nPassword=%s\nPort=%s\n' \
    "$RDP_USER" "$RDP_PASS" "$PORT" >"$work/app/kaldrop.ini"

startDesktop "$work"

# One start of the program: picks the site, prints the milliseconds to the picture (after the
# certificate question when $1 is "trust", which answers it with 接受并记住).
ours()
{
    local trust=${1:-} runner pid window since shown
    HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" QT_QPA_PLATFORM=xcb \
        dbus-run-session -- "$work/app/veskor-rdp" >>"$work/ours.log" 2>&1 &
    runner=$!
    waitFor 10 pgrep -P "$runner" -x veskor-rdp || fail "the program did not start"
    pid=$(pgrep -P "$runner" -x veskor-rdp)
    activateMainWindow
    sleep 1
    xdotool key --clearmodifiers alt+d
    sleep 0.5
    since=$(date +%s%N)
    xdotool key Down Return
    if [[ $trust == trust ]]; then
        waitFor 20 xdotool search --onlyvisible --name '^验证服务器证书$' ||
            fail "no certificate question"
        xdotool key --clearmodifiers alt+a
    fi
    shown=$(msUntilGreen "$since")
    [[ -n $shown ]] || fail "our program showed no desktop within 30 s"
    echo "$shown"
    ends "$pid" "$runner"
}

# Ends process $1 (TERM, after 5 s KILL) and waits for $2, which started it; the next run must
# not see this one's picture.
ends()
{
    local i
    kill -TERM "$1" 2>/dev/null || true
    for ((i = 0; i < 50; i++)); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$1" 2>/dev/null || true
    wait "$2" 2>/dev/null || true
    waitFor 5 notGreen || fail "the screen still shows the server's desktop"
}

notGreen()
{
    [[ -z $(msUntilGreen "$(date +%s%N)" 0) ]]
}

peer()
{
    local home=$work/xfreerdp.$1 since pid shown
    since=$(date +%s%N)
    HOME="$home" XDG_CONFIG_HOME="$home/.config" xfreerdp "/v:127.0.0.1:$PORT" \
        "/u:$RDP_USER" /from-stdin:force /cert:tofu /size:1024x768 /bpp:32 /gfx:avc420 \
        -grab-keyboard <<<"$RDP_PASS" >>"$work/xfreerdp.log" 2>&1 &
    pid=$!
    shown=$(msUntilGreen "$since")
    [[ -n $shown ]] || fail "xfreerdp showed no desktop within 30 s"
    echo "$shown"
    ends "$pid" "$pid"
}

ours trust >/dev/null
for ((run = 1; run <= runs; run++)); do
    if ((run % 2)); then
        echo "connect-ms ours $(ours)"
        echo "connect-ms xfreerdp $(peer "$run")"
    else
        echo "connect-ms xfreerdp $(peer "$run")"
        echo "connect-ms ours $(ours)"
    fi
done
