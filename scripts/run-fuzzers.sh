#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs each named libFuzzer target from a fuzz build for a fixed time.
#
#   scripts/run-fuzzers.sh BUILD_DIR SECONDS TARGET...
#
# Each target keeps its growing corpus in BUILD_DIR/corpus/TARGET and starts from
# the checked-in seeds (tests/fuzz/seeds/plain for fuzz_plain_reader, and so on;
# fuzz_import takes the vCard seeds too), the real-world vCard exports under
# tests/data (for fuzz_vcard_reader and fuzz_import) and the example data files.
set -euo pipefail

if [ $# -lt 3 ]; then
    echo "usage: $0 BUILD_DIR SECONDS TARGET..." >&2
    exit 2
fi
build_dir=$1
seconds=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)

status=0
for target in "$@"; do
    binary=$(find "$build_dir" -type f -name "$target" -perm -u+x -print -quit)
    if [ -z "$binary" ]; then
        echo "run-fuzzers.sh: no $target in $build_dir" >&2
        status=1
        continue
    fi
    corpus="$build_dir/corpus/$target"
    mkdir -p "$corpus"
    kind=${target#fuzz_}
    kind=${kind%_reader}
    seeds=()
    [ -d "$root/tests/fuzz/seeds/$kind" ] && seeds+=("$root/tests/fuzz/seeds/$kind")
    # The importer reads vCards too: it starts from their seeds as well.
    [ "$kind" = import ] && seeds+=("$root/tests/fuzz/seeds/vcard")
    if [ "$kind" = vcard ] || [ "$kind" = import ]; then
        seeds+=("$root/tests/data/vcard-real")
    fi
    seeds+=("$root/examples")
    echo "== $target for ${seconds}s"
    # The plain reader reports every rejected line on standard error: keep only
    # libFuzzer's own lines and any crash report.
    if ! "$binary" -max_total_time="$seconds" -print_final_stats=1 -close_fd_mask=2 \
            -artifact_prefix="$build_dir/$target-" "$corpus" "${seeds[@]}"; then
        echo "run-fuzzers.sh: $target found a problem; the input is in $build_dir/$target-*" >&2
        status=1
    fi
done
exit $status
