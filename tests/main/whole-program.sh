#!/usr/bin/env bash
# The whole program against a real RDP server: the built binary in a folder of its own with a
# kaldrop.ini beside it, on its own X server with a window manager (Alt+F4 belongs to the window
# manager), driven with the keyboard only.
#
#   whole-program.sh PROGRAM [SHOTS_DIR]
#
# 1. FreeRDP's shadow server serves a display painted in one colour.
# 2. Alt+D opens the site menu, Down and Return choose the only site.
# 3. The first sight of the server's certificate is answered with "仅本次接受".
# 4. A screenshot shows the server's colour in the middle of the window.
# 5. 操作控制 → 全屏显示 (Alt+C, U) shows the desktop over the whole screen, the status bar
#    included; Ctrl+Alt+Break brings the window with its status bar back.
# 6. Alt+F4 asks for confirmation; Return (OK) ends the program with exit code 0.
# The program runs without core dumps (its limit is 0), since its memory holds the passwords.
set -euo pipefail
# kaldrop.ini gets the server's password: every file made here is private from its creation.
umask 077

program=${1:?usage: whole-program.sh PROGRAM [SHOTS_DIR]}
here=$(cd "$(dirname "$0")" && pwd)
shadowScript=$here/../../scripts/shadow-server.sh
work=$(mktemp -d /tmp/veskor-whole.XXXXXX)
shots=${2:-$work}
readonly colour=20a040 title='Veskor远程桌面V1\.0\(x86\)'

pids=()
cleanup()
{
    endStarted
    "$shadowScript" stop "$work/shadow" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

fail()
{
    echo "whole-program: $*" >&2
    if [[ -n ${DISPLAY:-} ]]; then
        import -display "$DISPLAY" -window root "$shots/failure.png" 2>/dev/null || true
        echo "whole-program: screen at failure: $shots/failure.png" >&2
    fi
    if [[ -s ${work:-}/program.log ]]; then
        echo "whole-program: the program's output:" >&2
        tail -20 "$work/program.log" >&2
    fi
    exit 1
}

# shellcheck source=../../scripts/desktop.sh
source "$here/../../scripts/desktop.sh"

centreIsServerColour()
{
    near "$(pixel 640 400)" "$colour"
}

# Windowed, the bottom row of the screen is the status bar; full screen, it is the desktop.
bottomIsServerColour()
{
    near "$(pixel 640 797)" "$colour"
}

bottomIsNotServerColour()
{
    ! bottomIsServerColour
}

# --- the server -----------------------------------------------------------------------------
"$shadowScript" start "$work/shadow" 1024x768 --owner $$ >/dev/null
# shellcheck disable=SC1091
source "$work/shadow/env"
DISPLAY=":$DISPLAY_NUM" xsetroot -solid "#$colour"

# --- the program's folder -------------------------------------------------------------------
mkdir -p "$work/app" "$work/config"
# The program and the module it loads at the first connection, as installed: side by side.
cp "$program" "$work/app/veskor-rdp"
cp "$(dirname "$program")/libveskor-rdp-session.so" "$work/app/"
printf '[REMOTE4]\nName=影子服务器\nServer=127.0.0.1\nUserName=%s\nPassword=%s\nPort=%s\n' \
    "$RDP_USER" "$RDP_PASS" "$PORT" >"$work/app/kaldrop.ini"

# --- the desktop: X server and window manager -----------------------------------------------
startDesktop "$work"

# --- the program ----------------------------------------------------------------------------
XDG_CONFIG_HOME="$work/config" HOME="$work" QT_QPA_PLATFORM=xcb "$work/app/veskor-rdp" \
    >"$work/program.log" 2>&1 &
program_pid=$!
pids+=("$program_pid")

activateMainWindow
# The program turns core dumps off at start-up, long before its window shows.
grep -Eq '^Max core file size +0 +0 ' "/proc/$program_pid/limits" ||
    fail "core dumps are not off: $(grep 'core file' "/proc/$program_pid/limits")"
sleep 0.5
import -display "$DISPLAY" -window root "$shots/main-window.png"

xdotool key --clearmodifiers alt+d
sleep 0.5
import -display "$DISPLAY" -window root "$shots/site-menu.png"
xdotool key Down Return

# The certificate prompt: the focus starts on "拒绝"; the button before it accepts once.
waitFor 20 xdotool search --onlyvisible --name '^验证服务器证书$' || fail "no certificate prompt"
sleep 0.3
xdotool key shift+Tab Return

waitFor 30 centreIsServerColour || fail "the server's desktop is not shown (centre $(pixel 640 400))"
import -display "$DISPLAY" -window root "$shots/session.png"
bottomIsNotServerColour || fail "the status bar is not shown below the session"

# --- full screen and back -------------------------------------------------------------------
xdotool key --clearmodifiers alt+c
sleep 0.3
xdotool key u
waitFor 10 bottomIsServerColour || fail "full screen does not cover the screen"
import -display "$DISPLAY" -window root "$shots/full-screen.png"
xdotool key --clearmodifiers ctrl+alt+Break
waitFor 10 bottomIsNotServerColour || fail "Ctrl+Alt+Break did not leave full screen"
waitFor 10 xdotool search --onlyvisible --name "^$title\$" || fail "main window gone after full screen"
centreIsServerColour || fail "the session is not shown after leaving full screen"

# --- closing --------------------------------------------------------------------------------
xdotool windowactivate --sync "$window" 2>/dev/null || true
xdotool key --clearmodifiers alt+F4
waitFor 10 xdotool search --onlyvisible --name '^提示$' || fail "no close confirmation"
import -display "$DISPLAY" -window root "$shots/confirmation.png"
xdotool key Return

waitForExit "$program_pid"
[[ -n $exitCode ]] || fail "program still running after OK"
[[ $exitCode == 0 ]] || fail "exit code $exitCode"
echo "whole-program: passed"
