#!/usr/bin/env bash
# Does the Debian package install and start on a clean machine? Builds the .deb with CPack in
# BUILD_DIR, installs it with apt-get into a fresh Debian 12 (bookworm, minbase) root made by
# debootstrap, starts veskor-rdp there on an Xvfb of this machine (its socket shared into the root)
# and checks that its main window appears; leaves a screenshot to look at.
#
#   scripts/check-deb.sh BUILD_DIR
#
# Needs root (debootstrap, chroot, mounts). Installs debootstrap with apt-get if missing. The
# Debian mirror is the one this machine's own apt sources name. The pristine root is made once and
# kept in BUILD_DIR/deb-check/bookworm-root; every check installs into a fresh copy of it, so the
# package's dependencies are resolved from nothing but minbase each time. All mounts live in a
# private mount namespace and vanish with it. Downloaded packages are kept in
# BUILD_DIR/deb-check/apt-archives, so a second check downloads nothing.
set -euo pipefail

build=$(cd "${1:?usage: check-deb.sh BUILD_DIR}" && pwd)
((EUID == 0)) || { echo "check-deb.sh needs root (debootstrap, chroot)" >&2; exit 2; }
for tool in Xvfb xdotool import; do
    command -v "$tool" >/dev/null || { echo "missing $tool (xvfb, xdotool, imagemagick)" >&2; exit 2; }
done
command -v debootstrap >/dev/null ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends debootstrap >/dev/null

out=$build/deb-check
pristine=$out/bookworm-root
root=$out/check-root
mkdir -p "$out"

# The bookworm mirror this machine's apt uses, from one-line or deb822 sources.
debianMirror()
{
    local file
    for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f $file ]] || continue
        awk '$1 == "deb" && $0 ~ / bookworm( |$)/ {
                for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' "$file"
    done
    for file in /etc/apt/sources.list.d/*.sources; do
        [[ -f $file ]] || continue
        awk 'BEGIN { RS = ""; FS = "\n" } {
                uri = ""; ok = 0
                for (i = 1; i <= NF; i++) {
                    if ($i ~ /^URIs:/) { split($i, f, /[ \t]+/); uri = f[2] }
                    if ($i ~ /^Suites:/ && $i ~ /[ \t]bookworm([ \t]|$)/) ok = 1
                }
                if (ok && uri != "") print uri }' "$file"
    done
}

xvfb=
# shellcheck disable=SC2317 # run by the trap
cleanup()
{
    [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null
    [[ -n $xvfb ]] && wait "$xvfb" 2>/dev/null
    # Only remove the copy when nothing is mounted below it (the namespace is gone by now).
    if [[ -d $root ]] && ! grep -q " $root" /proc/mounts; then
        rm -rf "$root"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the package ---------------------------------------------------------------------------------
echo "== cpack -G DEB in $build"
(cd "$build" && cpack -G DEB >"$out/cpack.log" 2>&1) || { tail -20 "$out/cpack.log"; exit 1; }
deb=$build/veskor-rdp_$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")_amd64.deb
[[ -f $deb ]] || { echo "cpack made no $deb" >&2; exit 1; }
echo "package: $(basename "$deb")"
dpkg-deb -f "$deb" Depends | sed 's/^/Depends: /'

# --- a pristine bookworm root, made once ---------------------------------------------------------
if [[ ! -f $pristine/.ready ]]; then
    mirror=$(debianMirror | head -1)
    [[ -n $mirror ]] || { echo "no bookworm mirror in this machine's apt sources" >&2; exit 1; }
    echo "== debootstrap --variant=minbase bookworm (mirror from the apt sources: $mirror)"
    rm -rf "$pristine"
    timeout 1200 debootstrap --variant=minbase bookworm "$pristine" "$mirror" >"$out/debootstrap.log" 2>&1 ||
        { tail -20 "$out/debootstrap.log"; exit 1; }
    touch "$pristine/.ready"
fi

echo "== fresh copy of the root"
rm -rf "$root"
cp -a "$pristine" "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"

# --- an X server on this machine, shared into the root -------------------------------------------
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
read -r -t 15 -u "$fd" displayNum
exec {fd}>&-
display=":$displayNum"

# --- install and start inside the root, in a private mount namespace ----------------------------
echo "== apt-get install ./$(basename "$deb") in the fresh root"
set +e
mkdir -p "$out/apt-archives/partial"
unshare --mount --propagation private -- bash -s "$root" "$(basename "$deb")" "$display" "$out/apt-archives" \
    >"$out/chroot.log" 2>&1 <<'INSIDE' &
set -eu
root=$1 deb=$2 display=$3 archives=$4
mount -t proc proc "$root/proc"
# Downloaded packages are kept between checks; what gets installed is still decided from scratch.
mount --bind "$archives" "$root/var/cache/apt/archives"
mkdir -m 700 -p "$root/run/user/0"
mount --bind /dev "$root/dev"
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
inRoot() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
inRoot apt-get update
inRoot env DEBIAN_FRONTEND=noninteractive apt-get install -y "./tmp/$deb"
echo "INSTALLED"
inRoot dpkg -l | awk '$1 == "ii" && $2 ~ /^(veskor-rdp|fonts-|libqt6|qt6-|libfreerdp)/ {print $2, $3}'
# The sessions' module is loaded only at the first connection: its libraries must be there too.
if inRoot ldd /usr/lib/veskor-rdp/libveskor-rdp-session.so | grep 'not found'; then
    echo "MODULE UNRESOLVED"
    exit 1
fi
echo "MODULE RESOLVED"
echo "STARTING"
exec chroot "$root" env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 DISPLAY="$display" \
    XDG_RUNTIME_DIR=/run/user/0 veskor-rdp
INSIDE
inside=$!
set -e

# Installing takes a few minutes; then the window must appear within 30 s.
status=1
for ((second = 0; second < 900; second++)); do
    if ! kill -0 "$inside" 2>/dev/null; then
        echo "the install or the program ended early:" >&2
        tail -30 "$out/chroot.log" >&2
        break
    fi
    if grep -q '^STARTING' "$out/chroot.log" 2>/dev/null; then
        if window=$(DISPLAY=$display timeout 30 xdotool search --sync --onlyvisible --name . 2>/dev/null |
            head -1) && [[ -n $window ]]; then
            sleep 2
            DISPLAY=$display import -window root "$out/screenshot.png"
            echo "window appeared: \"$(DISPLAY=$display xdotool getwindowname "$window")\""
            echo "screenshot: $out/screenshot.png"
            status=0
        else
            echo "no window within 30 s" >&2
        fi
        break
    fi
    sleep 1
done
sed -n '/^INSTALLED/,/^MODULE/p' "$out/chroot.log" | grep -v '^INSTALLED\|^MODULE' | sed 's/^/installed: /'
grep -q '^MODULE RESOLVED' "$out/chroot.log" && echo "session module: every library it needs is installed"
# Ended by us: its status says nothing (and must not end this script under set -e).
kill "$inside" 2>/dev/null || true
wait "$inside" 2>/dev/null || true
# The program runs under chroot inside the namespace: end it by its root, it is ours.
for proc in /proc/[0-9]*; do
    [[ $(readlink "$proc/root" 2>/dev/null) == "$root" ]] && kill "${proc#/proc/}" 2>/dev/null || true
done
sleep 1
echo "log: $out/chroot.log"
exit $status
