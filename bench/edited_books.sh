#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# tarnel-import on Thunderbird books whose edited cards have rows apart:
# Thunderbird appends the rows of an edited card at the end of its table, and
# those cards are read again in the order of their card.
#
# First a book of photos (PHOTO_CARDS cards, each a _vCard with a photo of
# PHOTO_BYTES, and its search copies), as it was written and with a row of
# every hundredth card at the table's end: the time (median of REPS) and the
# peak memory (GNU time) of each. The goal is at most 1.5 times the time of
# the book in order, in about its memory: what is sorted is row ids, never
# the photos.
#
# Then books of EDITED_CARDS cards (Thunderbird's rows: _vCard, DisplayName,
# FirstName, LastName, PrimaryEmail), with a row of every tenth card at the
# end, beside the same books in order: the time at each size and its growth
# exponent (the slope of log time over log size, as bench/config_shapes.sh
# takes it). The goal is an exponent of at most 1.1.
#
#   bench/edited_books.sh BUILD_DIR
#
# BUILD_DIR holds a release-type build of tarnel-import. Knobs:
#   PHOTO_CARDS=2500                   cards in the book of photos
#   PHOTO_BYTES=120000                 bytes of each photo (the book is ~300 MB)
#   EDITED_CARDS="25000 50000 100000"  cards in the books that grow
#   REPS=5                             repetitions; every time is their median
set -euo pipefail

if [ $# -ne 1 ] || [ ! -x "$1/tarnel-import" ]; then
    echo "usage: bench/edited_books.sh BUILD_DIR   (a release-type build with BUILD_DIR/tarnel-import)" >&2
    exit 2
fi
importer=$(cd "$1" && pwd)/tarnel-import
photo_cards=${PHOTO_CARDS:-2500}
photo_bytes=${PHOTO_BYTES:-120000}
edited_counts=${EDITED_CARDS:-25000 50000 100000}
reps=${REPS:-5}
ratios=${BENCH_RATIOS:-/dev/null}  # make bench sums these up: figure, tarnel, peer, ratio, target
command -v sqlite3 >/dev/null || { echo "bench/edited_books.sh: the sqlite3 program is not installed" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "bench/edited_books.sh: GNU time (/usr/bin/time) is not installed" >&2; exit 1; }

# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_work edited-books

# A Thunderbird book of `cards` cards, each a _vCard (with a photo of
# `photo` bytes when not 0) and its search copies, and one PopularityIndex row
# for every `every`-th card: with its card, or at the table's end when
# `apart`. Both orders hold the same rows, so they give the same data file.
make_book() {  # file cards photo every apart
    local file=$1 cards=$2 photo=$3 every=$4 apart=$5 edited_order
    if [ "$apart" = yes ]; then edited_order="$cards + 1"; else edited_order="i"; fi
    sqlite3 "$file" >/dev/null <<SQL
PRAGMA journal_mode=WAL;
CREATE TABLE properties (card TEXT, name TEXT, value TEXT);
CREATE TABLE lists (uid TEXT PRIMARY KEY, name TEXT, nickName TEXT, description TEXT);
CREATE TABLE list_cards (list TEXT, card TEXT, PRIMARY KEY(list, card));
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $cards),
  c(i, uid, first, last) AS (SELECT i, printf('%08x-4e8a-4c3b-9a2b-%012d', i * 2654435761 % 4294967296, i),
      'Person ' || i, 'Family ' || (i % 97) FROM n),
  p(k, name) AS (VALUES (1, '_vCard'), (2, 'DisplayName'), (3, 'FirstName'), (4, 'LastName'), (5, 'PrimaryEmail')),
  r(i, k, card, name, value) AS (
    SELECT i, k, uid, name, CASE k
      WHEN 1 THEN 'BEGIN:VCARD' || char(13, 10) || 'VERSION:4.0' || char(13, 10) || 'FN:' || first || ' ' || last
        || char(13, 10) || printf('BDAY;VALUE=DATE:%04d%02d%02d', 1930 + i % 90, 1 + i % 12, 1 + i % 28)
        || char(13, 10) || CASE WHEN $photo > 0 THEN 'PHOTO:data:image/jpeg;base64,'
        || printf('%.*c', $photo, 'A') || char(13, 10) ELSE '' END || 'UID:' || uid || char(13, 10)
        || 'END:VCARD' || char(13, 10)
      WHEN 2 THEN first || ' ' || last WHEN 3 THEN first WHEN 4 THEN last ELSE 'p' || i || '@example.org' END
    FROM c, p
    UNION ALL SELECT $edited_order, 6, uid, 'PopularityIndex', '3' FROM c WHERE i % $every = 0)
INSERT INTO properties SELECT card, name, value FROM r ORDER BY i, k;
CREATE INDEX properties_card ON properties(card);
CREATE INDEX properties_name ON properties(name);
SQL
}

# One run: its time on standard output, its peak RSS in KiB in $work/peak.
timed() {  # input
    local start status=0
    start=$EPOCHREALTIME
    /usr/bin/time -f %M -o "$work/peak" "$importer" -o "$work/data-${1##*/}" "$1" 2>"$work/err" || status=$?
    seconds_between "$start" "$EPOCHREALTIME"
    if [ "$status" -ne 0 ]; then
        echo "bench/edited_books.sh: tarnel-import ended with status $status on $1:" >&2
        tail -n 3 "$work/err" >&2
        exit 1
    fi
}

# The median time and peak of $reps runs on each of two books, one after the other, into
# ${first,second}_{s,kib}; fails unless both give the same data file.
beside() {  # first second
    local runs_a=() runs_b=() peaks_a=() peaks_b=()
    cat "$1" "$1-wal" "$2" "$2-wal" >/dev/null 2>&1 || true  # into the page cache
    for ((r = 0; r < reps; r++)); do
        runs_a+=("$(timed "$1")")
        peaks_a+=("$(cat "$work/peak")")
        runs_b+=("$(timed "$2")")
        peaks_b+=("$(cat "$work/peak")")
    done
    cmp -s "$work/data-${1##*/}" "$work/data-${2##*/}" || {
        echo "bench/edited_books.sh: $1 and $2 gave different data files" >&2
        exit 1
    }
    first_s=$(median "${runs_a[@]}")
    first_kib=$(median "${peaks_a[@]}")
    second_s=$(median "${runs_b[@]}")
    second_kib=$(median "${peaks_b[@]}")
}

echo "tarnel-import: $importer"
make_book "$work/photos.sqlite" "$photo_cards" "$photo_bytes" 100 no
make_book "$work/photos-apart.sqlite" "$photo_cards" "$photo_bytes" 100 yes
beside "$work/photos.sqlite" "$work/photos-apart.sqlite"
echo "a Thunderbird book of $photo_cards cards with photos of $photo_bytes bytes ($(($(stat -c %s "$work/photos.sqlite") / 1048576)) MiB), in order and with a row of every hundredth card at the end"
echo "$reps repetitions, medians; times from exec to exit, peak RSS from GNU time"
echo "summary: $(tail -n 1 "$work/err")"
echo
printf '| %-24s | %10s | %10s | %8s | %-12s |\n' "measure" "rows apart" "in order" "ratio" "goal"
printf '|--------------------------|------------|------------|----------|--------------|\n'
awk -v a="$second_s" -v o="$first_s" -v ak="$second_kib" -v ok="$first_kib" -v n="$photo_cards" -v out="$ratios" 'BEGIN {
    printf "| %-24s | %10.4f | %10.4f | %8.2f | %-12s |\n", "time (s)", a, o, a / o, "at most 1.5"
    printf "| %-24s | %10d | %10d | %8.2f | %-12s |\n", "peak RSS (KiB)", ak, ok, ak / ok, "about 1"
    printf "book of %d photos, rows apart / in order (s)\t%.4f\t%.4f\t%.2f\tat most 1.5\n", n, a, o, a / o >>out
    printf "book of %d photos, rows apart / in order (KiB)\t%d\t%d\t%.2f\tabout 1\n", n, ak, ok, ak / ok >>out }'
rm -f "$work"/photos*.sqlite*

echo
echo "Thunderbird books with a row of every tenth card at the end, beside the same books in order"
echo
: >"$work/times"
: >"$work/peer"
printf '| %-10s | %12s | %12s | %12s | %12s |\n' "cards" "apart (s)" "in order (s)" "apart (KiB)" "order (KiB)"
printf '|------------|--------------|--------------|--------------|--------------|\n'
first="" last=""
for cards in $edited_counts; do
    make_book "$work/book-$cards.sqlite" "$cards" 0 10 no
    make_book "$work/apart-$cards.sqlite" "$cards" 0 10 yes
    beside "$work/book-$cards.sqlite" "$work/apart-$cards.sqlite"
    echo "$cards $second_s" >>"$work/times"
    echo "$cards $first_s" >>"$work/peer"
    printf '| %-10s | %12.4f | %12.4f | %12s | %12s |\n' "$cards" "$second_s" "$first_s" "$second_kib" "$first_kib"
    rm -f "$work/book-$cards.sqlite"* "$work/apart-$cards.sqlite"*
    first=${first:-$cards}
    last=$cards
done
shape_growth false
echo
echo "growth exponent: $growth with rows apart, $peer_growth in order (goal: at most 1.1)"
echo "summary of the last: $(tail -n 1 "$work/err")"
printf 'books with rows apart: time exponent, %s-%s cards\t%s\t%s (in order)\t-\t<= 1.1\n' "$first" "$last" \
    "$growth" "$peer_growth" >>"$ratios"
