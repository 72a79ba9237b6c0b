#!/usr/bin/env bash
# Idle cost of a running tile beside wmtime, under one private Xvfb:
# CPU time used over a measured interval and resident memory at its end.
# Two runs: a data file without a birthday today (the plain idle loop) and one
# with a birthday today (the blink timer ticks four times a second).
# Usage: docs/idle-cost/measure.sh [tarnel binary] [seconds]
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
tarnel=${1:-$top/build/tarnel}
seconds=${2:-60}
command -v wmtime >/dev/null || { echo "wmtime is not installed (apt-get install wmtime)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

# -displayfd picks a free display and tells us which.
exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 640x480x24 -nolisten tcp 2>"$work/xvfb.log" &
pids+=($!)
read -r -t 10 -u "$fd" number
export DISPLAY=:$number

# Four birthdays, none of them today, and the same with one moved to today.
year=$(( $(date +%Y) - 30 ))
for offset in 10 40 70 100; do
  printf '%s Person %s\n' "$(date -d "-$offset days" +%-d.%-m.)$year" "$offset"
done >"$work/quiet"
{ printf '%s Today\n' "$(date +%-d.%-m.)$year"; head -n 3 "$work/quiet"; } >"$work/blinking"

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
report() {  # name, ticks used, rss kB
  awk -v n="$1" -v t="$2" -v hz="$ticks" -v s="$seconds" -v r="$3" \
    'BEGIN { printf "%-16s cpu %6.2f s over %d s (%5.2f %%)  rss %6d kB\n", n, t / hz, s, 100 * t / hz / s, r }'
}

wmtime >"$work/wmtime.out" 2>&1 &
wmtime_pid=$!; pids+=("$wmtime_pid")

until xwininfo -root -tree | grep -q '"wmtime"'; do sleep 0.1; done

w0=$(cpu "$wmtime_pid")
for data in quiet blinking; do
  "$tarnel" --file "$work/$data" >"$work/tarnel.out" 2>&1 &
  tarnel_pid=$!; pids+=("$tarnel_pid")
  until xwininfo -root -tree | grep -q '"tarnel"'; do sleep 0.1; done
  t0=$(cpu "$tarnel_pid")
  sleep "$seconds"
  t1=$(cpu "$tarnel_pid")
  report "tarnel ($data)" $((t1 - t0)) "$(rss "$tarnel_pid")"
  kill "$tarnel_pid"; wait "$tarnel_pid" 2>/dev/null || true
  while xwininfo -root -tree | grep -q '"tarnel"'; do sleep 0.1; done
done
w1=$(cpu "$wmtime_pid")
seconds=$((seconds * 2)) report wmtime $((w1 - w0)) "$(rss "$wmtime_pid")"
