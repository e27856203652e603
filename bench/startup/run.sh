#!/usr/bin/env bash
# Start-up time and idle memory of the program with 101 sites against Remmina with 101 saved RDP
# connections, in one run. A benchmark, not a test: it prints medians, the ratios ours/Remmina and
# whether the goals (start-up at most half of Remmina's, idle memory below it) are met; it never
# fails on them.
#
#   bench/startup/run.sh [PROGRAM] [RUNS]
#
# PROGRAM defaults to build-int/veskor-rdp, then build/veskor-rdp; RUNS (default 7) are counted
# runs per program, after one warm-up run each that fills the file system cache.
#
# Needs Remmina: if `remmina` or its RDP plugin is missing, this script installs the Debian
# packages `remmina` and `remmina-plugin-rdp` with apt-get (root or sudo). They are a benchmark
# peer only, not a dependency of the program.
#
# Method, the same for both programs: each has its own Xvfb (no window manager) and, per run, its
# own private D-Bus session bus, an isolated HOME / XDG_CONFIG_HOME / XDG_DATA_HOME (the user's
# own settings and Remmina profiles are never read or touched), and the same 101 sites pointing at
# 127.0.0.1 (nothing connects). Start-up time runs from just before the process is started to the
# X server's MapNotify of its first top-level, non-override-redirect window (xev on the root
# window). Idle memory is Rss and Pss from /proc/PID/smaps_rollup, 3 s after that window is mapped.
# The order of the two programs alternates from run to run.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
program=${1:-}
if [[ -z $program ]]; then
    for candidate in "$root/build-int/veskor-rdp" "$root/build/veskor-rdp"; do
        [[ -x $candidate ]] && program=$candidate && break
    done
fi
[[ -n $program && -x $program ]] || { echo "no built veskor-rdp; pass its path" >&2; exit 2; }
runs=${2:-7}
idleSeconds=3
sites=101

if ! command -v remmina >/dev/null || ! dpkg -s remmina-plugin-rdp >/dev/null 2>&1; then
    echo "installing the benchmark peer: remmina remmina-plugin-rdp (apt-get)"
    sudo=
    ((EUID == 0)) || sudo=sudo
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
        remmina remmina-plugin-rdp >/dev/null
fi
for tool in Xvfb xev xdotool; do
    command -v "$tool" >/dev/null || { echo "missing $tool (xvfb, x11-utils, xdotool)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/veskor-startup-bench.XXXXXX)
pids=()
# shellcheck source=../../scripts/desktop.sh
source "$root/scripts/desktop.sh" # endStarted
cleanup()
{
    endStarted
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the same 101 sites for both ---------------------------------------------------------------
mkdir -p "$work/ours/app" "$work/ours/home" "$work/remmina/home"
# The program and the module it loads at the first connection, as installed: side by side.
cp "$program" "$work/ours/app/veskor-rdp"
cp "$(dirname "$program")/libveskor-rdp-session.so" "$work/ours/app/"
for ((slot = 0; slot < sites; slot++)); do
    printf '[REMOTE%d]\nName=站点%d\nServer=127.0.0.1\nUserName=user%d\nPassword=pw%d\nPort=%d\n' \
        "$slot" "$slot" "$slot" "$slot" $((33890 + slot))
done >"$work/ours/app/kaldrop.ini"

remminaData="$work/remmina/home/.local/share/remmina"
remminaConfig="$work/remmina/home/.config/remmina"
mkdir -p "$remminaData" "$remminaConfig"
# No tray icon (Debian's build has no news feature): the main window is the only one it shows.
cat >"$remminaConfig/remmina.pref" <<EOF
[remmina_pref]
datadir_path=$remminaData
disable_tray_icon=true
EOF
# Remmina keeps passwords encrypted (or in a keyring); the profiles carry none.
for ((slot = 0; slot < sites; slot++)); do
    cat >"$remminaData/group_rdp_site${slot}_127-0-0-1.remmina" <<EOF
[remmina]
name=站点$slot
group=
protocol=RDP
server=127.0.0.1:$((33890 + slot))
username=user$slot
password=
colordepth=32
quality=0
EOF
done

# --- one Xvfb per program ----------------------------------------------------------------------
declare -A display
startXvfb()
{
    local fd displayNum
    exec {fd}<> <(:)
    Xvfb -displayfd "$fd" -screen 0 1280x800x24 -noreset -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    read -r -t 15 -u "$fd" displayNum
    exec {fd}>&-
    display[$1]=":$displayNum"
}
startXvfb ours
startXvfb remmina

# Environment of one run of NAME: isolated home and settings, private session bus if available.
runEnv()
{
    local name=$1 bus=$2
    local home="$work/$name/home"
    echo "DISPLAY=${display[$name]}" "HOME=$home" "XDG_CONFIG_HOME=$home/.config" \
        "XDG_DATA_HOME=$home/.local/share" "XDG_CACHE_HOME=$home/.cache" \
        "XDG_RUNTIME_DIR=$work/$name/runtime" "DBUS_SESSION_BUS_ADDRESS=$bus" "NO_AT_BRIDGE=1"
}

declare -A command=([ours]="$work/ours/app/veskor-rdp" [remmina]=remmina)
declare -A times rss pss

# One run of NAME: sets result to "ms rssKiB pssKiB" or "fail". Runs in this shell, not in a
# subshell, so that the trap knows every process it starts.
measure()
{
    local name=$1
    local disp=${display[$name]} bus=unix:path=$work/no-bus busPid="" pid watcher line end=""
    mkdir -p "$work/$name/runtime"
    chmod 700 "$work/$name/runtime"
    if command -v dbus-daemon >/dev/null; then
        local busInfo
        busInfo=$(dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile)
        bus=$(sed -n 1p <<<"$busInfo")
        busPid=$(sed -n 2p <<<"$busInfo")
        pids+=("$busPid")
    fi
    coproc WATCH { DISPLAY=$disp exec xev -root -event substructure; }
    watcher=$WATCH_PID
    pids+=("$watcher")
    sleep 0.3
    local start
    start=$(date +%s%N)
    # shellcheck disable=SC2046 # runEnv's words are KEY=VALUE pairs without spaces
    env $(runEnv "$name" "$bus") "${command[$name]}" >/dev/null 2>&1 &
    pid=$!
    pids+=("$pid")
    # xev prints "MapNotify event, ..." then a line ending in "override NO|YES".
    local mapped=0
    while read -r -t 15 line <&"${WATCH[0]}"; do
        if [[ $line == MapNotify* ]]; then
            mapped=1
        elif ((mapped)) && [[ $line == *override* ]]; then
            if [[ $line == *"override NO"* ]]; then
                end=$(date +%s%N)
                break
            fi
            mapped=0
        fi
    done
    kill "$watcher" 2>/dev/null || true
    wait "$watcher" 2>/dev/null || true
    if [[ -z $end ]] || ! kill -0 "$pid" 2>/dev/null; then
        result=fail
    else
        sleep "$idleSeconds"
        local memory
        memory=$(awk '/^Rss:/ {r = $2} /^Pss:/ {p = $2} END {print r, p}' "/proc/$pid/smaps_rollup")
        result="$(((end - start) / 1000000)) $memory"
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    [[ -n $busPid ]] && kill "$busPid" 2>/dev/null
    rm -rf "${work:?}/$name/runtime"
    return 0
}

for ((run = 0; run <= runs; run++)); do
    if ((run % 2 == 0)); then order=(ours remmina); else order=(remmina ours); fi
    for name in "${order[@]}"; do
        measure "$name"
        label=$([[ $name == ours ]] && echo veskor-rdp || echo remmina)
        if [[ $result == fail ]]; then
            echo "run $run $label: no window within 15 s" >&2
            continue
        fi
        read -r ms r p <<<"$result"
        if ((run == 0)); then
            printf 'warm-up  %-10s %5d ms  Rss %7d KiB  Pss %7d KiB\n' "$label" "$ms" "$r" "$p"
        else
            printf 'run %-4d %-10s %5d ms  Rss %7d KiB  Pss %7d KiB\n' "$run" "$label" "$ms" "$r" "$p"
            times[$name]+="$ms "
            rss[$name]+="$r "
            pss[$name]+="$p "
        fi
    done
done

median()
{
    tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{a[NR] = $1} END {
        if (NR == 0) print "nan"; else if (NR % 2) print a[(NR + 1) / 2];
        else printf "%.1f\n", (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}
row()
{
    local what=$1 unit=$2 ours=$3 theirs=$4
    awk -v w="$what" -v u="$unit" -v a="$ours" -v b="$theirs" 'BEGIN {
        printf "%-22s %10s %-3s %10s %-3s %8s\n", w, a, u, b, u, (b > 0 ? sprintf("%.2f", a / b) : "n/a") }'
}

oursMs=$(median "${times[ours]:-}") theirMs=$(median "${times[remmina]:-}")
oursRss=$(median "${rss[ours]:-}") theirRss=$(median "${rss[remmina]:-}")
oursPss=$(median "${pss[ours]:-}") theirPss=$(median "${pss[remmina]:-}")
echo
printf '%d sites, medians of %d runs each (after one warm-up), idle = %d s after the window is mapped\n' \
    "$sites" "$runs" "$idleSeconds"
printf '%-22s %14s %14s %8s\n' "" "veskor-rdp" "Remmina" "ours/R"
row "start-up to mapped" ms "$oursMs" "$theirMs"
row "idle Rss" KiB "$oursRss" "$theirRss"
row "idle Pss" KiB "$oursPss" "$theirPss"
echo
awk -v a="$oursMs" -v b="$theirMs" 'BEGIN {
    printf "goal start-up <= 1/2 of Remmina: %s (ratio %.2f)\n", (a <= b / 2 ? "met" : "NOT met"), a / b }'
awk -v a="$oursPss" -v b="$theirPss" -v c="$oursRss" -v d="$theirRss" 'BEGIN {
    printf "goal idle memory below Remmina: %s (Pss ratio %.2f, Rss ratio %.2f)\n",
        (a < b && c < d ? "met" : "NOT met"), a / b, c / d }'
