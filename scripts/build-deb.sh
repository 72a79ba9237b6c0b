#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Builds tarnel's Debian binary package from a copy of the source tree, so the
# build writes nothing outside OUTDIR, and has lintian judge the result.
#
#   scripts/build-deb.sh OUTDIR
#
# The copy is OUTDIR/tarnel-VERSION; the .deb, .buildinfo and .changes land in
# OUTDIR. OUTDIR must be outside the tree or in an ignored folder such as build/.
# JOBS (default 2) is the number of compilers and tests the package build runs
# at once. The package build runs the project's tests unless DEB_BUILD_OPTIONS
# holds nocheck. lintian judges the package with its pedantic tags too, and
# any tag it shows fails the build.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 OUTDIR" >&2
    exit 2
fi
for tool in dpkg-buildpackage dpkg-parsechangelog dh lintian; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "build-deb.sh: $tool is missing (scripts/install-deps.sh deb installs it)" >&2
        exit 1
    fi
done

source_dir=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
tree=$out/tarnel-$version

# A fresh copy each time, and no package left from an earlier run.
rm -rf "$tree"
rm -f "$out"/tarnel_* "$out"/tarnel-dbgsym_*
mkdir -p "$tree"
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # What the checkout shows: tracked files that still exist, and new ones that
    # are not ignored (the build folders are).
    (cd "$source_dir" &&
        git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do
            [ -e "$file" ] && printf '%s\0' "$file"
        done |
        tar --null --verbatim-files-from -T - -cf -) | tar -xf - -C "$tree"
else
    tar -C "$source_dir" --exclude=./.git --exclude='./build*' -cf - . | tar -xf - -C "$tree"
fi

# The package build is its own make; it inherits nothing from a make that called us.
(
    cd "$tree"
    unset MAKEFLAGS MFLAGS MAKELEVEL
    dpkg-buildpackage -us -uc -b --jobs-try="${JOBS:-2}"
)

changes=$out/tarnel_${version}_${arch}.changes
deb=$out/tarnel_${version}_${arch}.deb
echo "\$ lintian --display-info --pedantic $(basename "$changes")"
lintian --display-info --pedantic --fail-on error,warning,info,pedantic "$changes"
echo "Package: $deb"
