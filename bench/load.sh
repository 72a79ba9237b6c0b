#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Load time of tarnel beside an awk pass over the same file, measured in one run
# under one private Xvfb: generated data files of 10^3 to 10^6 birthdays in both
# formats, the growth exponents between the two largest sizes, the memory each
# entry costs, and a SIGHUP reload of the largest file against its first load.
#
#   bench/load.sh BUILD_DIR
#
# BUILD_DIR holds a release-type build of tarnel (BUILD_DIR/tarnel). Knobs:
#   SIZES="1000 10000 100000 1000000"  entry counts, rising
#   REPS=5                              repetitions; every figure is their median
#   TIMEOUT=120                         seconds one load may take; a size that
#                                       takes longer ends that format's rows
#
# tarnel is timed from just before its exec to the moment its "Loaded N
# birthdays" line arrives. awk runs `awk '{ n += NF } END { print n }'`: it
# reads every line of the file and splits it into fields, as tarnel reads and
# takes apart every line; its own start is timed too.
set -euo pipefail

if [ $# -ne 1 ] || [ ! -x "$1/tarnel" ]; then
    echo "usage: bench/load.sh BUILD_DIR   (a release-type build with BUILD_DIR/tarnel)" >&2
    exit 2
fi
tarnel=$(cd "$1" && pwd)/tarnel
sizes=(${SIZES:-1000 10000 100000 1000000})
reps=${REPS:-5}
ratios=${BENCH_RATIOS:-/dev/null}  # make bench sums these up: figure, tarnel, peer, ratio, target
timeout=${TIMEOUT:-120}
awk_program='{ n += NF } END { print n }'
for tool in Xvfb awk; do
    command -v "$tool" >/dev/null || { echo "bench/load.sh: $tool is not installed" >&2; exit 1; }
done

# shellcheck source=bench/lib.sh
. "$(dirname "$0")/lib.sh"
bench_work load

# Without -noreset the server resets each time its last client leaves, and
# that reset (some 30 ms) would be charged to the next start.
start_xvfb -noreset
number=${DISPLAY#:}

# Random valid past dates and names drawn from common first names and surnames;
# one plain line in ten quotes its name. The seed is fixed, so every run (and
# every build) reads the same files.
generate() {  # format count file
    awk -v format="$1" -v count="$2" 'BEGIN {
        srand(20260304)
        nf = split("Anna Ben Clara David Emma Felix Greta Hannah Ida Jonas Karl Lena Mia Noah Olga " \
                   "Paul Quentin Rosa Sophie Tom Ute Viktor Wanda Xaver Yusuf Zoe Ali Birgit Chen " \
                   "Dmitri Elif Fatima Giulia Hugo Ines J\xc3\xbcrgen Kai Lars Marta Nils \xc3\x96zlem Pia " \
                   "Rainer Sven Theo Ulla Vera Wilhelm", first, " ")
        ns = split("M\xc3\xbcller Schmidt Schneider Fischer Weber Meyer Wagner Becker Schulz Hoffmann " \
                   "Koch Richter Klein Wolf Schr\xc3\xb6der Neumann Schwarz Braun Zimmermann Kr\xc3\xbcger " \
                   "Hartmann Lange Werner Krause Lehmann Kaya Yilmaz Nowak Rossi Garcia Smith Jones " \
                   "Martin Bernard Dubois Jensen Nielsen Kowalski Novak Horvat Ivanova Tanaka Kim Nguyen", last, " ")
        split("31 28 31 30 31 30 31 31 30 31 30 31", month_length, " ")
        if (format == "plain")
            print "# Birthdays of friends and family"
        for (i = 0; i < count; i++) {
            year = 1925 + int(rand() * 95)
            month = 1 + int(rand() * 12)
            leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)
            day = 1 + int(rand() * (month_length[month] + (month == 2 && leap)))
            given = first[1 + int(rand() * nf)]
            family = last[1 + int(rand() * ns)]
            if (format == "plain") {
                if (rand() < 0.1)
                    printf "%02d.%02d.%d \"%s %s\"\n", day, month, year, given, family
                else
                    printf "%d.%d.%d %s %s\n", day, month, year, given, family
            } else {
                printf "BEGIN:VCARD\nVERSION:3.0\nN:%s;%s;;;\nFN:%s %s\nTEL;TYPE=CELL:+49 151 %08d\n" \
                       "BDAY:%04d-%02d-%02d\nEND:VCARD\n", family, given, given, family,
                       int(rand() * 100000000), year, month, day
            }
        }
    }' >"$3"
}

# Starts tarnel on a file with its standard output on a pipe we read.
start_tarnel() {  # file
    rm -f "$work/out"
    mkfifo "$work/out"
    started=$EPOCHREALTIME
    "$tarnel" --file "$1" >"$work/out" 2>/dev/null &
    tarnel_pid=$!
    exec {out_fd}<"$work/out"
    pids+=("$tarnel_pid")
}

# Waits for the next "Loaded" line; sets loaded_at. Fails on a timeout or an exit.
wait_loaded() {
    local line
    while IFS= read -r -t "$timeout" -u "$out_fd" line; do
        if [[ $line == Loaded* ]]; then
            loaded_at=$EPOCHREALTIME
            return 0
        fi
    done
    return 1
}

stop_tarnel() {
    stop "$tarnel_pid"
    tarnel_pid=
    exec {out_fd}<&-
}

# The first refresh after a load still walks the ring to today; a reload is
# timed from a tile at rest, once its CPU time grows by less than 20 ms in 100 ms.
wait_idle() {
    local ticks_per_second before after
    ticks_per_second=$(getconf CLK_TCK)
    after=$(awk '{ print $14 + $15 }' "/proc/$tarnel_pid/stat")
    while :; do
        sleep 0.1
        before=$after
        after=$(awk '{ print $14 + $15 }' "/proc/$tarnel_pid/stat")
        if awk -v d=$((after - before)) -v hz="$ticks_per_second" 'BEGIN { exit !(d / hz < 0.02) }'; then
            return
        fi
    done
}

high_water_kb() {
    status_field "$tarnel_pid" VmHWM
}

# One load of a file: sets load_s and load_kb (the high-water mark of its
# resident memory), or fails on a timeout.
time_load() {  # file
    start_tarnel "$1"
    if ! wait_loaded; then
        stop_tarnel
        return 1
    fi
    load_kb=$(high_water_kb)
    stop_tarnel
    load_s=$(seconds_between "$started" "$loaded_at")
}

time_awk() {  # file; sets awk_run_s
    local start=$EPOCHREALTIME
    awk "$awk_program" "$1" >/dev/null
    awk_run_s=$(seconds_between "$start" "$EPOCHREALTIME")
}

awk_name=$(readlink -f "$(command -v awk)")
echo "tarnel: $tarnel"
echo "awk:    $awk_name '$awk_program'"
echo "display :$number; $reps repetitions, medians; times from exec to the \"Loaded\" line"
echo

# A one-entry file of each format gives the start-up cost and the memory
# before any entry; the memory per entry is counted from there.
declare -A base_kb base_s
for format in plain vcard; do
    generate "$format" 1 "$work/$format-1"
    runs=() kbs=()
    for ((r = 0; r < reps; r++)); do
        time_load "$work/$format-1" || { echo "bench/load.sh: tarnel did not load a one-entry file" >&2; exit 1; }
        runs+=("$load_s") kbs+=("$load_kb")
    done
    base_s[$format]=$(median "${runs[@]}")
    base_kb[$format]=$(median "${kbs[@]}")
done

printf '%9s  %-6s %11s %10s %8s %12s\n' N format "tarnel s" "awk s" ratio "bytes/entry"
declare -A tarnel_s awk_s done_sizes
for format in plain vcard; do
    given_up=
    for n in "${sizes[@]}"; do
        if [ -n "$given_up" ]; then
            printf '%9s  %-6s %11s\n' "$n" "$format" "skipped"
            continue
        fi
        file=$work/$format-$n
        generate "$format" "$n" "$file"
        cat "$file" >/dev/null  # both readers start from the page cache
        runs=() kbs=() awk_runs=()
        for ((r = 0; r < reps; r++)); do
            if ! time_load "$file"; then
                given_up=1
                break
            fi
            runs+=("$load_s") kbs+=("$load_kb")
            time_awk "$file"
            awk_runs+=("$awk_run_s")
        done
        if [ -n "$given_up" ]; then
            printf '%9s  %-6s %11s\n' "$n" "$format" ">${timeout} s"
            rm -f "$file"
            continue
        fi
        t=$(median "${runs[@]}")
        a=$(median "${awk_runs[@]}")
        kb=$(median "${kbs[@]}")
        tarnel_s[$format,$n]=$t
        awk_s[$format,$n]=$a
        done_sizes[$format]="${done_sizes[$format]:-} $n"
        awk -v n="$n" -v f="$format" -v t="$t" -v a="$a" -v kb="$kb" -v base="${base_kb[$format]}" \
            -v last="$([ "$n" = "${sizes[-1]}" ] && echo 1)" -v out="$ratios" 'BEGIN {
            printf "%9d  %-6s %11.4f %10.4f %8.2f %12.1f\n", n, f, t, a, t / a, (kb - base) * 1024 / n
        if (last) {
            printf "%s load of %d (s)\t%.4f\t%.4f\t%.2f\tratio at most %s\n", f, n, t, a, t / a, f == "plain" ? 6 : 1 >>out
            printf "%s memory per entry (bytes)\t%.1f\t-\t-\tat most 100\n", f, (kb - base) * 1024 / n >>out
        } }'
        [ "$n" = "${sizes[-1]}" ] || rm -f "$file"
    done
done

echo
for format in plain vcard; do
    printf 'start-up (one-entry %s file): %.4f s\n' "$format" "${base_s[$format]}"
done
for format in plain vcard; do
    measured=(${done_sizes[$format]:-})
    if [ ${#measured[@]} -lt 2 ]; then
        continue
    fi
    n1=${measured[-2]} n2=${measured[-1]}
    awk -v f="$format" -v n1="$n1" -v n2="$n2" -v t1="${tarnel_s[$format,$n1]}" -v t2="${tarnel_s[$format,$n2]}" \
        -v a1="${awk_s[$format,$n1]}" -v a2="${awk_s[$format,$n2]}" -v s="${base_s[$format]}" -v out="$ratios" 'BEGIN {
        e = log(n2 / n1)
        printf "growth exponent %s %d -> %d: tarnel %.3f (%.3f without start-up), awk %.3f\n",
               f, n1, n2, log(t2 / t1) / e, log((t2 - s) / (t1 - s)) / e, log(a2 / a1) / e
        printf "%s growth exponent up to %d\t%.3f\t%.3f\t-\tat most 1.15\n", f, n2, log(t2 / t1) / e, log(a2 / a1) / e >>out }'
done

# Reloads of the largest file, each in a fresh tarnel right after its first
# load, so that both medians come from the same stretch of a noisy machine.
for format in plain vcard; do
    measured=(${done_sizes[$format]:-})
    [ ${#measured[@]} -ge 1 ] || continue
    n=${measured[-1]}
    firsts=() reloads=()
    for ((r = 0; r < reps; r++)); do
        start_tarnel "$work/$format-$n"
        wait_loaded || { stop_tarnel; break; }
        first=$(seconds_between "$started" "$loaded_at")
        wait_idle
        sent=$EPOCHREALTIME
        kill -HUP "$tarnel_pid"
        wait_loaded || { stop_tarnel; break; }
        firsts+=("$first")
        reloads+=("$(seconds_between "$sent" "$loaded_at")")
        stop_tarnel
    done
    [ ${#reloads[@]} -gt 0 ] || continue
    awk -v f="$format" -v n="$n" -v first="$(median "${firsts[@]}")" -v r="$(median "${reloads[@]}")" \
        -v k="${#reloads[@]}" -v out="$ratios" 'BEGIN {
        printf "SIGHUP reload %s %d: %.4f s against %.4f s for its first load (medians of %d): ratio %.2f\n",
               f, n, r, first, k, r / first
        printf "%s SIGHUP reload of %d (s)\t%.4f\t%.4f (first load)\t%.2f\tthe same as the first load\n", f, n, r, first, r / first >>out }'
done
