#!/usr/bin/env bash
# The whole program on a real X server (Xvfb with openbox): open the site manager from the menu
# with the keyboard only, add a site, save, and check that the file holds it and that the site
# menu, empty at the start (no settings file), now opens with it. Screenshots go to the folder given as second argument.
#
# Usage: whole-program.sh <path of veskor-rdp> <screenshot folder>
set -euo pipefail

binary=$1
shots=$2
mkdir -p "$shots"
work=$(mktemp -d /tmp/sites-whole-program-XXXXXX)
pids=()
cleanup() {
    endStarted
    chmod u+w "$work" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "whole-program: $*" >&2
    import -window root "$shots/whole-program-failure.png" 2>/dev/null || true
    [ -s "$work/app.log" ] && tail -20 "$work/app.log" >&2
    exit 1
}

# The settings file lives beside the executable: run a copy in a folder of our own, no file yet.
# The program and the module it loads at the first connection, as installed: side by side.
cp "$binary" "$work/veskor-rdp"
cp "$(dirname "$binary")/libveskor-rdp-session.so" "$work/"

# shellcheck source=../../scripts/desktop.sh
source "$(dirname "$0")/../../scripts/desktop.sh"
startDesktop "$work"
export QT_QPA_PLATFORM=xcb

# Root writes through any permission bits (CAP_DAC_OVERRIDE); the program runs without that
# capability so that a read-only folder refuses its save as it would for any user.
setpriv --bounding-set -dac_override --inh-caps -dac_override \
    "$work/veskor-rdp" >"$work/app.log" 2>&1 &
app=$!
pids+=("$app")

# Number of visible windows of the program: the main window plus each open dialog or popup.
# (Counting, because xdotool's title patterns do not match Chinese text reliably.)
visible_windows() {
    xdotool search --onlyvisible --pid "$app" 2>/dev/null | wc -l
}
# Waits until the program shows exactly $1 windows.
windows_become() {
    for _ in $(seq 100); do
        [ "$(visible_windows)" -eq "$1" ] && return 0
        sleep 0.1
    done
    return 1
}
keys() {
    xdotool key --clearmodifiers --delay 150 "$@"
    sleep 0.5
}

windows_become 1 || fail "main window did not appear"
sleep 1
# No settings file yet, so the site menu is empty.

# 文件(&F) -> 站点管理... (first item), Tab from the list to 新增站点, Enter clicks it.
keys alt+f Return
windows_become 2 || fail "site manager did not open"
keys Tab Return
windows_become 3 || fail "site editor did not open"
xdotool type --delay 60 'Lab 7'
keys Tab
xdotool type --delay 60 '127.0.0.1'
import -window root "$shots/whole-program-editor.png"
keys Return # Enter in a box is OK
windows_become 2 || fail "site editor still open after Enter"
import -window root "$shots/whole-program-manager.png"

keys alt+s # 保存(&S): writes the file, then the informational message
windows_become 3 || fail "no message after saving"
import -window root "$shots/whole-program-saved.png"
grep -q '^Name=Lab 7' "$work/kaldrop.ini" 2>/dev/null || fail "kaldrop.ini does not hold the site"
keys Return # closes "保存成功!", the manager ends with OK
windows_become 1 || fail "site manager still open after saving"

# The rebuilt site menu now opens, listing the site. The keyboard goes back to the main window
# when the manager closes; wait for that, or Alt+D would go nowhere.
main_window=$(xdotool search --onlyvisible --pid "$app" | head -1)
xdotool windowactivate --sync "$main_window" >/dev/null 2>&1 || true
keys alt+d
sleep 0.5
import -window root "$shots/whole-program-site-menu.png"
windows_become 2 || fail "the site menu did not open after the save"
keys Escape Escape

# A save into a read-only folder fails: the default error display shows it, the manager stays
# open with its rows, the file stays as it was, and once the folder is writable again the same
# rows save.
cp "$work/kaldrop.ini" "$work/saved-once.ini"
chmod 0555 "$work"
keys alt+f Return
windows_become 2 || fail "site manager did not open again"
keys Tab Return
windows_become 3 || fail "site editor did not open again"
xdotool type --delay 60 'Lab 8'
keys Tab
xdotool type --delay 60 '127.0.0.2'
keys Return
windows_become 2 || fail "site editor still open after Enter"
keys alt+s
windows_become 3 || fail "no error shown for the failed save"
import -window root "$shots/whole-program-save-failed.png"
cmp -s "$work/kaldrop.ini" "$work/saved-once.ini" || fail "the failed save changed the file"
keys Return # closes the error box
windows_become 2 || fail "the manager did not stay open after the failed save"
chmod 0755 "$work"
keys alt+s
windows_become 3 || fail "no message after saving again"
keys Return
windows_become 1 || fail "site manager still open after saving again"
grep -q '^Name=Lab 8' "$work/kaldrop.ini" || fail "the second save did not write the new site"
echo "whole-program: site added, saved and listed; failed save kept window and file;" \
    "screenshots in $shots"
