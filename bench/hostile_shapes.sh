#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# tarnel-import on one card whose hostile part is 1, 2, 4 and 8 MB of one
# shape: a line of many parameters, of many quoted parameters, of many quoted
# colons, a line folded many times, a quoted-printable value of many soft line
# breaks after many parameters, and many FN, N or BDAY lines. For each shape
# it prints the time and the peak memory at each size and the growth exponent
# of the time (the slope of log time over log size; 1 is linear, 2 quadratic),
# and beside it the same for wc -l over the same files. The goal is an
# exponent of at most 1.1 for every shape.
#
#   bench/hostile_shapes.sh BUILD_DIR
#
# BUILD_DIR holds a release-type build of tarnel-import. Knobs:
#   HOSTILE_SIZES="1 2 4 8"   sizes in MB (10^6 bytes)
#   HOSTILE_REPS=3            runs per size; the fastest counts
#   HOSTILE_TIMEOUT=60        seconds a run may take; the larger sizes of that
#                             shape are then passed over
set -euo pipefail

if [ $# -ne 1 ] || [ ! -x "$1/tarnel-import" ]; then
    echo "usage: bench/hostile_shapes.sh BUILD_DIR   (a release-type build with BUILD_DIR/tarnel-import)" >&2
    exit 2
fi
importer=$(cd "$1" && pwd)/tarnel-import
sizes=${HOSTILE_SIZES:-1 2 4 8}
reps=${HOSTILE_REPS:-3}
limit=${HOSTILE_TIMEOUT:-60}
ratios=${BENCH_RATIOS:-/dev/null}  # make bench sums these up: figure, tarnel, peer, ratio, target
[ -x /usr/bin/time ] || { echo "bench/hostile_shapes.sh: GNU time (/usr/bin/time) is not installed" >&2; exit 1; }
command -v awk >/dev/null || { echo "bench/hostile_shapes.sh: awk is not installed" >&2; exit 1; }

# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_work hostile

# One card of about `bytes` bytes, the hostile part between its FN and its BDAY.
generate() {  # shape bytes file
    awk -v shape="$1" -v bytes="$2" '
    function repeat(piece, count,    out) {  # by doubling: a loop of appends is slow in mawk
        out = ""
        while (count > 0) {
            if (count % 2) out = out piece
            piece = piece piece
            count = int(count / 2)
        }
        return out
    }
    BEGIN {
        if (shape == "parameters")   { piece = ";a";              head = "X-FOO";  tail = ":x\r\n" }
        if (shape == "quotes")       { piece = ";X=\"a;b\"";      head = "X-FOO";  tail = ":x\r\n" }
        if (shape == "colons")       { piece = ":";               head = "X-FOO;X=\""; tail = "\":x\r\n" }
        if (shape == "folds")        { piece = "\r\n x";          head = "NOTE:x"; tail = "\r\n" }
        if (shape == "soft-breaks")  { piece = "=\r\nx";          head = "NOTE;ENCODING=QUOTED-PRINTABLE" repeat(";a", 50000) ":x"; tail = "\r\n" }
        if (shape == "fn-lines")     { piece = "FN:\r\n";         head = "";       tail = "" }
        if (shape == "n-lines")      { piece = "N:;;;;\r\n";      head = "";       tail = "" }
        if (shape == "bday-lines")   { piece = "BDAY:--0506\r\n"; head = "";       tail = "" }
        printf "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Zed\r\nN:Zed;;;;\r\nBDAY:1980-01-02\r\n"
        printf "%s%s%s", head, repeat(piece, int((bytes - length(head)) / length(piece))), tail
        printf "END:VCARD\r\n"
    }' >"$3"
}

# The fastest of the runs, in seconds, and the peak resident set in KiB.
measure() {  # file command...
    local file=$1 best
    shift
    best=$(fastest "$@" "$file") || exit 1
    if [ "$best" = timeout ]; then
        echo "timeout"
        return
    fi
    /usr/bin/time -f %M -o "$work/peak" "$@" "$file" >/dev/null 2>/dev/null
    echo "$best $(cat "$work/peak")"
}

echo "tarnel-import on one card of each hostile shape (fastest of $reps runs), beside wc -l on the same files"
echo
printf "| %-12s |" "shape"
for size in $sizes; do printf " %8s |" "${size} MB"; done
printf " %8s | %8s | %9s |\n" "exponent" "wc -l" "peak KiB"
printf "|--------------|"
for _ in $sizes; do printf -- "----------|"; done
printf -- "----------|----------|-----------|\n"
worst=0
for shape in parameters quotes colons folds soft-breaks fn-lines n-lines bday-lines; do
    : >"$work/times"
    : >"$work/peer"
    printf "| %-12s |" "$shape"
    peak=0
    timed_out=false
    for size in $sizes; do
        if $timed_out; then
            printf " %8s |" "-"
            continue
        fi
        file="$work/$shape-$size.vcf"
        generate "$shape" $((size * 1000000)) "$file"
        read -r seconds kib < <(measure "$file" "$importer")
        read -r peer_seconds _ < <(measure "$file" wc -l)
        rm -f "$file"
        if [ "$seconds" = timeout ]; then
            printf " %8s |" ">${limit}s"
            timed_out=true
            continue
        fi
        echo "$size $seconds" >>"$work/times"
        echo "$size $peer_seconds" >>"$work/peer"
        printf " %7.3fs |" "$seconds"
        peak=$kib
    done
    shape_growth "$timed_out"
    printf " %8s | %8s | %9s |\n" "$growth" "$peer_growth" "$peak"
    printf 'hostile %s: time exponent, 1-8 MB\t%s\t%s (wc -l)\t%s\t<= 1.1\n' "$shape" "$growth" "$peer_growth" \
        "$(awk -v a="$growth" -v b="$peer_growth" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')" >>"$ratios"
    if $timed_out; then
        worst="a timeout"
    elif [ "$worst" != "a timeout" ]; then
        worst=$(awk -v a="$worst" -v b="$growth" 'BEGIN { print (b > a) ? b : a }')
    fi
done
echo
echo "worst exponent: $worst (goal: at most 1.1); peak memory is at the largest size that ended in time"
