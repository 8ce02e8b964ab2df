#!/usr/bin/env bash
# Starts the window against the simulated balance on a pseudo-terminal.
# usage: tools/run-window.sh BUILD_DIR [--screenshot FILE] [-- SIMULATOR_OPTION...]
# With --screenshot the run is bounded in time; the exit status is 0 only when the picture was
# written. Options after -- go to the simulator, e.g. -- --replug-after 20 to pull its plug.
set -euo pipefail

say() { printf '[run] %s\n' "$*" >&2; }

[ $# -ge 1 ] || {
    say "usage: $0 BUILD_DIR [--screenshot FILE] [-- SIMULATOR_OPTION...]"
    exit 2
}
BUILD="$(cd "$1" && pwd)"
shift
SHOT=""
if [ "${1:-}" = "--screenshot" ]; then
    [ -n "${2:-}" ] || {
        say "--screenshot needs a file name"
        exit 2
    }
    SHOT="$(realpath -m "$2")"
    shift 2
fi
SIM_ARGS=()
if [ "${1:-}" = "--" ]; then
    shift
    SIM_ARGS=("$@")
elif [ $# -gt 0 ]; then
    say "unknown option: $1 (simulator options go after --)"
    exit 2
fi

SIM="$BUILD/tools/balance-sim/balance-sim"
APP="$BUILD/app/weighdisplay"
SHOT_APP="$BUILD/app/weighdisplay-screenshot"
for f in "$SIM" "$APP" "$SHOT_APP"; do
    [ -x "$f" ] || {
        say "not built: $f"
        exit 1
    }
done

if [ -z "$SHOT" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    say "no display (DISPLAY and WAYLAND_DISPLAY are empty)."
    say "use './dev run --screenshot FILE' to run the window under Xvfb and save a picture of it."
    exit 1
fi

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

mkfifo "$WORK/sim.out"
# The ports lead to a link that the simulator keeps pointing at its device, as udev keeps a by-id
# name pointing at an adapter: an unplugged and replugged simulator is found again behind it.
LINK="$WORK/balance"
"$SIM" --link "$LINK" "${SIM_ARGS[@]}" >"$WORK/sim.out" &
SIM_PID=$!
# One descriptor held across the read and the drain, so the simulator never writes to a pipe
# without a reader.
exec 3<"$WORK/sim.out"
PTY=""
if ! read -r -t 10 PTY <&3 || [ -z "$PTY" ]; then
    say "the simulated balance did not report its device"
    exit 1
fi
# Keep draining the simulator's output so it never blocks on a full pipe.
cat <&3 >/dev/null &
exec 3<&-
say "simulated balance on $PTY behind $LINK (every port of the selector)"

# The demo runs a copy of the program in a folder of its own, with settings of its own beside it:
# the operator's cfg.ini is never rewritten, and no port of the selector can reach a real serial
# device, since every one leads to the simulator.
DEMO="$WORK/app"
mkdir "$DEMO"
cp "$APP" "$SHOT_APP" "$DEMO/"
{
    echo "[ports]"
    for n in 1 2 3 4 5 6 7 8; do
        echo "COM$n=$LINK"
    done
} >"$DEMO/cfg.ini"
APP="$DEMO/$(basename "$APP")"
SHOT_APP="$DEMO/$(basename "$SHOT_APP")"

cd "$BUILD/app"
if [ -z "$SHOT" ]; then
    "$APP"
    exit
fi

mkdir -p "$(dirname "$SHOT")"
rm -f "$SHOT"
# The twin answers message boxes and closes itself within seconds; the bound only catches a hang.
LIMIT=60
say "running under Xvfb (at most ${LIMIT}s); the picture goes to $SHOT"
status=0
xvfb-run -a -s "-screen 0 1024x768x24" timeout -k 5 "$LIMIT" "$SHOT_APP" "$SHOT" || status=$?
case "$status" in
0)
    if [ -s "$SHOT" ]; then
        say "saved $SHOT"
    else
        say "the window closed but no picture was saved"
        exit 1
    fi
    ;;
124 | 137)
    say "the window did not close within ${LIMIT}s and was stopped"
    [ -s "$SHOT" ] && say "a picture was saved before: $SHOT"
    exit 1
    ;;
*)
    say "the screenshot run failed (exit status $status); see the messages above"
    exit 1
    ;;
esac
