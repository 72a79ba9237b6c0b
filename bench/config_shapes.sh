#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# tarnel-import -l on a home whose Thunderbird configs grow in two shapes: a
# prefs.js of N address books (two prefs each), and a profiles.ini that names
# one profile N times (every other mention by its absolute path), the profile
# holding a prefs.js of N books too: a profile read again at each mention
# makes that quadratic, however fast one prefs.js is read. N doubles from size
# to size.
# For each shape it prints the time at each N and the growth exponent of the
# time (the slope of log time over log N, as bench/hostile_shapes.sh takes it;
# 1 is linear, 2 quadratic), and beside it the same for wc -l over the same
# config files. The goal is an exponent of at most 1.1 for both.
#
#   bench/config_shapes.sh BUILD_DIR
#
# BUILD_DIR holds a release-type build of tarnel-import. Knobs:
#   CONFIG_BOOKS="5000 10000 20000 40000"   books in prefs.js
#   CONFIG_MENTIONS="1000 2000 4000 8000"   mentions of the profile in profiles.ini
#   CONFIG_REPS=3                           runs per size; the fastest counts
#   CONFIG_TIMEOUT=60                       seconds a run may take; the larger
#                                           sizes of that shape are then passed over
set -euo pipefail

if [ $# -ne 1 ] || [ ! -x "$1/tarnel-import" ]; then
    echo "usage: bench/config_shapes.sh BUILD_DIR   (a release-type build with BUILD_DIR/tarnel-import)" >&2
    exit 2
fi
importer=$(cd "$1" && pwd)/tarnel-import
book_counts=${CONFIG_BOOKS:-5000 10000 20000 40000}
mention_counts=${CONFIG_MENTIONS:-1000 2000 4000 8000}
reps=${CONFIG_REPS:-3}
columns=$(wc -w <<<"$book_counts")
if [ "$columns" -ne "$(wc -w <<<"$mention_counts")" ]; then
    echo "bench/config_shapes.sh: CONFIG_BOOKS and CONFIG_MENTIONS need as many sizes" >&2
    exit 2
fi
limit=${CONFIG_TIMEOUT:-60}
ratios=${BENCH_RATIOS:-/dev/null}  # make bench sums these up: figure, tarnel, peer, ratio, target
command -v awk >/dev/null || { echo "bench/config_shapes.sh: awk is not installed" >&2; exit 1; }

# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_work configs

# A prefs.js of `count` books whose files do not exist: what is timed is the
# reading of the prefs, not of books.
prefs() {  # count file
    awk -v count="$1" 'BEGIN {
        for (i = 0; i < count; i++) {
            printf "user_pref(\"ldap_2.servers.book%d.dirType\", 101);\n", i
            printf "user_pref(\"ldap_2.servers.book%d.filename\", \"abook-%d.sqlite\");\n", i, i
        }
    }' >"$2"
}

# A fresh home: the profile p under ~/.thunderbird, and KDE's empty folder of
# contacts, so that -l finds one book and ends with status 0.
make_home() {  # home
    rm -rf "$1"
    mkdir -p "$1/.thunderbird/p" "$1/.local/share/contacts"
}

profiles() {  # count home
    awk -v count="$1" -v home="$2" 'BEGIN {
        for (i = 0; i < count; i++)
            if (i % 2)
                printf "[Profile%d]\nName=p\nIsRelative=0\nPath=%s/.thunderbird/p\n\n", i, home
            else
                printf "[Profile%d]\nName=p\nIsRelative=1\nPath=p\n\n", i
    }' >"$2/.thunderbird/profiles.ini"
}

home=$work/home

run_shape() {  # shape sizes
    local shape=$1 sizes=$2 timed_out=false seconds peer_seconds growth peer_growth first="" last=""
    local configs  # the files the peer reads
    : >"$work/times"
    : >"$work/peer"
    printf "| %-12s |" "$shape"
    for size in $sizes; do
        if $timed_out; then
            printf " %8s |" "-"
            continue
        fi
        make_home "$home"
        if [ "$shape" = prefs.js ]; then
            configs=("$home/.thunderbird/p/prefs.js")
            printf "[Profile0]\nName=p\nIsRelative=1\nPath=p\n" >"$home/.thunderbird/profiles.ini"
        else
            configs=("$home/.thunderbird/profiles.ini" "$home/.thunderbird/p/prefs.js")
            profiles "$size" "$home"
        fi
        prefs "$size" "$home/.thunderbird/p/prefs.js"
        seconds=$(fastest env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u XDG_CACHE_HOME HOME="$home" "$importer" -l)
        peer_seconds=$(fastest wc -l "${configs[@]}")
        if [ "$seconds" = timeout ]; then
            printf " %8s |" ">${limit}s"
            timed_out=true
            continue
        fi
        echo "$size $seconds" >>"$work/times"
        echo "$size $peer_seconds" >>"$work/peer"
        printf " %7.3fs |" "$seconds"
        first=${first:-$size}
        last=$size
    done
    shape_growth "$timed_out"
    # A peer too quick to time has no exponent worth dividing by.
    printf " %8s | %8s |\n" "$growth" "$peer_growth"
    printf 'config %s: time exponent, N %s-%s\t%s\t%s (wc -l)\t%s\t<= 1.1\n' "$shape" "$first" "$last" \
        "$growth" "$peer_growth" \
        "$(awk -v a="${growth#>}" -v b="$peer_growth" 'BEGIN { if (b >= 0.05) printf "%.2f", a / b; else printf "-" }')" >>"$ratios"
}

echo "tarnel-import -l on growing Thunderbird configs (fastest of $reps runs), beside wc -l on the same files"
echo
echo "prefs.js: N books, N = $book_counts; profiles.ini: N mentions of a profile of N books, N = $mention_counts"
echo
printf "| %-12s |" "shape"
for i in $(seq "$columns"); do printf " %8s |" "N$i"; done
printf " %8s | %8s |\n" "exponent" "wc -l"
printf "|--------------|"
for _ in $(seq "$columns"); do printf -- "----------|"; done
printf -- "----------|----------|\n"
run_shape prefs.js "$book_counts"
run_shape profiles.ini "$mention_counts"
