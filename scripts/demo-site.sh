#!/usr/bin/env bash
# Gives a newcomer something to connect to: when there is no kaldrop.ini beside the built
# program, starts a local demo remote desktop (FreeRDP's shadow server on a virtual display,
# 127.0.0.1 only, NLA with a generated password) and writes a kaldrop.ini with one site for it.
# Later runs start the same demo server again as long as kaldrop.ini still names it; a
# kaldrop.ini the user wrote is never touched.
#
#   demo-site.sh BUILD_DIR OWNER_PID
#
# The server ends by itself when OWNER_PID (the program) ends.
#
# The demo site's password goes into kaldrop.ini: every file made here is private from its creation.
set -euo pipefail
umask 077

buildDir=$(cd "${1:?build dir}" && pwd)
owner=${2:?owner pid}
here=$(cd "$(dirname "$0")" && pwd)
ini=$buildDir/kaldrop.ini
state=$buildDir/demo-server
readonly demoName="本机演示"

wantDemo=0
if [[ ! -e $ini ]]; then
    wantDemo=1
elif [[ -s $state/last-port ]] && grep -q "^Name=$demoName\$" "$ini" &&
    grep -q "^Port=$(<"$state/last-port")\$" "$ini"; then
    wantDemo=1
fi
((wantDemo)) || exit 0

if ! "$here/shadow-server.sh" start "$state" 1280x800 --owner "$owner" \
    >"$buildDir/demo-server.log" 2>&1; then
    echo "demo: the local demo server did not start (see $buildDir/demo-server.log)" >&2
    exit 0
fi
# shellcheck disable=SC1091
source "$state/env"

# A picture for the demo desktop, so it is plain that a remote screen is shown.
picture=$state/desktop.png
if [[ ! -s $picture ]]; then
    convert -size 1280x800 gradient:'#12355b-#3f8fc4' \
        -font Noto-Sans-CJK-SC -fill white -gravity center \
        -pointsize 72 -annotate +0-60 'Veskor远程桌面' \
        -pointsize 32 -annotate +0+40 '本机演示桌面 · 127.0.0.1' \
        "$picture" 2>/dev/null || convert -size 1280x800 gradient:'#12355b-#3f8fc4' "$picture"
fi
DISPLAY=":$DISPLAY_NUM" display -window root "$picture" 2>/dev/null || true

if [[ ! -e $ini ]]; then
    {
        printf '[REMOTE0]\n'
        printf 'Name=%s\n' "$demoName"
        printf 'Server=127.0.0.1\n'
        printf 'UserName=%s\n' "$RDP_USER"
        printf 'Password=%s\n' "$RDP_PASS"
        printf 'Port=%s\n' "$PORT"
    } >"$ini.tmp"
    mv "$ini.tmp" "$ini"
    echo "demo: wrote $ini with the site \"$demoName\" (a local demo desktop on 127.0.0.1:$PORT)."
fi
if ! grep -q "^Port=$PORT\$" "$ini"; then
    echo "demo: the demo server had to move to port $PORT; edit the site in the site manager." >&2
fi
echo "demo: choose 远程桌面站点 → $demoName to connect; the demo server stops with the program."
