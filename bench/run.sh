#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# make bench: the idle comparison beside wmtime, then the load and the import
# comparisons beside awk, then tarnel-import's peak memory beside the size of
# its output, then its time on hostile line shapes as they grow, then a
# Thunderbird book beside the same cards as a .vcf file, then books whose
# edited cards have rows apart beside the same books in order, then the watcher
# beside an idle tile and an import by hand, then tarnel-notify beside an idle
# tile and the tile's load, each in one run, and at the end one table of the
# figures that have a target, with their ratios.
#
#   bench/run.sh BUILD_DIR
#
# IDLE_SECONDS, SIZES, IMPORT_SIZES and REPS are passed on to bench/idle.sh,
# bench/load.sh and bench/import.sh, HOSTILE_SIZES and HOSTILE_REPS to
# bench/hostile_shapes.sh, BOOK_CARDS and REPS to bench/books.sh, PHOTO_CARDS,
# PHOTO_BYTES, EDITED_CARDS and REPS to bench/edited_books.sh, the WATCH_
# knobs to bench/watch.sh, the CONFIG_ knobs to bench/config_shapes.sh (Thunderbird's
# prefs.js and profiles.ini as they grow), the NOTIFY_ knobs and REPS to bench/notify.sh.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: bench/run.sh BUILD_DIR" >&2
    exit 2
fi
here=$(dirname "$0")
ratios=$(mktemp "${TMPDIR:-/tmp}/tarnel-bench.XXXXXX")
trap 'rm -f "$ratios"' EXIT

BENCH_RATIOS=$ratios "$here/idle.sh" "$1"
echo
BENCH_RATIOS=$ratios "$here/load.sh" "$1"
echo
BENCH_RATIOS=$ratios "$here/import.sh" "$1"
echo
BENCH_RATIOS=$ratios "$here/import_memory.sh" "$1"
echo
BENCH_RATIOS=$ratios "$here/hostile_shapes.sh" "$1"
echo
BENCH_RATIOS=$ratios "$here/config_shapes.sh" "$1"
echo
BENCH_RATIOS=$ratios "$here/books.sh" "$1"
echo
# Thunderbird books whose edited cards have rows apart: photos, and growth.
BENCH_RATIOS=$ratios "$here/edited_books.sh" "$1"
echo
BENCH_RATIOS=$ratios "$here/watch.sh" "$1"
echo
# The watcher beside the home folder's writes, and .vcf links added one by one (the WATCH_ knobs).
BENCH_RATIOS=$ratios "$here/watch_quiet.sh" "$1"
echo
# The watcher in a large tree where folders come and go (the STORM_ knobs).
BENCH_RATIOS=$ratios "$here/replan_storm.sh" "$1"
echo
BENCH_RATIOS=$ratios "$here/notify.sh" "$1"

echo
echo "Summary: tarnel beside its peer in the same run (wmtime for the tile, awk for loading and importing, the output for the importer's memory, the idle tile, an import by hand and the first import for the watcher, the idle tile, the first change and the tile's load for the notifier)"
echo
awk -F '\t' '
BEGIN { printf "| %-38s | %10s | %20s | %8s | %-27s |\n", "figure", "tarnel", "peer", "ratio", "target"
        print "|----------------------------------------|------------|----------------------|----------|-----------------------------|" }
{ printf "| %-38s | %10s | %20s | %8s | %-27s |\n", $1, $2, $3, $4, $5 }' "$ratios"
