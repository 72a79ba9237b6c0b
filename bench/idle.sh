#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# What a running tile costs while nothing happens, beside Debian's wmtime (a
# dock clock that redraws once a second), all under one private Xvfb with
# Window Maker and in one run, so that the ratios compare like with like on a
# shared, noisy machine.
#
#   bench/idle.sh BUILD_DIR
#
# BUILD_DIR holds a Release or RelWithDebInfo build of tarnel. Three programs
# run side by side through the same interval: tarnel with no birthday near
# today (idle), tarnel with a birthday today (its rows blink four times a
# second) and wmtime. Then each program is started IDLE_LAUNCHES times in turn
# to time exec to mapped window.
#
#   IDLE_SECONDS   the measured interval (default 60; 10 gives a quick look)
#   IDLE_LAUNCHES  launches per program for exec to mapped window (default 7)
#
# Figures: CPU time (user + system, from /proc/PID/schedstat, in ns) scaled to
# one minute; wakeups per second: the process's voluntary context switches
# (/proc/PID/status) over the interval, each a sleep that something ended;
# preemptions per second, its involuntary switches, which tell how busy the
# machine was rather than anything about the program; resident memory at the
# end; the median exec to mapped window (bench/dock_launch.cpp).
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
tarnel=$build/tarnel
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=${IDLE_SECONDS:-60}
launches=${IDLE_LAUNCHES:-7}
[ -x "$tarnel" ] || { echo "idle.sh: no tarnel in $build" >&2; exit 1; }
for tool in Xvfb wmaker wmtime xprop xwininfo c++; do
    command -v "$tool" >/dev/null 2>&1 ||
        { echo "idle.sh: $tool is missing (scripts/install-deps.sh perf installs it)" >&2; exit 1; }
done

# shellcheck source=bench/lib.sh
. "$top/bench/lib.sh"
bench_work idle
wait_pause=0.05

c++ -O2 -std=c++20 -o "$work/dock_launch" "$top/bench/dock_launch.cpp" -lX11

# --- the X server and Window Maker ----------------------------------------------
start_xvfb
start_wmaker

# --- data: four birthdays, none near today; and the same with one moved to today
year=$(($(date +%Y) - 30))
for offset in 10 40 70 100; do
    printf '%s Person %s\n' "$(date -d "-$offset days" +%-d.%-m.)$year" "$offset"
done >"$work/idle"
{ printf '%s Today\n' "$(date +%-d.%-m.)$year"; head -n 3 "$work/idle"; } >"$work/blinking"

# --- side by side through one interval ----------------------------------------------
"$tarnel" --file "$work/idle" >"$work/idle.out" 2>&1 &
idle_pid=$!; pids+=("$idle_pid")
"$tarnel" --file "$work/blinking" >"$work/blinking.out" 2>&1 &
blink_pid=$!; pids+=("$blink_pid")
wmtime >"$work/wmtime.out" 2>&1 &
wmtime_pid=$!; pids+=("$wmtime_pid")

all_up() {
    local tree
    tree=$(xwininfo -root -tree 2>/dev/null) || return 1
    [ "$(grep -c '("tarnel" ' <<<"$tree")" -ge 2 ] && grep -q '("wmtime" ' <<<"$tree"
}
wait_for 30 all_up || { echo "idle.sh: the three tiles did not come up" >&2; cat "$work"/*.out >&2; exit 1; }
sleep 2  # startup is over; from here on nothing happens

names=(idle blinking wmtime)
watched=("$idle_pid" "$blink_pid" "$wmtime_pid")
declare -A cpu0 sw0 pre0 cpu sw pre rss
for i in 0 1 2; do
    cpu0[$i]=$(cpu_ns "${watched[$i]}")
    sw0[$i]=$(status_field "${watched[$i]}" voluntary_ctxt_switches)
    pre0[$i]=$(status_field "${watched[$i]}" nonvoluntary_ctxt_switches)
done
sleep "$seconds"
for i in 0 1 2; do
    pid=${watched[$i]}
    alive "$pid" || { echo "idle.sh: ${names[$i]} ended early" >&2; cat "$work"/*.out >&2; exit 1; }
    cpu[$i]=$(($(cpu_ns "$pid") - cpu0[$i]))
    sw[$i]=$(($(status_field "$pid" voluntary_ctxt_switches) - sw0[$i]))
    pre[$i]=$(($(status_field "$pid" nonvoluntary_ctxt_switches) - pre0[$i]))
    rss[$i]=$(status_field "$pid" VmRSS)
done
for pid in "${watched[@]}"; do stop "$pid"; done

# --- exec to mapped window, the programs started in turn ----------------------------
: >"$work/launch.tarnel"
: >"$work/launch.wmtime"
for ((n = 0; n < launches; n++)); do
    "$work/dock_launch" tarnel "$tarnel" --file "$work/idle" >>"$work/launch.tarnel"
    "$work/dock_launch" wmtime wmtime >>"$work/launch.wmtime"
done
mapfile -t runs <"$work/launch.tarnel"
map_tarnel=$(median "${runs[@]}")
mapfile -t runs <"$work/launch.wmtime"
map_wmtime=$(median "${runs[@]}")

# --- the table ----------------------------------------------------------------------
awk -v s="$seconds" -v launches="$launches" \
    -v c0="${cpu[0]}" -v c1="${cpu[1]}" -v c2="${cpu[2]}" \
    -v w0="${sw[0]}" -v w1="${sw[1]}" -v w2="${sw[2]}" \
    -v p0="${pre[0]}" -v p1="${pre[1]}" -v p2="${pre[2]}" \
    -v r0="${rss[0]}" -v r1="${rss[1]}" -v r2="${rss[2]}" \
    -v m0="$map_tarnel" -v m2="$map_wmtime" -v out="${BENCH_RATIOS:-/dev/null}" '
function ratio(a, b) { return b > 0 ? sprintf("%.3f", a / b) : "-" }
function row(name, a, b, c, format) {
    printf "| %-28s | %11s | %15s | %8s | %11s | %15s |\n", name, sprintf(format, a),
        b == "" ? "-" : sprintf(format, b), sprintf(format, c), ratio(a, c), b == "" ? "-" : ratio(b, c)
}
BEGIN {
    printf "Idle tile beside wmtime: %d s side by side, exec to mapped window the median of %d launches\n\n", s, launches
    printf "| %-28s | %11s | %15s | %8s | %11s | %15s |\n", "figure", "tarnel idle", "tarnel blinking",
        "wmtime", "idle/wmtime", "blinking/wmtime"
    print "|------------------------------|-------------|-----------------|----------|-------------|-----------------|"
    row("CPU per idle minute (ms)", c0 / 1e6 * 60 / s, c1 / 1e6 * 60 / s, c2 / 1e6 * 60 / s, "%.2f")
    row("wakeups per second", w0 / s, w1 / s, w2 / s, "%.2f")
    row("preemptions per second", p0 / s, p1 / s, p2 / s, "%.2f")
    row("resident memory (kB)", r0, r1, r2, "%d")
    row("exec to mapped window (ms)", m0, "", m2, "%.2f")
    # The figures make bench sums up: figure, tarnel, peer, ratio, target.
    printf "idle CPU per minute (ms)\t%.2f\t%.2f\t%s\tratio at most 0.1\n", c0 / 1e6 * 60 / s, c2 / 1e6 * 60 / s, ratio(c0, c2) >>out
    printf "idle wakeups per second\t%.2f\t%.2f\t%s\ttarnel at most 1 a minute\n", w0 / s, w2 / s, ratio(w0, w2) >>out
    printf "blinking wakeups per second\t%.2f\t%.2f\t%s\ttarnel at most 12\n", w1 / s, w2 / s, ratio(w1, w2) >>out
    printf "idle resident memory (kB)\t%d\t%d\t%s\t-\n", r0, r2, ratio(r0, r2) >>out
    printf "exec to mapped window (ms)\t%.2f\t%.2f\t%s\tlevel with wmtime\n", m0, m2, ratio(m0, m2) >>out
}'
