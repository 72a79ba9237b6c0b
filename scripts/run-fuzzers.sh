#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs each named libFuzzer target from a fuzz build for a fixed time, on
# FUZZ_JOBS processes at once (default: one per CPU), and ends with one line per
# target: how many inputs all its processes ran, and whether one found a problem.
#
#   FUZZ_JOBS=N scripts/run-fuzzers.sh BUILD_DIR SECONDS TARGET...
#
# Each target keeps its growing corpus in BUILD_DIR/corpus/TARGET and starts
# from the seed folders its line in the table below names, and from the example
# data files. A problem is saved as BUILD_DIR/TARGET-crash-..., -timeout-... or
# -oom-...; what the processes printed is in BUILD_DIR/logs/TARGET. FUZZ_JOBS=1
# runs one process in the foreground, as libFuzzer alone would. More processes
# run as libFuzzer's -jobs, each its own fuzzer, which share the corpus folder
# and read each other's finds; side by side, that ran a little more inputs in
# the same minutes than -fork, and each process reports its own count
# (docs/performance.md).
set -euo pipefail

# One line per target: its name, the folders under the tree its seeds come
# from, and any libFuzzer options of its own. tests/fuzz/TARGET.dict, when
# there is one, is passed as the target's dictionary.
targets='
fuzz_plain_reader  tests/fuzz/seeds/plain
fuzz_vcard_reader  tests/fuzz/seeds/vcard tests/data/vcard-real
fuzz_import        tests/fuzz/seeds/import tests/fuzz/seeds/vcard tests/fuzz/seeds/plain tests/data/vcard-real -max_len=1048576
fuzz_books         tests/fuzz/seeds/books -max_len=262144
fuzz_book_configs  tests/fuzz/seeds/book_configs
fuzz_notify        tests/fuzz/seeds/notify
'
# Every target: an input that takes longer than this many seconds is a finding,
# not a pause (a loaded machine still runs every input here in well under one).
timeout_seconds=5

if [ $# -lt 3 ]; then
    echo "usage: $0 BUILD_DIR SECONDS TARGET..." >&2
    exit 2
fi
build_dir=$(cd "$1" && pwd)
seconds=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 1)}
case $jobs in
'' | *[!0-9]* | 0)
    echo "run-fuzzers.sh: FUZZ_JOBS must be a number of processes, not '$jobs'" >&2
    exit 2
    ;;
esac

# The libFuzzer report lines of one process: the number of inputs it ran.
inputs_in() {
    sed -n 's/^stat::number_of_executed_units: *\([0-9][0-9]*\).*/\1/p' "$@" | awk '{ n += $1 } END { print n + 0 }'
}

# The problems saved under prefix that were not there before the run.
new_findings() {
    local prefix=$1 before=$2 file
    for file in "$prefix"crash-* "$prefix"timeout-* "$prefix"oom-* "$prefix"leak-* "$prefix"slow-unit-*; do
        [ -e "$file" ] || continue
        grep -qxF -- "$file" "$before" || printf '%s\n' "$file"
    done
}

summary=()
status=0
for target in "$@"; do
    binary=$(find "$build_dir" -type f -name "$target" -perm -u+x -print -quit)
    if [ -z "$binary" ]; then
        echo "run-fuzzers.sh: no $target in $build_dir" >&2
        summary+=("$target: not built, so not run")
        status=1
        continue
    fi
    line=$(printf '%s\n' "$targets" | awk -v t="$target" '$1 == t')
    seeds=()
    options=()
    if [ -n "$line" ]; then
        read -r -a words <<<"$line"
        for word in "${words[@]:1}"; do
            case $word in
            -*) options+=("$word") ;;
            *) seeds+=("tree/$word") ;;
            esac
        done
    else
        # A target without a line: the seed folder its name suggests, if any.
        kind=${target#fuzz_}
        kind=${kind%_reader}
        [ -d "$root/tests/fuzz/seeds/$kind" ] && seeds+=("tree/tests/fuzz/seeds/$kind")
    fi
    seeds+=(tree/examples)
    [ -f "$root/tests/fuzz/$target.dict" ] && options+=("-dict=tree/tests/fuzz/$target.dict")

    corpus=$build_dir/corpus/$target
    logs=$build_dir/logs/$target
    prefix=$build_dir/$target-
    mkdir -p "$corpus"
    rm -rf "$logs"
    mkdir -p "$logs"
    # libFuzzer starts its processes through the shell with its arguments
    # joined unquoted, so a blank in a path would split it: the fuzzers run in
    # the log folder and reach everything through links named without one.
    ln -s "$build_dir" "$logs/build"
    ln -s "$root" "$logs/tree"
    before=$logs/findings-before
    new_findings "$prefix" /dev/null >"$before"

    # The plain reader reports every rejected line on standard error: each
    # process keeps only libFuzzer's own lines and any crash report.
    fuzzer=("build/${binary#"$build_dir"/}" -max_total_time="$seconds" -timeout="$timeout_seconds"
        -print_final_stats=1 -close_fd_mask=2 -artifact_prefix="build/$target-" "${options[@]}")
    echo "== $target for ${seconds}s on $jobs $([ "$jobs" = 1 ] && echo process || echo processes)"
    started=$(date +%s)
    failed=0
    if [ "$jobs" = 1 ]; then
        (cd "$logs" && "${fuzzer[@]}" "build/corpus/$target" "${seeds[@]}" 2>&1 | tee fuzz-0.log) || failed=1
    else
        # Each job writes its lines to fuzz-N.log in the folder it starts in.
        (cd "$logs" && "${fuzzer[@]}" -jobs="$jobs" -workers="$jobs" "build/corpus/$target" "${seeds[@]}") ||
            failed=1
    fi
    elapsed=$(($(date +%s) - started))
    inputs=$(inputs_in "$logs"/fuzz-*.log)
    findings=$(new_findings "$prefix" "$before")
    where="$jobs $([ "$jobs" = 1 ] && echo process || echo processes)"
    if [ -n "$findings" ]; then
        summary+=("$target: $inputs inputs run on $where in $elapsed s, found a problem: $(printf '%s\n' "$findings" | paste -sd ' ')")
        status=1
    elif [ "$failed" = 1 ] || grep -qE '^(==[0-9]+==ERROR|SUMMARY: |MS: )' "$logs"/fuzz-*.log; then
        # Ended badly without a saved input: what it printed says why.
        summary+=("$target: $inputs inputs run on $where in $elapsed s, found a problem: $logs")
        status=1
    else
        summary+=("$target: $inputs inputs run on $where in $elapsed s, nothing found")
    fi
done
printf '%s\n' "${summary[@]}"
exit $status
