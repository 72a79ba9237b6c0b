#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# What tarnel-import --watch costs and how soon a change reaches the tile:
# the watcher idle beside an idle tile, the time from the last write to a
# folder of vCards to the tile's new "Loaded N birthdays" line beside the same
# change imported by hand, and the watcher's memory after 1000 imports beside
# after the first.
#
#   bench/watch.sh BUILD_DIR
#
# BUILD_DIR holds a release-type build of tarnel and tarnel-import. Knobs:
#   WATCH_IDLE_SECONDS=60   the idle interval
#   WATCH_CHANGES=20        changes timed for the latency
#   WATCH_IMPORTS=1000      imports for the memory
#   WATCH_CARDS=100         cards in the watched folder
#
# Figures: wakeups are voluntary context switches (/proc/PID/status), CPU is
# user + system time (/proc/PID/schedstat); the latency is taken by polling
# the tile's standard output every 2 ms; memory is VmRSS.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -x "$1/tarnel-import" ] || [ ! -x "$1/tarnel" ]; then
    echo "usage: bench/watch.sh BUILD_DIR   (a release-type build with tarnel and tarnel-import)" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
importer=$build/tarnel-import
tarnel=$build/tarnel
seconds=${WATCH_IDLE_SECONDS:-60}
changes=${WATCH_CHANGES:-20}
imports=${WATCH_IMPORTS:-1000}
cards=${WATCH_CARDS:-100}
ratios=${BENCH_RATIOS:-/dev/null}  # make bench sums these up: figure, tarnel, peer, ratio, target
command -v Xvfb >/dev/null || { echo "bench/watch.sh: Xvfb is missing (scripts/install-deps.sh perf)" >&2; exit 1; }

# shellcheck source=bench/lib.sh
. "$top/bench/lib.sh"
bench_work watch
now_ns() { date +%s%N; }
loads() { grep -c '^Loaded ' "$1" || true; }

card() {  # name date
    printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:%s\r\nBDAY:%s\r\nEND:VCARD\r\n' "$1" "$2"
}
# Written as an editor writes: a new file renamed into place.
put_card() {  # folder file name date
    card "$3" "$4" >"$1/.$2.new"
    mv "$1/.$2.new" "$1/$2"
}

mkdir -p "$work/cards" "$work/out"
for ((i = 0; i < cards; i++)); do
    put_card "$work/cards" "p$i.vcf" "Person $i" "$((1920 + i % 90))-$(printf %02d $((1 + i % 12)))-$(printf %02d $((1 + i % 28)))"
done
data=$work/out/data
# As an earlier tarnel-import wrote it, so that the watcher may replace it.
printf '# Written by tarnel-import on 2026-01-01\n1.1.2000 Nobody\n' >"$data"

start_xvfb

"$tarnel" -f "$data" >"$work/tile.out" 2>"$work/tile.err" &
tile=$!
pids+=("$tile")
tile_loaded() { [ "$(loads "$work/tile.out")" -ge 1 ]; }
wait_for 20 tile_loaded

"$importer" --watch "$work/cards" -o "$data" 2>"$work/watcher.err" &
watcher=$!
pids+=("$watcher")
first_reload() { grep -q 'reloaded 1 tile(s)' "$work/watcher.err"; }
wait_for 20 first_reload
tile_reloaded() { [ "$(loads "$work/tile.out")" -ge 2 ]; }
wait_for 20 tile_reloaded

# --- idle ------------------------------------------------------------------------
echo "tarnel-import --watch: idle for $seconds s over $cards cards, beside an idle tile"
beside_idle_tile "$watcher" "$tile" watcher watcher || { cat "$work/watcher.err" >&2; exit 1; }

# --- latency ---------------------------------------------------------------------
# Each change adds a card; its time runs from the rename to the tile's next
# "Loaded" line.
timed_changes() {  # how: watch or hand
    local i before start end
    for ((i = 0; i < changes; i++)); do
        before=$(loads "$work/tile.out")
        start=$(now_ns)
        put_card "$work/cards" "new-$1-$i.vcf" "New $1 $i" "2001-02-$(printf %02d $((1 + i)))"
        [ "$1" = watch ] || "$importer" -o "$data" "$work/cards" 2>/dev/null
        loaded_after() { [ "$(loads "$work/tile.out")" -gt "$before" ]; }
        wait_for 20 loaded_after
        end=$(now_ns)
        echo $(((end - start) / 1000))
    done
}
summary() {  # file of microseconds -> "median worst" in seconds
    sort -n "$1" | awk '{ v[NR] = $1 } END {
        m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
        printf "%.3f %.3f", m / 1e6, v[NR] / 1e6 }'
}
timed_changes watch >"$work/latency.watch"
stop "$watcher"
timed_changes hand >"$work/latency.hand"
read -r watch_median watch_worst <<<"$(summary "$work/latency.watch")"
read -r hand_median hand_worst <<<"$(summary "$work/latency.hand")"
echo
echo "from the last write to the tile's new \"Loaded\" line, $changes changes to a folder of $cards vCards"
echo
printf '| %-34s | %10s | %10s |\n' "way" "median (s)" "worst (s)"
printf '|------------------------------------|------------|------------|\n'
printf '| %-34s | %10s | %10s |\n' "tarnel-import --watch" "$watch_median" "$watch_worst"
printf '| %-34s | %10s | %10s |\n' "tarnel-import -o by hand, at once" "$hand_median" "$hand_worst"
printf 'watch latency, folder, median (s)\t%s\t%s (by hand)\t%s\tmedian under 1 s\n' "$watch_median" \
    "$hand_median" "$(awk -v a="$watch_median" -v b="$hand_median" 'BEGIN { printf "%.1f", a / b }')" >>"$ratios"
printf 'watch latency, folder, worst (s)\t%s\t%s (by hand)\t%s\t-\n' "$watch_worst" \
    "$hand_worst" "$(awk -v a="$watch_worst" -v b="$hand_worst" 'BEGIN { printf "%.1f", a / b }')" >>"$ratios"

# --- latency, Thunderbird book ---------------------------------------------------
# A copy of the fixture's book, held open by sqlite3 with an exclusive lock as
# Thunderbird holds it; each change is a card inserted through that connection,
# so it lands in the -wal alone.
fixture=$top/tests/data/addressbooks/thunderbird/while-open
book_ready=no
if [ -f "$fixture/abook.sqlite" ] && command -v sqlite3 >/dev/null; then
    mkdir -p "$work/profile"
    cp "$fixture/abook.sqlite" "$fixture/abook.sqlite-wal" "$work/profile/"
    "$importer" "$work/profile/abook.sqlite" >/dev/null 2>&1 && book_ready=yes
fi
if [ "$book_ready" = yes ]; then
    mkfifo "$work/holder.sql"
    exec 4<>"$work/holder.sql"
    sqlite3 -batch "$work/profile/abook.sqlite" <"$work/holder.sql" >"$work/holder.out" 2>"$work/holder.err" &
    pids+=("$!")
    batch=0
    holder_run() {  # statements
        batch=$((batch + 1))
        printf '%s\nSELECT %s;\n' "$1" "'done $batch'" >&4
        holder_done() { grep -qx "done $batch" "$work/holder.out"; }
        wait_for 20 holder_done
    }
    holder_run "PRAGMA locking_mode=EXCLUSIVE; SELECT count(*) FROM properties;"
    book_data=$work/out/book-data
    printf '# Written by tarnel-import on 2026-01-01\n1.1.2000 Nobody\n' >"$book_data"
    "$tarnel" -f "$book_data" >"$work/book-tile.out" 2>/dev/null &
    pids+=("$!")
    book_tile_loaded() { [ "$(loads "$work/book-tile.out")" -ge 1 ]; }
    wait_for 20 book_tile_loaded
    "$importer" --watch "$work/profile/abook.sqlite" -o "$book_data" 2>"$work/book-watcher.err" &
    watcher=$!
    pids+=("$watcher")
    book_tile_reloaded() { [ "$(loads "$work/book-tile.out")" -ge 2 ]; }
    wait_for 20 book_tile_reloaded
    for ((i = 0; i < changes; i++)); do
        before=$(loads "$work/book-tile.out")
        uid=b00c0000-0000-4000-8000-$(printf %012d "$i")
        start=$(now_ns)
        holder_run "INSERT INTO properties (card, name, value) VALUES ('$uid', '_vCard', 'BEGIN:VCARD' || char(13, 10) || 'VERSION:4.0' || char(13, 10) || 'FN:Book Person $i' || char(13, 10) || 'BDAY;VALUE=DATE:200103$(printf %02d $((1 + i)))' || char(13, 10) || 'UID:$uid' || char(13, 10) || 'END:VCARD' || char(13, 10));"
        book_loaded_after() { [ "$(loads "$work/book-tile.out")" -gt "$before" ]; }
        wait_for 20 book_loaded_after
        end=$(now_ns)
        echo $(((end - start) / 1000))
    done >"$work/latency.book"
    stop "$watcher"
    read -r book_median book_worst <<<"$(summary "$work/latency.book")"
    echo
    echo "from the insert to the tile's new \"Loaded\" line, $changes cards added to a Thunderbird book held open"
    echo
    printf '| %-34s | %10s | %10s |\n' "way" "median (s)" "worst (s)"
    printf '|------------------------------------|------------|------------|\n'
    printf '| %-34s | %10s | %10s |\n' "tarnel-import --watch" "$book_median" "$book_worst"
    printf 'watch latency, Thunderbird, median (s)\t%s\t-\t-\tmedian under 1 s\n' "$book_median" >>"$ratios"
    printf 'watch latency, Thunderbird, worst (s)\t%s\t-\t-\t-\n' "$book_worst" >>"$ratios"
else
    echo
    echo "no Thunderbird book timed: this tarnel-import does not read SQLite books, or sqlite3 is missing"
fi

# --- memory ----------------------------------------------------------------------
# Each import brought on at once by SIGHUP after a change of one card, so
# each one writes the file; -n, so that the tile's reloads do not set the pace.
"$importer" --watch -n "$work/cards" -o "$data" 2>"$work/memory.err" &
watcher=$!
pids+=("$watcher")
wait_for 20 grep -q 'birthdays written' "$work/memory.err"
rss_first=$(rss_kib "$watcher")
for ((i = 1; i <= imports; i++)); do
    day=$(printf %02d $((1 + i % 28)))
    put_card "$work/cards" moving.vcf "Moving" "1999-03-$day"
    kill -HUP "$watcher"
    written() { grep -q "^$((10#$day)).3.1999 Moving\$" "$data"; }
    wait_for 20 written
done
rss_last=$(rss_kib "$watcher")
echo
echo "the watcher's memory after 1 import and after $imports more, each of which wrote the file"
echo
memory_table "the first import" "$rss_first" "$imports imports more" "$rss_last" \
    "watcher RSS after $imports imports (KiB)"
