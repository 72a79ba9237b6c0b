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
#   OLDER_ROWS=100000   rows of the older book below
#   REPS=5              repetitions; every time is their median
#
# Then an older book, as profiles before _vCard kept it: no index on the card,
# each card's name and birthday in rows of their own (DisplayName, BirthYear,
# BirthMonth, BirthDay, PrimaryEmail), the rows shuffled; beside the same cards
# as a .vcf file, at OLDER_ROWS/2 and OLDER_ROWS rows, for the time and its
# growth exponent.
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

# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_work books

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

# ---------------------------------------------------------------------------
# The older book without its index.

older_rows=${OLDER_ROWS:-100000}
# An older book of $1 rows and the .vcf file of its cards, from one fixed seed.
older_book() {  # rows name
    awk -v rows="$1" -v vcf="$work/$2.vcf" 'BEGIN {
        srand(20270103)
        split("Anna Jürgen Łukasz Наталья Γιώργος Maria Sven Claire David Ivo", given, " ")
        split("Schmidt Groß Wiśniewski Малахова Παπαδόπουλος Rossi Olsen Dubois Miller Late", family, " ")
        cards = int(rows / 5)
        for (i = 0; i < cards; i++) {
            uid = sprintf("%08x-%06d", i * 2654435761 % 4294967296, i)
            name = given[1 + int(rand() * 10)] " " i " " family[1 + int(rand() * 10)]
            y = 1930 + int(rand() * 90); m = 1 + int(rand() * 12); d = 1 + int(rand() * 28)
            printf "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:%s\r\nBDAY:%04d-%02d-%02d\r\nEND:VCARD\r\n", name, y, m, d >vcf
            printf "%.0f\t%s\tDisplayName\t%s\n", rand() * 1e12, uid, name
            printf "%.0f\t%s\tBirthYear\t%d\n", rand() * 1e12, uid, y
            printf "%.0f\t%s\tBirthMonth\t%d\n", rand() * 1e12, uid, m
            printf "%.0f\t%s\tBirthDay\t%d\n", rand() * 1e12, uid, d
            printf "%.0f\t%s\tPrimaryEmail\tp%d@example.org\n", rand() * 1e12, uid, i
        }
    }' | sort -n | awk -F '\t' -v sql="$work/$2.sql" 'BEGIN {
        print "CREATE TABLE properties (card TEXT, name TEXT, value TEXT);" >sql
        print "CREATE TABLE lists (uid TEXT PRIMARY KEY, name TEXT, nickName TEXT, description TEXT);" >sql
        print "BEGIN;" >sql
    }
    { printf "INSERT INTO properties VALUES (\x27%s\x27, \x27%s\x27, \x27%s\x27);\n", $2, $3, $4 >sql }
    END { print "COMMIT;" >sql }'
    sqlite3 "$work/$2.sqlite" <"$work/$2.sql" >/dev/null
    rm -f "$work/$2.sql"
}

older_book $((older_rows / 2)) older-half
older_book "$older_rows" older
half_runs=() half_file_runs=() older_runs=() older_file_runs=()
for ((r = 0; r < reps; r++)); do
    half_runs+=("$(timed older-half "$work/older-half.sqlite")")
    half_file_runs+=("$(timed older-half-file "$work/older-half.vcf")")
    older_runs+=("$(timed older "$work/older.sqlite")")
    older_file_runs+=("$(timed older-file "$work/older.vcf")")
done
cmp -s "$work/data-older" "$work/data-older-file" || {
    echo "bench/books.sh: the older book and its file gave different data files" >&2
    exit 1
}
half_s=$(median "${half_runs[@]}")
half_file_s=$(median "${half_file_runs[@]}")
older_s=$(median "${older_runs[@]}")
older_file_s=$(median "${older_file_runs[@]}")

echo
echo "an older Thunderbird book of $older_rows shuffled rows without the index on the card ($(( $(stat -c %s "$work/older.sqlite") / 1024 )) KiB), beside its cards as a .vcf file, and a book of half the rows"
echo "summary: $(tail -n 1 "$work/err-older")"
echo
printf '| %-24s | %10s | %10s | %8s |\n' "measure" "book" ".vcf file" "ratio"
printf '|--------------------------|------------|------------|----------|\n'
awk -v b="$older_s" -v f="$older_file_s" -v h="$half_s" -v hf="$half_file_s" -v n="$older_rows" -v out="$ratios" 'BEGIN {
    growth = log(b / h) / log(2); file_growth = log(f / hf) / log(2)
    printf "| %-24s | %10.4f | %10.4f | %8.2f |\n", "time (s)", b, f, b / f
    printf "| %-24s | %10.4f | %10.4f | %8.2f |\n", "time, half the rows (s)", h, hf, h / hf
    printf "| %-24s | %10.2f | %10.2f | %8s |\n", "growth exponent", growth, file_growth, ""
    printf "older book of %d rows, no index: time exponent\t%.2f\t%.2f (.vcf file)\t%.2f\tat most 1.2\n", n, growth, file_growth, (file_growth > 0 ? growth / file_growth : 0) >>out }'
