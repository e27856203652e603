#!/usr/bin/env bash
# Start-up time of the program with 101 sites in its settings file: from just before the process
# is started to the moment the X server maps the main window, over several runs. A measurement
# for the release notes, not a test: it asserts nothing.
#
#   measure-startup.sh PROGRAM [RUNS]
set -euo pipefail

program=${1:?usage: measure-startup.sh PROGRAM [RUNS]}
runs=${2:-7}
work=$(mktemp -d /tmp/veskor-startup.XXXXXX)
xvfb=
cleanup()
{
    [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/app" "$work/config"
# The program and the module it loads at the first connection, as installed: side by side.
cp "$program" "$work/app/veskor-rdp"
cp "$(dirname "$program")/libveskor-rdp-session.so" "$work/app/"
for ((slot = 0; slot <= 100; slot++)); do
    printf '[REMOTE%d]\nName=站点%d\nServer=10.0.%d.%d\nUserName=user%d\nPassword=pw%d\nPort=3389\n' \
        "$slot" "$slot" $((slot / 250)) $((slot % 250 + 1)) "$slot" "$slot"
done >"$work/app/kaldrop.ini"

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x800x24 -noreset -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
read -r -t 15 -u "$fd" displayNum
exec {fd}>&-
export DISPLAY=":$displayNum"

times=()
for ((run = 0; run <= runs; run++)); do
    # Map notifications of top-level windows, one line each as they happen.
    coproc WATCH { exec xev -root -event substructure; }
    watcher=$WATCH_PID
    sleep 0.3
    start=$(date +%s%N)
    XDG_CONFIG_HOME="$work/config" HOME="$work" "$work/app/veskor-rdp" >/dev/null 2>&1 &
    pid=$!
    while read -r -t 10 line <&"${WATCH[0]}"; do
        if [[ $line == MapNotify* ]]; then
            end=$(date +%s%N)
            break
        fi
    done
    kill "$pid" "$watcher" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    wait "$watcher" 2>/dev/null || true
    ms=$(((end - start) / 1000000))
    # The first run fills the file system cache; it is shown but not counted.
    if ((run == 0)); then
        echo "warm-up run: ${ms} ms"
    else
        times+=("$ms")
        echo "run $run: ${ms} ms"
    fi
done
printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {
    printf "start to window mapped, 101 sites, %d runs: min %d ms, median %d ms, max %d ms\n",
        NR, a[1], a[int((NR + 1) / 2)], a[NR] }'
