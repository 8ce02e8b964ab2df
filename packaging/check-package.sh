#!/usr/bin/env bash
# Checks the built package as a Debian system would take it: the validators, a simulated install,
# nothing pointing back at the build tree, and a run of the unpacked program from a read-only folder
# with a fresh HOME, whose settings must land in $HOME/.config/weighdisplay/cfg.ini.
# usage: packaging/check-package.sh [DEB]   (default: the one in build/)
set -euo pipefail

say() { printf '[check] %s\n' "$*" >&2; }
fail() {
    say "FAILED: $*"
    exit 1
}

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(dirname "$HERE")"
APP_ID=io.github.weighdisplay.WeighDisplay
if [ $# -ge 1 ]; then
    DEB="$(realpath "$1")"
else
    debs=("$ROOT"/build/weighdisplay_*.deb)
    [ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one build/weighdisplay_*.deb; run ./dev package"
    DEB="${debs[0]}"
fi
[ -f "$DEB" ] || fail "no such package: $DEB"

WORK="$(mktemp -d)"
SIM_PID=""
cleanup() {
    if [ -n "$SIM_PID" ]; then
        kill "$SIM_PID" 2>/dev/null || true
        wait "$SIM_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

say "lintian $DEB"
lintian --fail-on error,warning "$DEB" || fail "lintian reports errors or warnings"

say "control fields"
dpkg-deb -f "$DEB" Homepage | grep -q . && fail "a Homepage field: the project has no home page"
dupes="$(dpkg-deb -f "$DEB" Depends | tr ',' '\n' | sed 's/^ *//; s/ *(.*//' | sort | uniq -d)"
[ -z "$dupes" ] || fail "Depends lists more than once: $dupes"

UNPACKED="$WORK/root"
dpkg-deb -x "$DEB" "$UNPACKED"

say "desktop-file-validate"
desktop-file-validate "$UNPACKED/usr/share/applications/$APP_ID.desktop" || fail "desktop entry"
say "appstreamcli validate --no-net"
appstreamcli validate --no-net "$UNPACKED/usr/share/metainfo/$APP_ID.metainfo.xml" || fail "metainfo"

say "apt-get install --simulate"
apt-get install --simulate "$DEB" >"$WORK/apt.log" 2>&1 || {
    cat "$WORK/apt.log" >&2
    fail "the simulated install does not resolve"
}

if grep -rlaF "$ROOT" "$UNPACKED" >"$WORK/refs"; then
    cat "$WORK/refs" >&2
    fail "installed files refer to the build tree $ROOT"
fi

# --- a run of the unpacked program ---------------------------------------------------------------

BIN="$UNPACKED/usr/bin"
ls -A "$BIN" >"$WORK/bin-before"

# The packaged verifier on a file without a chain: it says so and cannot check (status 2).
printf 'x\r\n' >"$WORK/plain.TXT"
set +e
"$BIN/weighdisplay-verify" "$WORK/plain.TXT" >"$WORK/verify.out" 2>&1
VERIFY_STATUS=$?
set -e
[ "$VERIFY_STATUS" -eq 2 ] && grep -q "no chain beside it" "$WORK/verify.out" ||
    fail "weighdisplay-verify: status $VERIFY_STATUS, $(cat "$WORK/verify.out")"
rm -f "$WORK/plain.TXT" "$WORK/verify.out"

# The balance the program talks to: the packaged simulator on a pseudo-terminal.
LINK="$WORK/balance"
"$BIN/weighdisplay-balance-sim" --link "$LINK" >"$WORK/sim.out" 2>&1 &
SIM_PID=$!
for _ in $(seq 100); do
    [ -s "$WORK/sim.out" ] && [ -L "$LINK" ] && break
    sleep 0.1
done
PTY="$(head -n 1 "$WORK/sim.out")"
usage="$("$BIN/weighdisplay-balance-sim" --help | head -n 1)"
case "$usage" in
"usage: weighdisplay-balance-sim "*) ;;
*) fail "the simulator's help does not name it as installed: $usage" ;;
esac
[ -c "$PTY" ] || fail "the simulated balance did not report its device: $(cat "$WORK/sim.out")"

# The administrator's file points every port at the simulator.
mkdir -p "$WORK/xdg/weighdisplay" "$WORK/home"
mkdir -m 700 "$WORK/runtime"
{
    echo "[ports]"
    for n in 1 2 3 4 5 6 7 8; do echo "COM$n=$LINK"; done
} >"$WORK/xdg/weighdisplay/cfg.ini"
cp "$WORK/xdg/weighdisplay/cfg.ini" "$WORK/admin-before"

# A private mount namespace: the program's folder read-only (root could write anywhere else), and
# every serial device of the machine covered by the simulator's pseudo-terminal, so that a port
# found at start-up never reaches a real line (ttyS0 may be the system console).
UNSHARE=(unshare -m)
[ "$(id -u)" -eq 0 ] || UNSHARE=(unshare -r -m)
say "starting the unpacked program under Xvfb from a read-only folder"
status=0
env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME="$WORK/home" XDG_CONFIG_DIRS="$WORK/xdg" \
    XDG_RUNTIME_DIR="$WORK/runtime" \
    LANG=C.UTF-8 BIN="$BIN" PTY="$PTY" CLOSE="$HERE/close-window.py" \
    "${UNSHARE[@]}" bash -euo pipefail -c '
        mount --bind "$BIN" "$BIN"
        mount -o remount,bind,ro "$BIN"
        for dev in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do
            if [ -e "$dev" ]; then mount --bind "$PTY" "$dev"; fi
        done
        if [ -d /dev/serial ]; then mount -t tmpfs none /dev/serial; fi
        exec xvfb-run -a -s "-screen 0 1024x768x24" timeout -k 5 120 \
            /usr/bin/python3 "$CLOSE" weighdisplay "$BIN/weighdisplay"
    ' || status=$?
[ "$status" -eq 0 ] || fail "the program did not start and close cleanly (status $status)"

ls -A "$BIN" >"$WORK/bin-after"
cmp -s "$WORK/bin-before" "$WORK/bin-after" || fail "files were written beside the program: $(
    diff "$WORK/bin-before" "$WORK/bin-after" | tr '\n' ' '
)"
cmp -s "$WORK/admin-before" "$WORK/xdg/weighdisplay/cfg.ini" || fail "the administrator's file was changed"

SETTINGS="$WORK/home/.config/weighdisplay/cfg.ini"
[ -f "$SETTINGS" ] || fail "the settings were not written to \$HOME/.config/weighdisplay/cfg.ini"
TITLE_GBK="Title=$(printf '电子天平称重显示窗口' | iconv -f UTF-8 -t GBK)"
grep -qaF "$TITLE_GBK" "$SETTINGS" || fail "the settings do not hold the default title in GBK: $(od -c "$SETTINGS" | head -20)"

say "the package is sound: $DEB"
