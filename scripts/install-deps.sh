#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Installs the Debian packages that tarnel's build, tests, demo and fuzzing need,
# but only those that are missing; prints nothing when everything is there.
#
#   scripts/install-deps.sh [build] [check] [run] [deb] [deb-test] [fuzz] [perf] [first-login] [all]
#
# Without an argument it installs what `make check` and `make run` need.
set -euo pipefail

# Compiler, CMake and the libraries the programs link (ICU: tarnel-import's
# romanization of names; SQLite: its reading of Thunderbird's and Evolution's books;
# sd-bus: tarnel-notify's calls to the desktop's notification service).
build_packages=(build-essential cmake libx11-dev libxext-dev libxpm-dev libicu-dev libsqlite3-dev
                libsystemd-dev pkg-config)
# The X server's "fixed" font (rows, xmessage) and a scalable one for Window Maker.
font_packages=(xfonts-base fonts-dejavu-core)
# make deb: the Debian package tools; lintian judges the result.
deb_packages=(debhelper dpkg-dev lintian)
# Unit tests (time zone data for the daylight-saving cases), and whole-program
# tests against a private X server and Window Maker, and the package test, which
# builds the .deb; strace delivers a signal to tarnel-import at a chosen system
# call, and setpriv (util-linux) runs it as another user. tarnel-notify's tests
# run dunst on a private dbus-daemon, and read what it was sent with busctl (systemd).
# The package test renders the icon's SVG with rsvg-convert (librsvg2-bin) and
# compares its pixels with the PNG's through convert (imagemagick), and checks
# the desktop entry with desktop-file-validate (desktop-file-utils).
check_packages=(libgtest-dev libxtst-dev xvfb x11-utils faketime tzdata wmaker strace util-linux
                dunst dbus-daemon systemd sqlite3 librsvg2-bin imagemagick desktop-file-utils
                "${font_packages[@]}" "${deb_packages[@]}")
# make deb-test: autopkgtest runs debian/tests on the installed package, which
# starts the programs on Xvfb and finds the tile with xwininfo and xprop, and
# runs tarnel-notify against dunst on a private dbus-daemon, read back with
# dunstctl and busctl (systemd).
deb_test_packages=(autopkgtest xvfb x11-utils xfonts-base dunst dbus-daemon systemd "${deb_packages[@]}")
# make run: xmessage for the pop-up, and for the headless path Xvfb, Window Maker,
# xwininfo/xprop (x11-utils), xwd (x11-apps) and convert (imagemagick).
run_packages=(x11-utils xvfb wmaker x11-apps imagemagick "${font_packages[@]}")
# make first-login: a new account follows the users' guide under Window Maker
# and under Fluxbox on Xvfb, with dunst on a private dbus-daemon (busctl and
# dunstctl read it); useradd and userdel (passwd) make and remove the account,
# setpriv (util-linux) runs as it, xwininfo and xprop (x11-utils) find the tile,
# xwd (x11-apps) and convert (imagemagick) take the screenshot of each login.
first_login_packages=(xvfb wmaker fluxbox x11-utils dunst dbus-daemon systemd util-linux passwd
                      x11-apps imagemagick "${font_packages[@]}")
# make fuzz: clang; its libFuzzer runtime (libclang-rt-*-dev) comes as a recommended package.
fuzz_packages=(clang)
# make bench: bench/idle.sh measures the idle tile beside another dock app,
# wmtime, and compiles its launch timer against libX11 (from the build group);
# bench/load.sh times loading under Xvfb beside Debian's awk (mawk);
# bench/import_memory.sh takes peak memory from GNU time; bench/books.sh builds
# a Thunderbird book with the sqlite3 program; bench/notify.sh runs tarnel-notify
# against dunst on a private dbus-daemon (busctl, from systemd, sees it up)
# and fakes the date of its reads with faketime.
perf_packages=(xvfb wmaker x11-utils wmtime mawk time sqlite3 dunst dbus-daemon systemd faketime
               "${font_packages[@]}")

groups=("$@")
if [ ${#groups[@]} -eq 0 ]; then
    groups=(check run)
fi

wanted=()
for group in "${groups[@]}"; do
    case "$group" in
        build) wanted+=("${build_packages[@]}") ;;
        check) wanted+=("${build_packages[@]}" "${check_packages[@]}") ;;
        run) wanted+=("${build_packages[@]}" "${run_packages[@]}") ;;
        deb) wanted+=("${build_packages[@]}" "${deb_packages[@]}") ;;
        deb-test) wanted+=("${build_packages[@]}" "${deb_test_packages[@]}") ;;
        fuzz) wanted+=("${build_packages[@]}" "${fuzz_packages[@]}") ;;
        first-login) wanted+=("${build_packages[@]}" "${first_login_packages[@]}") ;;
        perf) wanted+=("${build_packages[@]}" "${perf_packages[@]}") ;;
        all) wanted+=("${build_packages[@]}" "${check_packages[@]}" "${run_packages[@]}"
                      "${deb_test_packages[@]}" "${fuzz_packages[@]}" "${perf_packages[@]}"
                      "${first_login_packages[@]}") ;;
        *) echo "install-deps.sh: unknown group '$group' (build, check, run, deb, deb-test, fuzz, perf, first-login, all)" >&2
           exit 2 ;;
    esac
done

if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
    echo "install-deps.sh: not a Debian system; make sure these (or their equivalents) are installed:" >&2
    printf '  %s\n' $(printf '%s\n' "${wanted[@]}" | sort -u) >&2
    exit 0
fi

missing=()
for package in $(printf '%s\n' "${wanted[@]}" | sort -u); do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    if [ "$status" != "installed" ]; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
        echo "install-deps.sh: missing packages: ${missing[*]}" >&2
        echo "install-deps.sh: not root and no sudo; install them by hand" >&2
        exit 1
    fi
    sudo=(sudo)
fi

echo "install-deps.sh: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q "${missing[@]}"
