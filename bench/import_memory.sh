#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Peak memory of tarnel-import on a file of many small cards with many short
# lines, beside the size of the data file it writes and beside an awk pass over
# the same input. tarnel-import reads card by card, so its peak should stay
# near the size of its output, whatever the size of the input.
#
#   bench/import_memory.sh BUILD_DIR
#
# BUILD_DIR holds a release-type build of tarnel-import. Knobs:
#   CARDS=100000   cards in the generated file
#   NOTES=20       short "X-NOTE:n" lines in each card
set -euo pipefail

if [ $# -ne 1 ] || [ ! -x "$1/tarnel-import" ]; then
    echo "usage: bench/import_memory.sh BUILD_DIR   (a release-type build with BUILD_DIR/tarnel-import)" >&2
    exit 2
fi
importer=$(cd "$1" && pwd)/tarnel-import
cards=${CARDS:-100000}
notes=${NOTES:-20}
ratios=${BENCH_RATIOS:-/dev/null}  # make bench sums these up: figure, tarnel, peer, ratio, target
[ -x /usr/bin/time ] || { echo "bench/import_memory.sh: GNU time (/usr/bin/time) is not installed" >&2; exit 1; }
command -v awk >/dev/null || { echo "bench/import_memory.sh: awk is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnel-import-memory.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Each card: a name, a past birthday, and many short lines that are not read.
awk -v cards="$cards" -v notes="$notes" 'BEGIN {
    srand(20260304)
    for (i = 0; i < cards; i++) {
        printf "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Person %d\r\nN:%d;Person;;;\r\n", i, i
        printf "BDAY:%04d-%02d-%02d\r\n", 1920 + int(rand() * 100), 1 + int(rand() * 12), 1 + int(rand() * 28)
        for (n = 0; n < notes; n++)
            printf "X:%d\r\n", n
        printf "END:VCARD\r\n"
    }
}' >"$work/cards.vcf"

# Peak resident set in KiB, as GNU time reports it.
peak() {  # output-file command...
    local out=$1
    shift
    /usr/bin/time -f %M -o "$work/peak" "$@" >"$out" 2>"$work/stderr" || {
        echo "bench/import_memory.sh: $* failed:" >&2
        cat "$work/stderr" >&2
        exit 1
    }
    cat "$work/peak"
}

input_kib=$(( $(stat -c %s "$work/cards.vcf") / 1024 ))
import_kib=$(peak /dev/null "$importer" -o "$work/data" "$work/cards.vcf")
output_kib=$(( $(stat -c %s "$work/data") / 1024 ))
awk_kib=$(peak /dev/null awk '{ n += NF } END { print n }' "$work/cards.vcf")
written=$(( $(wc -l <"$work/data") - 1 ))

echo "tarnel-import: peak memory on $cards cards of $((notes + 6)) lines each ($input_kib KiB in, $written birthdays, $output_kib KiB out)"
echo
printf '| %-34s | %12s |\n' "measure" "KiB"
printf '|------------------------------------|--------------|\n'
printf '| %-34s | %12s |\n' "input file" "$input_kib"
printf '| %-34s | %12s |\n' "data file written" "$output_kib"
printf '| %-34s | %12s |\n' "tarnel-import peak RSS" "$import_kib"
printf '| %-34s | %12s |\n' "awk pass over the input, peak RSS" "$awk_kib"
ratio_output=$(awk -v a="$import_kib" -v b="$output_kib" 'BEGIN { printf "%.2f", a / b }')
ratio_awk=$(awk -v a="$import_kib" -v b="$awk_kib" 'BEGIN { printf "%.2f", a / b }')
echo
echo "peak RSS / output size: $ratio_output; peak RSS / awk's peak RSS: $ratio_awk"
printf 'import peak RSS (KiB) / output size\t%s\t%s KiB out\t%s\tnear the output (a few x)\n' \
    "$import_kib" "$output_kib" "$ratio_output" >>"$ratios"
