#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# tarnel-import beside an awk pass over the same file, measured in one run:
# generated address books of 10^4 and 10^5 cards, vCard 3.0 and 2.1
# quoted-printable cards mixed, a third of the names in ISO 8859-1, a third in
# Cyrillic, the rest in Han and Latin Extended, so that two names in three are
# romanized. Then the growth exponent between the two largest sizes.
#
#   bench/import.sh BUILD_DIR
#
# BUILD_DIR holds a release-type build of tarnel-import (BUILD_DIR/tarnel-import).
# Knobs:
#   IMPORT_SIZES="10000 100000"  card counts, rising
#   REPS=5                       repetitions; every figure is their median
#
# tarnel-import is timed from just before its exec to its exit, writing the data
# file to /dev/null; awk runs `awk '{ n += NF } END { print n }'` over the same
# file, its start included.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -x "$1/tarnel-import" ]; then
    echo "usage: bench/import.sh BUILD_DIR   (a release-type build with BUILD_DIR/tarnel-import)" >&2
    exit 2
fi
importer=$(cd "$1" && pwd)/tarnel-import
sizes=(${IMPORT_SIZES:-10000 100000})
reps=${REPS:-5}
ratios=${BENCH_RATIOS:-/dev/null}  # make bench sums these up: figure, tarnel, peer, ratio, target
awk_program='{ n += NF } END { print n }'
command -v awk >/dev/null || { echo "bench/import.sh: awk is not installed" >&2; exit 1; }

# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_work import

# Names drawn from common first names and surnames of each group; even cards
# are vCard 3.0, odd ones vCard 2.1 with N and FN in quoted-printable UTF-8
# (soft line breaks after 60 characters), as phones export them. The seed is
# fixed, so every run (and every build) reads the same files.
generate() {  # count file
    awk -v count="$1" 'BEGIN {
        srand(20261218)
        for (i = 0; i < 256; i++) byte[sprintf("%c", i)] = i
        split("0 1 2 3 4 5 6 7 8 9 A B C D E F", hex, " ")
        n_latin1 = split("J\xc3\xbcrgen Anna Bj\xc3\xb6rn Jos\xc3\xa9 Zo\xc3\xab G\xc3\xbcnther Ren\xc3\xa9" \
                         "e S\xc3\xb8ren Ingrid \xc3\x96mer Fran\xc3\xa7ois In\xc3\xa8s", first_latin1, " ")
        m_latin1 = split("M\xc3\xbcller Schr\xc3\xb6" "der Garc\xc3\xad" "a N\xc3\xba\xc3\xb1" "ez \xc3\x85" \
                         "berg Jensen Kr\xc3\xbcger L\xc3\xb8v\xc3\xa5s Fran\xc3\xa7" "a Dubois", last_latin1, " ")
        n_cyrillic = split("\xd0\x90\xd0\xbb\xd0\xb5\xd1\x81\xd1\x8f \xd0\xae\xd0\xbb\xd0\xb8\xd1\x8f " \
                           "\xd0\x9d\xd0\xb0\xd1\x82\xd0\xb0\xd0\xbb\xd1\x8c\xd1\x8f " \
                           "\xd0\x94\xd0\xbc\xd0\xb8\xd1\x82\xd1\x80\xd0\xb8\xd0\xb9 " \
                           "\xd0\xa1\xd0\xb5\xd1\x80\xd0\xb3\xd0\xb5\xd0\xb9 \xd0\x9e\xd0\xbb\xd1\x8c\xd0\xb3\xd0\xb0 " \
                           "\xd0\xa2\xd0\xb0\xd1\x82\xd1\x8c\xd1\x8f\xd0\xbd\xd0\xb0 " \
                           "\xd0\x90\xd0\xbb\xd0\xb5\xd0\xba\xd1\x81\xd0\xb5\xd0\xb9 " \
                           "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd \xd0\x95\xd0\xba\xd0\xb0\xd1\x82\xd0\xb5\xd1\x80\xd0\xb8\xd0\xbd\xd0\xb0",
                           first_cyrillic, " ")
        m_cyrillic = split("\xd0\xa9\xd1\x83\xd0\xba\xd0\xb8\xd0\xbd\xd0\xb0 \xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd\xd0\xbe\xd0\xb2 " \
                           "\xd0\xa1\xd0\xbc\xd0\xb8\xd1\x80\xd0\xbd\xd0\xbe\xd0\xb2\xd0\xb0 " \
                           "\xd0\x9a\xd1\x83\xd0\xb7\xd0\xbd\xd0\xb5\xd1\x86\xd0\xbe\xd0\xb2 " \
                           "\xd0\x9f\xd0\xbe\xd0\xbf\xd0\xbe\xd0\xb2\xd0\xb0 \xd0\xa1\xd0\xbe\xd0\xba\xd0\xbe\xd0\xbb\xd0\xbe\xd0\xb2 " \
                           "\xd0\x9b\xd0\xb5\xd0\xb1\xd0\xb5\xd0\xb4\xd0\xb5\xd0\xb2\xd0\xb0 " \
                           "\xd0\x9a\xd0\xbe\xd0\xb7\xd0\xbb\xd0\xbe\xd0\xb2 " \
                           "\xd0\x9d\xd0\xbe\xd0\xb2\xd0\xb8\xd0\xba\xd0\xbe\xd0\xb2\xd0\xb0 " \
                           "\xd0\x9c\xd0\xbe\xd1\x80\xd0\xbe\xd0\xb7\xd0\xbe\xd0\xb2", last_cyrillic, " ")
        m_han = split("\xe7\x8e\x8b \xe6\x9d\x8e \xe5\xbc\xa0 \xe5\x88\x98 \xe9\x99\x88 \xe6\x9d\xa8 \xe9\xbb\x84 " \
                      "\xe8\xb5\xb5 \xe5\x90\xb4 \xe5\x91\xa8", last_han, " ")
        n_han = split("\xe4\xbc\x9f \xe8\x8a\xb3 \xe5\xa8\x9c \xe6\x95\x8f \xe9\x9d\x99 \xe4\xb8\xbd \xe5\xbc\xba " \
                      "\xe7\xa3\x8a \xe5\x86\x9b \xe6\xb4\x8b \xe7\xa7\x80\xe8\x8b\xb1 \xe6\xa1\x82\xe8\x8b\xb1",
                      first_han, " ")
        n_extended = split("\xc5\x81ukasz Pawe\xc5\x82 \xc5\xa0imon \xc5\xbdofia Ond\xc5\x99" "ej Grzegorz " \
                           "Ma\xc5\x82gorzata Ji\xc5\x99\xc3\xad Tom\xc3\xa1\xc5\xa1 Wojciech", first_extended, " ")
        m_extended = split("Kowalczyk Wi\xc5\x9bniewski Dvo\xc5\x99\xc3\xa1kov\xc3\xa1 Nov\xc3\xa1\xc4\x8d" "ek " \
                           "\xc5\x81\xc4\x99" "cki Szcz\xc4\x99sny \xc4\x8c" "ern\xc3\xbd \xc5\xa0\xc5\xa5" "astn\xc3\xbd " \
                           "D\xc4\x85" "browski \xc5\xbb" "ak", last_extended, " ")
        split("31 28 31 30 31 30 31 31 30 31 30 31", month_length, " ")
        for (i = 0; i < count; i++) {
            group = int(rand() * 6)
            if (group < 2) {
                given = first_latin1[1 + int(rand() * n_latin1)]; family = last_latin1[1 + int(rand() * m_latin1)]
            } else if (group < 4) {
                given = first_cyrillic[1 + int(rand() * n_cyrillic)]; family = last_cyrillic[1 + int(rand() * m_cyrillic)]
            } else if (group == 4) {
                given = first_han[1 + int(rand() * n_han)]; family = last_han[1 + int(rand() * m_han)]
            } else {
                given = first_extended[1 + int(rand() * n_extended)]; family = last_extended[1 + int(rand() * m_extended)]
            }
            full = group == 4 ? family given : given " " family
            year = 1925 + int(rand() * 95)
            month = 1 + int(rand() * 12)
            leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)
            day = 1 + int(rand() * (month_length[month] + (month == 2 && leap)))
            if (i % 2 == 0) {
                printf "BEGIN:VCARD\r\nVERSION:3.0\r\nN:%s;%s;;;\r\nFN:%s\r\nTEL;TYPE=CELL:+49 151 %08d\r\n" \
                       "BDAY:%04d-%02d-%02d\r\nEND:VCARD\r\n", family, given, full,
                       int(rand() * 100000000), year, month, day
            } else {
                printf "BEGIN:VCARD\r\nVERSION:2.1\r\nN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:%s;%s;;;\r\n" \
                       "FN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:%s\r\nTEL;CELL:+49151%08d\r\n" \
                       "BDAY:%04d%02d%02d\r\nEND:VCARD\r\n", qp(family), qp(given), qp(full),
                       int(rand() * 100000000), year, month, day
            }
        }
    }
    function qp(text,    out, k, c, b, column) {
        out = ""; column = 0
        for (k = 1; k <= length(text); k++) {
            c = substr(text, k, 1); b = byte[c]
            if (column >= 60) { out = out "=\r\n"; column = 0 }
            if (b < 128 && c != "=" && c != ";") { out = out c; column++ }
            else { out = out "=" hex[1 + int(b / 16)] hex[1 + b % 16]; column += 3 }
        }
        return out
    }' >"$2"
}

awk_name=$(readlink -f "$(command -v awk)")
echo "tarnel-import: $importer"
echo "awk:           $awk_name '$awk_program'"
echo "$reps repetitions, medians; times from exec to exit"
echo

printf '%9s %10s %11s %10s %8s  %s\n' cards MB "import s" "awk s" ratio "summary"
declare -A import_s awk_s
for n in "${sizes[@]}"; do
    file=$work/cards-$n.vcf
    generate "$n" "$file"
    cat "$file" >/dev/null  # both readers start from the page cache
    runs=() awk_runs=()
    for ((r = 0; r < reps; r++)); do
        start=$EPOCHREALTIME
        status=0
        "$importer" -o /dev/null "$file" 2>"$work/err" || status=$?
        runs+=("$(seconds_between "$start" "$EPOCHREALTIME")")
        if [ "$status" -ne 0 ]; then
            echo "bench/import.sh: tarnel-import ended with status $status:" >&2
            tail -n 3 "$work/err" >&2
            exit 1
        fi
        start=$EPOCHREALTIME
        awk "$awk_program" "$file" >/dev/null
        awk_runs+=("$(seconds_between "$start" "$EPOCHREALTIME")")
    done
    t=$(median "${runs[@]}")
    a=$(median "${awk_runs[@]}")
    import_s[$n]=$t
    awk_s[$n]=$a
    summary=$(tail -n 1 "$work/err")
    awk -v n="$n" -v t="$t" -v a="$a" -v bytes="$(stat -c %s "$file")" -v s="${summary#tarnel-import: }" \
        -v last="$([ "$n" = "${sizes[-1]}" ] && echo 1)" -v out="$ratios" 'BEGIN {
        printf "%9d %10.1f %11.4f %10.4f %8.2f  %s\n", n, bytes / 1e6, t, a, t / a, s
        if (last)
            printf "import of %d cards (s)\t%.4f\t%.4f\t%.2f\tratio at most 10\n", n, t, a, t / a >>out }'
    rm -f "$file"
done

if [ ${#sizes[@]} -ge 2 ]; then
    n1=${sizes[-2]} n2=${sizes[-1]}
    awk -v n1="$n1" -v n2="$n2" -v t1="${import_s[$n1]}" -v t2="${import_s[$n2]}" \
        -v a1="${awk_s[$n1]}" -v a2="${awk_s[$n2]}" -v out="$ratios" 'BEGIN {
        e = log(n2 / n1)
        printf "\ngrowth exponent %d -> %d: tarnel-import %.3f, awk %.3f\n", n1, n2, log(t2 / t1) / e, log(a2 / a1) / e
        printf "import growth exponent up to %d\t%.3f\t%.3f\t-\tat most 1.15\n", n2, log(t2 / t1) / e, log(a2 / a1) / e >>out }'
fi
