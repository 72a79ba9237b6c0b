#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Writes the package's 64x64 icon from the tile itself: tarnel on a private
# Xvfb with the example file on 20 December (Lars, Ada, Bruno, Chiara, none of
# them today, so nothing blinks), its window taken with xwd, and everything
# outside the skin's outline made transparent.
#
#   scripts/tile-icon.sh TARNEL PNG        e.g. build/tarnel icons/tarnel.png
#
# icons/tarnel.svg draws the same face; the package test checks that rsvg-convert
# renders it to this PNG pixel for pixel, so after a change to the skin or the
# font both are made again.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 TARNEL PNG" >&2
    exit 2
fi
tarnel=$1
png=$2
top=$(cd "$(dirname "$0")/.." && pwd)
convert=/usr/bin/convert
faketime=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
[ -f "$faketime" ] || faketime=$(find /usr/lib -name libfaketime.so.1 -print -quit)
for tool in Xvfb xwd xwininfo "$convert"; do
    command -v "$tool" >/dev/null 2>&1 || { echo "tile-icon.sh: $tool is missing" >&2; exit 1; }
done
[ -n "$faketime" ] || { echo "tile-icon.sh: libfaketime is missing" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnel-icon.XXXXXX")
xvfb_pid=
tarnel_pid=
cleanup() {
    local pid
    for pid in $tarnel_pid $xvfb_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

wait_for() {  # COMMAND...: polls it for at most 20 s
    local tries=400
    until "$@"; do
        tries=$((tries - 1))
        [ "$tries" -gt 0 ] || { echo "tile-icon.sh: timed out waiting for: $*" >&2; exit 1; }
        sleep 0.05
    done
}

Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
display_known() { grep -q '^[0-9][0-9]*$' "$work/display"; }
wait_for display_known
export DISPLAY=:$(head -n 1 "$work/display")

LD_PRELOAD=$faketime FAKETIME="@2026-12-20 10:00:00" "$tarnel" --file "$top/examples/birthdays" >"$work/out" 2>&1 &
tarnel_pid=$!
loaded() { grep -q '^Loaded 12 birthdays$' "$work/out"; }
wait_for loaded
# With no window manager the main window is mapped on the root as it is.
window=
found() {
    window=$(xwininfo -root -tree | awk '/\("tarnel" "DockApp"\)/ { print $1; exit }')
    [ -n "$window" ] && xwininfo -id "$window" | grep -q 'IsViewable'
}
wait_for found
# The rows are drawn once the panel holds more than its own colours.
xwd -silent -nobdrs -id "$window" >"$work/face.xwd"
drawn() {
    xwd -silent -nobdrs -id "$window" >"$work/face.xwd"
    [ "$("$convert" "xwd:$work/face.xwd" -crop 44x44+10+10 +repage -format '%k' info:)" -gt 1 ]
}
wait_for drawn

# The outline: the skin's pixels that are not None, at (3, 3) in the tile.
awk -F'"' '/^    "/ && length($2) == 58 { rows[n++] = $2 } END {
    print "P2"; print "64 64"; print "255"
    for (y = 0; y < 64; y++) {
        line = ""
        for (x = 0; x < 64; x++) {
            sx = x - 3; sy = y - 3
            inside = sx >= 0 && sx < 58 && sy >= 0 && sy < 58 && substr(rows[sy], sx + 1, 1) != " "
            line = line (x ? " " : "") (inside ? 255 : 0)
        }
        print line
    } }' "$top/src/dock/skins/plain_skin.xpm" >"$work/outline.pgm"
"$convert" "xwd:$work/face.xwd" "$work/outline.pgm" -alpha off -compose CopyOpacity -composite \
    -strip "PNG32:$png"
echo "$png"
