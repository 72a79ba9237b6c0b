#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# What a storm of folders made and removed costs tarnel-import --watch in a
# large tree: two watchers, each on a tree of STORM_FOLDERS folders with a few
# vCards, side by side; in one tree a folder is made and the one before it
# removed every 1/STORM_RATE s, the other tree is left alone. The figure is
# each watcher's share of one CPU over STORM_SECONDS.
#
#   bench/replan_storm.sh BUILD_DIR
#
# BUILD_DIR holds a release-type build of tarnel-import. Knobs:
#   STORM_FOLDERS=20000   folders in each tree (200 of 100 each, and the 200)
#   STORM_RATE=10         folders made (and as many removed) a second
#   STORM_SECONDS=30      the interval measured
#
# CPU is user + system time (/proc/PID/schedstat). No tile is needed: -n.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -x "$1/tarnel-import" ]; then
    echo "usage: bench/replan_storm.sh BUILD_DIR   (a release-type build with tarnel-import)" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
importer=$build/tarnel-import
folders=${STORM_FOLDERS:-20000}
rate=${STORM_RATE:-10}
seconds=${STORM_SECONDS:-30}
ratios=${BENCH_RATIOS:-/dev/null}  # make bench sums these up: figure, tarnel, peer, ratio, target

# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_work storm
wait_pause=0.01

# A tree: `tops` folders of 100 folders each, and 20 vCards at the top.
tops=$(((folders + 99) / 100))
make_tree() {  # folder
    local i
    mkdir -p "$1"
    for ((i = 0; i < tops; i++)); do
        mkdir -p "$1/d$i"
        (cd "$1/d$i" && mkdir e{00..99})
    done
    for ((i = 0; i < 20; i++)); do
        printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Person %s\r\nBDAY:19%02d-01-02\r\nEND:VCARD\r\n' "$i" "$((50 + i))" \
            >"$1/p$i.vcf"
    done
}
make_tree "$work/busy"
make_tree "$work/idle"
mkdir -p "$work/out"

start_watcher() {  # tree output
    "$importer" --watch -n "$1" -o "$2" 2>"$2.err" &
    pids+=("$!")
    watcher=$!
    wait_for 120 grep -q 'birthdays written' "$2.err"
}
start_watcher "$work/busy" "$work/out/busy"
busy=$watcher
start_watcher "$work/idle" "$work/out/idle"
idle=$watcher

# The storm: one folder made and the one before it removed, `rate` times a
# second, each somewhere else in the tree.
storm() {
    local n=0 previous="" pause
    pause=$(awk -v r="$rate" 'BEGIN { printf "%.4f", 1 / r }')
    while :; do
        here="$work/busy/d$((n % tops))/e$(printf %02d $((n / tops % 100)))/storm$n"
        mkdir "$here"
        [ -z "$previous" ] || rmdir "$previous"
        previous=$here
        n=$((n + 1))
        sleep "$pause"
    done
}
storm &
storm_pid=$!
pids+=("$storm_pid")
sleep 2  # the storm under way

echo "tarnel-import --watch: $rate folders made and removed a second in a tree of $((tops * 101)) folders, for $seconds s, beside the same watcher on a tree left alone"
busy_cpu=$(cpu_ns "$busy")
idle_cpu=$(cpu_ns "$idle")
sleep "$seconds"
busy_cpu=$(($(cpu_ns "$busy") - busy_cpu))
idle_cpu=$(($(cpu_ns "$idle") - idle_cpu))
stop "$storm_pid"
share() { awk -v n="$1" -v s="$seconds" 'BEGIN { printf "%.3f", n / 1e9 / s * 100 }'; }
echo
printf '| %-32s | %14s | %14s |\n' "figure" "in the storm" "left alone"
printf '|----------------------------------|----------------|----------------|\n'
printf '| %-32s | %14s | %14s |\n' "CPU share (% of one CPU)" "$(share "$busy_cpu")" "$(share "$idle_cpu")"
printf '| %-32s | %14s | %14s |\n' "CPU in the interval (ms)" "$((busy_cpu / 1000000))" "$((idle_cpu / 1000000))"
printf 'watcher CPU in a replanning storm (%%)\t%s\t%s (left alone)\t-\tunder 1 %% of a CPU\n' \
    "$(share "$busy_cpu")" "$(share "$idle_cpu")" >>"$ratios"
