#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# What tarnel-import --watch costs while the rest of the home folder lives:
# the wakeups and passes that 2,000 appends to ~/.xsession-errors bring while
# ~/Contacts is watched, beside the goal; and the watcher's CPU per .vcf link
# added to a watched folder one by one (as git-annex keeps cards), at
# WATCH_LINKS sizes, beside the same number of regular files moved in.
#
#   bench/watch_quiet.sh BUILD_DIR
#
# BUILD_DIR holds a release-type build of tarnel-import. Knobs:
#   WATCH_APPENDS=2000              appends to the log in the home folder
#   WATCH_LINKS="250 1000 4000"     links added, each size in a watcher of its own
#   WATCH_LINK_PAUSE=0.01           seconds between two links (a sync tool's pace)
#
# Figures: wakeups are voluntary context switches (/proc/PID/status), passes
# the reads of the watched folder (bench/folder_reads.cpp), CPU is user +
# system time (/proc/PID/schedstat), from the first link to the pass that
# has them all.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -x "$1/tarnel-import" ]; then
    echo "usage: bench/watch_quiet.sh BUILD_DIR   (a release-type build with tarnel-import)" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
importer=$build/tarnel-import
appends=${WATCH_APPENDS:-2000}
sizes=${WATCH_LINKS:-250 1000 4000}
pause=${WATCH_LINK_PAUSE:-0.01}
ratios=${BENCH_RATIOS:-/dev/null}  # make bench sums these up: figure, tarnel, peer, ratio, target

# shellcheck source=bench/lib.sh
. "$top/bench/lib.sh"
bench_work watch-quiet
c++ -O2 -std=c++20 -o "$work/folder_reads" "$top/bench/folder_reads.cpp"

card() {  # name date
    printf 'BEGIN:VCARD\r\nVERSION:3.0\r\nFN:%s\r\nBDAY:%s\r\nEND:VCARD\r\n' "$1" "$2"
}

# --- the home folder's writes ---------------------------------------------------
home=$work/home
mkdir -p "$home/Contacts"
card "Ann" "1980-01-02" >"$home/Contacts/ann.vcf"
HOME=$home XDG_RUNTIME_DIR=$work "$importer" --watch -n "$home/Contacts" -o "$home/.tarnel/data" \
    2>"$work/home.err" &
watcher=$!
pids+=("$watcher")
wait_for 20 grep -qs ' written, ' "$work/home.err"
"$work/folder_reads" "$home/Contacts" "$work/reads" &
pids+=("$!")
wait_for 20 test -s "$work/reads"
reads() { cat "$work/reads"; }
# A pass on SIGHUP, done: every event before the signal is read with it.
pass_done() {
    local before
    before=$(reads)
    kill -HUP "$watcher"
    more_reads() { [ "$(reads)" -gt "$before" ]; }
    wait_for 20 more_reads
}
pass_done
start=$(switches "$watcher")
pass_done
alone=$(($(switches "$watcher") - start))  # what the signal's own pass costs, taken away below

passes=$(reads)
start=$(switches "$watcher")
for ((i = 0; i < appends; i++)); do
    echo "line $i" >>"$home/.xsession-errors"
done
pass_done
woken=$(($(switches "$watcher") - start - alone))
passes=$(($(reads) - passes - 1))
stop "$watcher"

echo "tarnel-import --watch ~/Contacts while $appends lines are appended to ~/.xsession-errors"
echo
printf '| %-28s | %10s | %10s |\n' "figure" "watcher" "goal"
printf '|------------------------------|------------|------------|\n'
printf '| %-28s | %10s | %10s |\n' "wakeups" "$woken" "10 at most"
printf '| %-28s | %10s | %10s |\n' "passes" "$passes" "0"
printf 'watch, %s home writes: wakeups\t%s\t-\t-\tat most 10\n' "$appends" "$woken" >>"$ratios"
printf 'watch, %s home writes: passes\t%s\t-\t-\t0\n' "$appends" "$passes" >>"$ratios"

# --- links added one by one -------------------------------------------------------
# Each in a watcher of its own, in a folder of its own; the peer moves as
# many regular files in. Paced, so that each entry comes to the watcher alone,
# as from a sync tool: in a burst the watcher would take many in one go.
mkfifo "$work/never"
exec {sleeper}<>"$work/never"
added() {  # kind count: CPU ns of the watcher from the first entry to the pass that has them all
    local kind=$1 n=$2 i cpu folder=$work/$1-$2
    mkdir -p "$folder/in" "$folder/objects"
    card "Ann" "1980-01-02" >"$folder/in/a.vcf"
    "$importer" --watch -n -o "$folder/out" "$folder/in" 2>"$folder/err" &
    watcher=$!
    pids+=("$watcher")
    wait_for 20 grep -qs ' written, ' "$folder/err"
    for ((i = 0; i < n; i++)); do
        card "L$i" "1990-01-01" >"$folder/objects/k$i"
    done
    cpu=$(cpu_ns "$watcher")
    for ((i = 0; i < n; i++)); do
        if [ "$kind" = link ]; then
            ln -s "../objects/k$i" "$folder/in/l$i.vcf"
        else
            mv "$folder/objects/k$i" "$folder/in/l$i.vcf"
        fi
        read -r -t "$pause" -u "$sleeper" || true  # a pause without a process of its own
    done
    all_written() { [ "$(grep -c ' L' "$folder/out" 2>/dev/null || true)" = "$n" ]; }
    wait_for 120 all_written
    echo $(($(cpu_ns "$watcher") - cpu))
    stop "$watcher"
    rm -rf "$folder"
}
per_entry_us() { awk -v ns="$1" -v n="$2" 'BEGIN { printf "%.1f", ns / n / 1000 }'; }

echo
echo "the watcher's CPU per .vcf added to a watched folder one by one: links, and regular files moved in"
echo
printf '| %8s | %16s | %16s |\n' "entries" "link (us each)" "file (us each)"
printf '|----------|------------------|------------------|\n'
: >"$work/times"
: >"$work/peer"
first_link="" last_link="" first_file="" last_file=""
for n in $sizes; do
    link_ns=$(added link "$n")
    file_ns=$(added file "$n")
    echo "$n $link_ns" >>"$work/times"
    echo "$n $file_ns" >>"$work/peer"
    printf '| %8s | %16s | %16s |\n' "$n" "$(per_entry_us "$link_ns" "$n")" "$(per_entry_us "$file_ns" "$n")"
    [ -n "$first_link" ] || first_link=$(per_entry_us "$link_ns" "$n") first_file=$(per_entry_us "$file_ns" "$n")
    last_link=$(per_entry_us "$link_ns" "$n") last_file=$(per_entry_us "$file_ns" "$n")
done
shape_growth false
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo
echo "growth exponent of the CPU over the entries: links $growth, files $peer_growth (1 is linear)"
printf 'watch, links: per link, %s/%s\t%s\t%s (files)\t-\tat most 2 (flat)\n' \
    "${sizes##* }" "${sizes%% *}" "$(ratio "$last_link" "$first_link")" "$(ratio "$last_file" "$first_file")" >>"$ratios"
printf 'watch, links: growth\t%s\t%s (files)\t-\t1 (linear)\n' "$growth" "$peer_growth" >>"$ratios"
