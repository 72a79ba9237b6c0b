#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Renders icons/tarnel.svg to the PNG sizes of the hicolor theme, as
# icons/hicolor/SIZExSIZE/apps/tarnel.png, with rsvg-convert (librsvg2-bin).
# The package test renders the SVG again and compares the pixels, so after a
# change to the drawing this is run and its PNGs committed with it.
#
#   scripts/render-icons.sh
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
render=/usr/bin/rsvg-convert
[ -x "$render" ] || { echo "render-icons.sh: $render is missing (librsvg2-bin)" >&2; exit 1; }

# The sizes the theme's index names for apps; CMakeLists.txt installs the same.
for size in 16 22 24 32 48 64 128 256; do
    folder=$top/icons/hicolor/${size}x${size}/apps
    mkdir -p "$folder"
    "$render" -w "$size" -h "$size" -o "$folder/tarnel.png" "$top/icons/tarnel.svg"
    echo "$folder/tarnel.png"
done
