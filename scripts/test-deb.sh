#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs the package's autopkgtest (debian/tests) against the package that
# scripts/build-deb.sh left in OUTDIR, on this machine: autopkgtest's null
# runner installs the package here, with what its tests depend on.
#
#   scripts/test-deb.sh OUTDIR
#
# The log and the test's output land in OUTDIR/autopkgtest.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi
if ! command -v autopkgtest >/dev/null 2>&1; then
    echo "test-deb.sh: autopkgtest is missing (scripts/install-deps.sh deb-test installs it)" >&2
    exit 1
fi

source_dir=$(cd "$(dirname "$0")/.." && pwd)
out=$(cd "$1" && pwd)
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
deb=$out/tarnel_${version}_$(dpkg --print-architecture).deb
if [ ! -f "$deb" ]; then
    echo "test-deb.sh: no $deb; make deb builds it" >&2
    exit 1
fi

# autopkgtest takes the tests from a source tree; debian/ is all they need, and
# a copy of it keeps the build folders out of the testbed.
tree=$out/autopkgtest-source
results=$out/autopkgtest
rm -rf "$tree" "$results"
mkdir -p "$tree"
cp -R "$source_dir/debian" "$tree/"

echo "\$ autopkgtest $(basename "$deb") $(basename "$tree")/ -- null"
autopkgtest --output-dir "$results" "$deb" "$tree/" -- null
