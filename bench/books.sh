#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# tarnel-import on a Thunderbird book beside the same cards as one .vcf file,
# in one run: the time of each (median of REPS) and the peak memory of each
# (GNU time). The book is built with the sqlite3 program as Thunderbird lays
# it out: properties(card, name, value) with its indexes, a _vCard row and the
# search copies (DisplayName, FirstName, LastName, PrimaryEmail) for each
# card, in WAL mode; the .vcf file is the cards' _vCard texts one after another.
#
#   bench/books.sh BUILD_DIR
#
# BUILD_DIR holds a release-type build of tarnel-import. Knobs:
#   BOOK_CARDS=100000   cards in the book and in the file
#   REPS=5              repetitions; every time is their median
set -euo pipefail

if [ $# -ne 1 ] || [ ! -x "$1/tarnel-import" ]; then
    echo "usage: bench/books.sh BUILD_DIR   (a release-type build with BUILD_DIR/tarnel-import)" >&2
    exit 2
fi
importer=$(cd "$1" && pwd)/tarnel-import
cards=${BOOK_CARDS:-100000}
reps=${REPS:-5}
ratios=${BENCH_RATIOS:-/dev/null}  # make bench sums these up: figure, tarnel, peer, ratio, target
command -v sqlite3 >/dev/null || { echo "bench/books.sh: the sqlite3 program is not installed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "bench/books.sh: GNU time (/usr/bin/time) is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnel-books.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The cards, as SQL for the book and as vCard text for the file, from one
# fixed seed: Thunderbird's own form, CRLF lines, BDAY;VALUE=DATE:YYYYMMDD.
awk -v cards="$cards" -v sql="$work/book.sql" -v vcf="$work/cards.vcf" 'BEGIN {
    srand(20261219)
    split("Anna Jürgen Łukasz Наталья Γιώργος Maria Sven Claire David Ivo", given, " ")
    split("Schmidt Groß Wiśniewski Малахова Παπαδόπουλος Rossi Olsen Dubois Miller Late", family, " ")
    print "PRAGMA journal_mode=WAL;" >sql
    print "CREATE TABLE properties (card TEXT, name TEXT, value TEXT);" >sql
    print "CREATE TABLE lists (uid TEXT PRIMARY KEY, name TEXT, nickName TEXT, description TEXT);" >sql
    print "CREATE TABLE list_cards (list TEXT, card TEXT, PRIMARY KEY(list, card));" >sql
    print "BEGIN;" >sql
    for (i = 0; i < cards; i++) {
        uid = sprintf("%08x-4e8a-4c3b-9a2b-%012d", i * 2654435761 % 4294967296, i)
        first = given[1 + int(rand() * 10)] " " i
        last = family[1 + int(rand() * 10)]
        card = sprintf("BEGIN:VCARD\r\nVERSION:4.0\r\nN:%s;%s;;;\r\nFN:%s %s\r\nEMAIL;PREF=1:p%d@example.org\r\n" \
                       "BDAY;VALUE=DATE:%04d%02d%02d\r\nUID:%s\r\nEND:VCARD\r\n", last, first, first, last, i,
                       1930 + int(rand() * 90), 1 + int(rand() * 12), 1 + int(rand() * 28), uid)
        printf "%s", card >vcf
        gsub(/\r\n/, "'\'' || char(13, 10) || '\''", card)
        printf "INSERT INTO properties VALUES ('\''%s'\'', '\''_vCard'\'', '\''%s'\'');\n", uid, card >sql
        printf "INSERT INTO properties VALUES ('\''%s'\'', '\''DisplayName'\'', '\''%s %s'\'');\n", uid, first, last >sql
        printf "INSERT INTO properties VALUES ('\''%s'\'', '\''FirstName'\'', '\''%s'\'');\n", uid, first >sql
        printf "INSERT INTO properties VALUES ('\''%s'\'', '\''LastName'\'', '\''%s'\'');\n", uid, last >sql
        printf "INSERT INTO properties VALUES ('\''%s'\'', '\''PrimaryEmail'\'', '\''p%d@example.org'\'');\n", uid, i >sql
    }
    print "COMMIT;" >sql
    print "CREATE INDEX properties_card ON properties(card);" >sql
    print "CREATE INDEX properties_name ON properties(name);" >sql
}'
sqlite3 "$work/abook.sqlite" <"$work/book.sql" >/dev/null
rm -f "$work/book.sql"
cat "$work/abook.sqlite" "$work/abook.sqlite-wal" "$work/cards.vcf" >/dev/null 2>&1 || true  # into the page cache

seconds_between() {  # start end (EPOCHREALTIME values)
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'
}
median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# One run: its time on standard output, its peak RSS in KiB in $work/peak-NAME.
timed() {  # name input
    local start status=0
    start=$EPOCHREALTIME
    /usr/bin/time -f %M -o "$work/peak-$1" "$importer" -o "$work/data-$1" "$2" 2>"$work/err-$1" || status=$?
    seconds_between "$start" "$EPOCHREALTIME"
    if [ "$status" -ne 0 ]; then
        echo "bench/books.sh: tarnel-import ended with status $status on $2:" >&2
        tail -n 3 "$work/err-$1" >&2
        exit 1
    fi
}

book_runs=() file_runs=() book_peaks=() file_peaks=()
for ((r = 0; r < reps; r++)); do
    book_runs+=("$(timed book "$work/abook.sqlite")")
    book_peaks+=("$(cat "$work/peak-book")")
    file_runs+=("$(timed file "$work/cards.vcf")")
    file_peaks+=("$(cat "$work/peak-file")")
done
cmp -s "$work/data-book" "$work/data-file" || {
    echo "bench/books.sh: the book and the file gave different data files" >&2
    exit 1
}
book_s=$(median "${book_runs[@]}")
file_s=$(median "${file_runs[@]}")
book_kib=$(median "${book_peaks[@]}")
file_kib=$(median "${file_peaks[@]}")
book_bytes=$(( $(stat -c %s "$work/abook.sqlite") + $(stat -c %s "$work/abook.sqlite-wal" 2>/dev/null || echo 0) ))

echo "tarnel-import: $importer"
echo "a Thunderbird book of $cards cards ($((book_bytes / 1024)) KiB with its -wal) beside the same cards as a .vcf file ($(( $(stat -c %s "$work/cards.vcf") / 1024 )) KiB)"
echo "$reps repetitions, medians; times from exec to exit, peak RSS from GNU time"
echo "summary: $(tail -n 1 "$work/err-book")"
echo
printf '| %-24s | %10s | %10s | %8s |\n' "measure" "book" ".vcf file" "ratio"
printf '|--------------------------|------------|------------|----------|\n'
awk -v b="$book_s" -v f="$file_s" -v bk="$book_kib" -v fk="$file_kib" -v n="$cards" -v out="$ratios" 'BEGIN {
    printf "| %-24s | %10.4f | %10.4f | %8.2f |\n", "time (s)", b, f, b / f
    printf "| %-24s | %10d | %10d | %8.2f |\n", "peak RSS (KiB)", bk, fk, bk / fk
    printf "book of %d cards / .vcf file (s)\t%.4f\t%.4f\t%.2f\tat most 1.5\n", n, b, f, b / f >>out
    printf "book of %d cards / .vcf file (KiB)\t%d\t%d\t%.2f\tas flat as the file\n", n, bk, fk, bk / fk >>out }'
