#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# What tarnel-notify costs: the running program waiting for its next notice
# beside an idle tile, its memory after 1000 changes of the data file beside
# after the first, and reading a data file of 10^5 entries and working out
# what is due (-p) beside the tile's own load of that file, each in one run.
#
#   bench/notify.sh BUILD_DIR
#
# BUILD_DIR holds a release-type build of tarnel and tarnel-notify. Knobs:
#   NOTIFY_IDLE_SECONDS=60   the idle interval
#   NOTIFY_CHANGES=1000      data-file changes for the memory
#   NOTIFY_ENTRIES=100000    entries of the file read by both
#   REPS=5                   repetitions of the read; the figures are medians
#
# The notifier runs against a real notification server, dunst on the same
# private Xvfb as the tile, on a private session bus whose configuration
# names no service folder. Wakeups are voluntary context switches
# (/proc/PID/status), CPU is user + system time (/proc/PID/schedstat),
# memory is VmRSS. The read is timed from just before the exec of
# `tarnel-notify -p -f FILE` to its exit, the tile's from just before its
# exec to its "Loaded N birthdays" line, as bench/load.sh times it; both
# under the same faked date (libfaketime), so every run prints the same.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -x "$1/tarnel-notify" ] || [ ! -x "$1/tarnel" ]; then
    echo "usage: bench/notify.sh BUILD_DIR   (a release-type build with tarnel and tarnel-notify)" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
notifier=$build/tarnel-notify
tarnel=$build/tarnel
seconds=${NOTIFY_IDLE_SECONDS:-60}
changes=${NOTIFY_CHANGES:-1000}
entries=${NOTIFY_ENTRIES:-100000}
reps=${REPS:-5}
ratios=${BENCH_RATIOS:-/dev/null}  # make bench sums these up: figure, tarnel, peer, ratio, target
for tool in Xvfb dbus-daemon dunst; do
    command -v "$tool" >/dev/null 2>&1 ||
        { echo "bench/notify.sh: $tool is missing (scripts/install-deps.sh perf installs it)" >&2; exit 1; }
done
faketime=$(find /usr/lib -name libfaketime.so.1 -print -quit 2>/dev/null)
[ -n "$faketime" ] || { echo "bench/notify.sh: libfaketime is missing (scripts/install-deps.sh perf)" >&2; exit 1; }

# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_work notify
read_bytes() { awk '/^rchar:/ { print $2 }' "/proc/$1/io"; }
# Asleep: its CPU time grew by less than 1 ms in 200 ms.
settled() {
    local before after
    before=$(cpu_ns "$1")
    sleep 0.2
    after=$(cpu_ns "$1")
    [ $((after - before)) -lt 1000000 ]
}

# --- the X server, the session bus and the notification server --------------------
start_xvfb

# No <servicedir>: nothing is started behind the benchmark's back.
cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
dbus-daemon --config-file="$work/bus.conf" --nofork --print-address=3 3>"$work/address" 2>"$work/bus.log" &
pids+=("$!")
address_known() { [ -s "$work/address" ]; }
wait_for 20 address_known
export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/address")

mkdir -p "$work/home/.config" "$work/state"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_STATE_HOME=$work/state
dunst >"$work/dunst.log" 2>&1 &
pids+=("$!")
server_up() { busctl --address="$DBUS_SESSION_BUS_ADDRESS" status org.freedesktop.Notifications >/dev/null 2>&1; }
wait_for 20 server_up

# --- idle ------------------------------------------------------------------------
# Four birthdays, none within a week, so the notifier waits for tomorrow's
# notice time; the tile shows the same file.
year=$(($(date +%Y) - 30))
for offset in 10 40 70 100; do
    printf '%s Person %s\n' "$(date -d "-$offset days" +%-d.%-m.)$year" "$offset"
done >"$work/idle"
"$tarnel" -f "$work/idle" >"$work/tile.out" 2>"$work/tile.err" &
tile=$!
pids+=("$tile")
tile_loaded() { grep -q '^Loaded 4 birthdays$' "$work/tile.out"; }
wait_for 20 tile_loaded
"$notifier" -f "$work/idle" >"$work/notifier.out" 2>"$work/notifier.err" &
notifier_pid=$!
pids+=("$notifier_pid")
wait_for 20 settled "$notifier_pid"
wait_for 20 settled "$tile"

echo "tarnel-notify waiting for its next notice: $seconds s beside an idle tile, dunst on a private bus"
beside_idle_tile "$notifier_pid" "$tile" tarnel-notify notifier || { cat "$work/notifier.err" >&2; exit 1; }
stop "$tile"

# --- memory ----------------------------------------------------------------------
# Each change renames a new file into place, as an editor or tarnel-import
# writes it: a hundred birthdays, one of which moves, none of them due, so
# nothing is sent and the record stays as it is. The notifier has taken a
# change in once it has read at least the file's size again (its rchar).
data=$work/data
write_data() {  # day of the moving birthday
    {
        for ((i = 0; i < 100; i++)); do
            printf '%d.%d.%d Person %d\n' "$((1 + i % 28))" "$((1 + i % 12))" "$((1920 + i))" "$i"
        done
        printf '%d.%d.1999 Moving\n' "$1" "$(date -d '-60 days' +%-m)"
    } >"$data.new"
    mv "$data.new" "$data"
}
changed_and_read() {  # change
    local before
    before=$(read_bytes "$notifier_pid")
    write_data "$((1 + $1 % 28))"
    taken_in() { [ "$(read_bytes "$notifier_pid")" -ge $((before + $(stat -c %s "$data"))) ]; }
    wait_for 20 taken_in
}
stop "$notifier_pid"
# Leads of 0 days only, so that no birthday of the file is due on any day.
write_data 1
"$notifier" -d 0 -f "$data" >"$work/memory.out" 2>"$work/memory.err" &
notifier_pid=$!
pids+=("$notifier_pid")
wait_for 20 settled "$notifier_pid"
changed_and_read 1
rss_first=$(rss_kib "$notifier_pid")
for ((c = 2; c <= changes; c++)); do
    changed_and_read "$c"
done
wait_for 20 settled "$notifier_pid"
rss_last=$(rss_kib "$notifier_pid")
[ ! -s "$work/memory.err" ] || { echo "bench/notify.sh: tarnel-notify reported:" >&2; cat "$work/memory.err" >&2; exit 1; }
echo
echo "tarnel-notify's memory after 1 change of its data file and after $changes"
echo
memory_table "1 change" "$rss_first" "$changes changes" "$rss_last" "notifier RSS after $changes changes (KiB)"
stop "$notifier_pid"

# --- reading 10^5 entries --------------------------------------------------------
# Random valid past dates and common names, a fixed seed, in both formats, as
# bench/load.sh writes them.
generate() {  # format count file
    awk -v format="$1" -v count="$2" 'BEGIN {
        srand(20260304)
        nf = split("Anna Ben Clara David Emma Felix Greta Hannah Ida Jonas Karl Lena Mia Noah Olga " \
                   "Paul Quentin Rosa Sophie Tom Ute Viktor Wanda Xaver Yusuf Zoe", first, " ")
        ns = split("Schmidt Schneider Fischer Weber Meyer Wagner Becker Schulz Hoffmann Koch " \
                   "Richter Klein Wolf Neumann Schwarz Braun Kaya Nowak Rossi Garcia", last, " ")
        split("31 28 31 30 31 30 31 31 30 31 30 31", month_length, " ")
        for (i = 0; i < count; i++) {
            year = 1925 + int(rand() * 95)
            month = 1 + int(rand() * 12)
            leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)
            day = 1 + int(rand() * (month_length[month] + (month == 2 && leap)))
            name = first[1 + int(rand() * nf)] " " last[1 + int(rand() * ns)]
            if (format == "plain")
                printf "%d.%d.%d %s\n", day, month, year, name
            else
                printf "BEGIN:VCARD\nVERSION:3.0\nFN:%s\nBDAY:%04d-%02d-%02d\nEND:VCARD\n", name, year, month, day
        }
    }' >"$3"
}
faked() { env LD_PRELOAD="$faketime" FAKETIME="@2026-03-04 10:00:00" "$@"; }

time_notifier() {  # file; sets run_s and lines
    local start=$EPOCHREALTIME
    faked "$notifier" -p -f "$1" >"$work/printed" 2>"$work/printed.err" ||
        { echo "bench/notify.sh: tarnel-notify -p failed:" >&2; cat "$work/printed.err" >&2; exit 1; }
    run_s=$(seconds_between "$start" "$EPOCHREALTIME")
    lines=$(wc -l <"$work/printed")
}
time_tile() {  # file; sets run_s
    local line start
    rm -f "$work/tile.pipe"
    mkfifo "$work/tile.pipe"
    start=$EPOCHREALTIME
    faked "$tarnel" -f "$1" >"$work/tile.pipe" 2>/dev/null &
    tile=$!
    pids+=("$tile")
    exec {tile_fd}<"$work/tile.pipe"
    while IFS= read -r -t 120 -u "$tile_fd" line; do
        [[ $line == Loaded* ]] && break
    done
    run_s=$(seconds_between "$start" "$EPOCHREALTIME")
    [[ $line == Loaded* ]] || { echo "bench/notify.sh: the tile did not load $1" >&2; exit 1; }
    stop "$tile"
    exec {tile_fd}<&-
}

echo
echo "reading $entries entries and working out what is due (tarnel-notify -p) beside the tile's load, medians of $reps"
echo
printf '| %-8s | %16s | %12s | %8s | %14s |\n' "format" "tarnel-notify (s)" "tile (s)" "ratio" "lines printed"
printf '|----------|-------------------|--------------|----------|----------------|\n'
for format in plain vcard; do
    file=$work/$format-$entries
    generate "$format" "$entries" "$file"
    cat "$file" >/dev/null  # both start from the page cache
    notifier_runs=() tile_runs=()
    for ((r = 0; r < reps; r++)); do
        time_notifier "$file"
        notifier_runs+=("$run_s")
        time_tile "$file"
        tile_runs+=("$run_s")
    done
    n=$(median "${notifier_runs[@]}")
    t=$(median "${tile_runs[@]}")
    awk -v f="$format" -v n="$n" -v t="$t" -v lines="$lines" -v entries="$entries" -v out="$ratios" 'BEGIN {
        printf "| %-8s | %17.4f | %12.4f | %8.2f | %14d |\n", f, n, t, n / t, lines
        printf "notifier %s read of %d (s)\t%.4f\t%.4f (tile)\t%.2f\tratio at most 2\n", f, entries, n, t, n / t >>out }'
    rm -f "$file"
done
