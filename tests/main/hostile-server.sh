#!/usr/bin/env bash
# The whole program against a server that asks for a 32766 x 32766 desktop: the built binary in a
# folder of its own, on its own X server with a window manager, driven with the keyboard only.
#
#   hostile-server.sh PROGRAM TEST_SERVER [SHOTS_DIR]
#
# 1. The test server accepts the logon, then resizes its desktop to 32766 x 32766.
# 2. Alt+D, Down, Return choose the site; Alt+O accepts the certificate once.
# 3. The program ends the session (the server's log says so), stays alive, and its peak memory
#    stays under a ceiling; a screenshot shows the reason painted.
# 4. 文件 → 退出 (Alt+F, X) and Return end the program with exit code 0.
set -euo pipefail

program=${1:?usage: hostile-server.sh PROGRAM TEST_SERVER [SHOTS_DIR]}
testServer=${2:?usage: hostile-server.sh PROGRAM TEST_SERVER [SHOTS_DIR]}
here=$(cd "$(dirname "$0")" && pwd)
umask 077
work=$(mktemp -d /tmp/veskor-hostile.XXXXXX)
shots=${3:-$work}
readonly ceilingMiB=300

pids=()
cleanup()
{
    endStarted
    rm -rf "$work"
}
trap cleanup EXIT

fail()
{
    echo "hostile-server: $*" >&2
    if [[ -n ${DISPLAY:-} ]]; then
        import -display "$DISPLAY" -window root "$shots/hostile-failure.png" 2>/dev/null || true
        echo "hostile-server: screen at failure: $shots/hostile-failure.png" >&2
    fi
    for log in program server; do
        if [[ -s $work/$log.log ]]; then
            echo "hostile-server: the $log's output:" >&2
            tail -20 "$work/$log.log" >&2
        fi
    done
    exit 1
}

# shellcheck source=../../scripts/desktop.sh
source "$here/../../scripts/desktop.sh"

# --- the server: a random password in a private file, never on a command line ----------------
mkdir -p "$work/server" "$work/app" "$work/config" "$work/runtime"
head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$work/server/password"
"$testServer" --port-file "$work/server/port" --user alice \
    --password-file "$work/server/password" --work-dir "$work/server" \
    --script "resize 32766 32766" --owner $$ >"$work/server.log" 2>&1 &
pids+=("$!")
waitFor 20 test -s "$work/server/port" || fail "the test server did not start"

# --- the program's folder -------------------------------------------------------------------
cp "$program" "$work/app/veskor-rdp"
cp "$(dirname "$program")/libveskor-rdp-session.so" "$work/app/"
printf '[REMOTE0]\nName=敌意服务器\nServer=127.0.0.1\nUserName=alice\nPassword=%s\nPort=%s\n' \
    "$(<"$work/server/password")" "$(<"$work/server/port")" >"$work/app/kaldrop.ini"

startDesktop "$work"

# A desktop session's runtime folder, or Qt says it lacks one on the terminal.
XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config" HOME="$work" QT_QPA_PLATFORM=xcb \
    "$work/app/veskor-rdp" \
    >"$work/program.log" 2>&1 &
program_pid=$!
pids+=("$program_pid")

connectFirstSiteTrustingOnce

serverSaid() { grep -q "$1" "$work/server.log"; }
waitFor 30 serverSaid 'resize 32766 32766' || fail "the server's resize was never sent"
waitFor 30 serverSaid 'conn 1: \(closed\|dropped\)' || fail "the session did not end"
sleep 1
kill -0 "$program_pid" 2>/dev/null || fail "the program died"
peak=$(awk '/^VmHWM:/ { print int($2 / 1024) }' "/proc/$program_pid/status")
echo "hostile-server: the program's peak memory: $peak MiB"
((peak < ceilingMiB)) || fail "peak memory $peak MiB (ceiling $ceilingMiB MiB)"
import -display "$DISPLAY" -window root "$shots/hostile-server.png"

# --- leaving through the menu ---------------------------------------------------------------
quitThroughMenu "$program_pid"
[[ ! -s $work/program.log ]] || fail "the program wrote to its terminal"
echo "hostile-server: passed"
