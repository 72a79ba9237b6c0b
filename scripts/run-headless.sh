#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Shows tarnel on a machine without a display: a private Xvfb, Window Maker in it
# with a throwaway home folder, tarnel docked there, and a screenshot of the screen.
#
#   scripts/run-headless.sh TARNEL PNG [TARNEL-ARGS...]
#
# DOCK_TIMEOUT (seconds, default 30) bounds every wait.
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: $0 TARNEL PNG [TARNEL-ARGS...]" >&2
    exit 2
fi
tarnel=$1
png=$2
shift 2
timeout_seconds=${DOCK_TIMEOUT:-30}

for tool in Xvfb wmaker xwininfo xprop xwd; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "run-headless.sh: $tool is missing (scripts/install-deps.sh run installs it)" >&2
        exit 1
    fi
done
# /usr/local/bin may hold something else called convert; ImageMagick's is in /usr/bin.
convert=/usr/bin/convert
[ -x "$convert" ] || convert=$(command -v convert || true)

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnel-run.XXXXXX")
xvfb_pid=
wmaker_pid=
tarnel_pid=

# wait_until SECONDS COMMAND...: polls COMMAND while it answers 1 ("not yet"), until
# it succeeds, gives up with another status, or time runs out.
wait_until() {
    local deadline=$((SECONDS + $1)) status
    shift
    while :; do
        status=0
        "$@" || status=$?
        [ "$status" -eq 1 ] || return "$status"
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.05
    done
}

alive() {
    kill -0 "$1" 2>/dev/null
}

# A process that has ended but is not yet reaped still answers kill -0.
gone() {
    local state
    state=$(ps -o stat= -p "$1" 2>/dev/null) || return 0
    case "$state" in Z*) return 0 ;; *) return 1 ;; esac
}

stop() {
    local pid=$1
    [ -n "$pid" ] || return 0
    kill -TERM "$pid" 2>/dev/null || true
    wait_until 5 gone "$pid" || kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

cleanup() {
    stop "$tarnel_pid"
    if [ -n "$wmaker_pid" ]; then
        # Window Maker runs itself in a child process; once that child ends, the
        # parent reaps it and ends too.
        for child in $(pgrep -P "$wmaker_pid" 2>/dev/null || true); do
            kill -TERM "$child" 2>/dev/null || true
        done
        wait_until 5 gone "$wmaker_pid" || true
        stop "$wmaker_pid"
    fi
    stop "$xvfb_pid"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- the X server --------------------------------------------------------------
Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
display_known() {
    alive "$xvfb_pid" || return 2
    [ -s "$work/display" ] && grep -q '^[0-9][0-9]*$' "$work/display"
}
if ! wait_until "$timeout_seconds" display_known; then
    echo "run-headless.sh: Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
export DISPLAY=":$(head -n 1 "$work/display")"

# --- Window Maker, with its defaults in a throwaway home ------------------------
mkdir -p "$work/home"
env HOME="$work/home" WMAKER_USER_ROOT="$work/home/GNUstep" GNUSTEP_USER_ROOT="$work/home/GNUstep" \
    wmaker --no-autolaunch --dont-restore >"$work/wmaker.log" 2>&1 &
wmaker_pid=$!
window_manager_ready() {
    alive "$wmaker_pid" || return 2
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' || return 1
}
if ! wait_until "$timeout_seconds" window_manager_ready; then
    echo "run-headless.sh: Window Maker did not start:" >&2
    cat "$work/wmaker.log" >&2
    exit 1
fi

# --- tarnel --------------------------------------------------------------------
echo "\$ $tarnel $*"
"$tarnel" "$@" >"$work/output" 2>&1 &
tarnel_pid=$!

root_id=$(xwininfo -root | awk '/Window id:/ { print $4; exit }')
icon_id=
# Docked: the icon window named in main_window's WM_HINTS has been reparented by
# Window Maker into its tile and is viewable.
docked() {
    local main hints parent
    main=$(xwininfo -root -tree 2>/dev/null | awk '/\("tarnel" "DockApp"\)/ { print $1; exit }')
    [ -n "$main" ] || return 1
    hints=$(xprop -id "$main" WM_HINTS 2>/dev/null) || return 1
    icon_id=$(printf '%s\n' "$hints" | sed -n 's/.*window id # to use for icon: *\(0x[0-9a-f]*\).*/\1/p')
    [ -n "$icon_id" ] || return 1
    parent=$(xwininfo -children -id "$icon_id" 2>/dev/null | awk '/Parent window id:/ { print $4; exit }')
    [ -n "$parent" ] && [ "$parent" != "$root_id" ] || return 1
    xwininfo -id "$icon_id" 2>/dev/null | grep -q 'Map State: IsViewable' || return 1
}
docked_or_gone() {
    docked || ! alive "$tarnel_pid"
}
# Drawn: the inside of the tile is no longer one flat colour (the rows are there).
rows_drawn() {
    local colours
    colours=$(xwd -silent -id "$icon_id" 2>/dev/null |
              "$convert" xwd:- -crop 44x44+10+10 +repage -format '%k' info: 2>/dev/null) || return 1
    [[ $colours =~ ^[0-9]+$ ]] && [ "$colours" -gt 1 ]
}

show_output() {
    echo "--- tarnel's output ---"
    cat "$work/output"
    echo "-----------------------"
}

if ! wait_until "$timeout_seconds" docked_or_gone; then
    show_output
    echo "run-headless.sh: tarnel was not docked within ${timeout_seconds}s; no screenshot" >&2
    exit 1
fi

if ! alive "$tarnel_pid"; then
    status=0
    wait "$tarnel_pid" || status=$?
    tarnel_pid=
    show_output
    echo "tarnel ended with status $status before showing a dock tile; no screenshot taken."
    exit "$status"
fi

if [ -z "$convert" ]; then
    show_output
    echo "run-headless.sh: ImageMagick's convert is missing; no screenshot" >&2
    exit 1
fi
if ! wait_until "$timeout_seconds" rows_drawn; then
    echo "run-headless.sh: the tile still shows no rows after ${timeout_seconds}s; taking the screenshot anyway" >&2
fi

mkdir -p "$(dirname "$png")"
xwd -silent -root >"$work/screen.xwd"
"$convert" "xwd:$work/screen.xwd" "png:$png"
show_output
echo "Screenshot of the docked tile: $(cd "$(dirname "$png")" && pwd)/$(basename "$png")"
