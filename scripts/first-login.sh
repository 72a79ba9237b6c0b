#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# A new user's first login, by the users' guide: for Window Maker, for Fluxbox
# and for startx's ~/.xinitrc, a fresh account (useradd, removed at the end)
# follows the lines of docs/README.user as they are written there, on a
# private Xvfb with dunst on a private session bus. The tile must be docked
# and uncovered, and a notice shown, at the first login; at a second login
# there is still one tile, one watcher and one notifier.
#
#   scripts/first-login.sh [BUILD]        (as root; BUILD defaults to build/)
#
# The lines are taken from the guide itself, so the guide and this check cannot
# drift apart: the setup block that begins "mkdir -p ~/.tarnel", the block
# "tarnel-notify --test" that shows a sample notice, and for each window
# manager the block that runs "editor FILE" and "chmod +x FILE", with FILE
# written from the block whose comment names it. The account's PATH finds
# the build's programs as tarnel, tarnel-import and tarnel-notify, and the
# tree's examples stand for /usr/share/doc/tarnel/examples. Each step says its
# name; a failure names the step and shows what the session wrote.
# FIRST_LOGIN_TIMEOUT (seconds, default 30) bounds every wait. At each first
# login, with the tile docked and the notice on the screen, a screenshot goes
# to BUILD/first-login-SESSION.png. Every account, process and temporary
# folder the run made is removed at its end, also when a step fails or the
# run is interrupted.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
guide=$top/docs/README.user
timeout_seconds=${FIRST_LOGIN_TIMEOUT:-30}

current_step="start"
step() {
    current_step=$*
    echo "first-login.sh: $*"
}
fail() {
    echo "first-login.sh: FAILED at \"$current_step\": $*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] ||
    fail "needs root, to make a new user account for the run (useradd) and remove it afterwards (userdel)"
for tool in Xvfb wmaker startfluxbox fluxbox dunst dunstctl dbus-daemon busctl xwininfo xprop xwd useradd userdel \
            setpriv; do
    command -v "$tool" >/dev/null 2>&1 ||
        fail "$tool is missing (scripts/install-deps.sh first-login installs it)"
done
for program in tarnel tarnel-import tarnel-notify; do
    [ -x "$build/$program" ] || fail "$build/$program is missing (make build)"
done
# /usr/local/bin may hold something else called convert; ImageMagick's is in /usr/bin.
convert=/usr/bin/convert
[ -x "$convert" ] || fail "$convert is missing (scripts/install-deps.sh first-login installs it)"

work=$(mktemp -d /tmp/tarnel-first-login.XXXXXX)
# Until the accounts' cleanup is set up below, the folder alone is there to remove.
trap 'rm -rf "$work"' EXIT
# A signal ends the run through the EXIT trap, which cleans up.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
chmod 0755 "$work"
# Older than all that the accounts make.
touch "$work/started"
# The account finds the build's programs under the names the guide uses.
mkdir "$work/bin"
for program in tarnel tarnel-import tarnel-notify; do
    ln -s "$build/$program" "$work/bin/$program"
done

user=
uid=
gid=
home=
xvfb_pid=
bus_pid=
dunst_pid=
display=
bus_address=
session_pid=

# wait_until SECONDS COMMAND...: polls COMMAND until it succeeds or time runs out.
wait_until() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}
# A process that has ended but is not yet reaped still answers kill -0.
gone() {
    local state
    state=$(ps -o stat= -p "$1" 2>/dev/null) || return 0
    case "$state" in Z*) return 0 ;; *) return 1 ;; esac
}
stop() {  # PID...: TERM, then KILL what is left after 5 s, each by its id
    local pid
    for pid in "$@"; do kill -TERM "$pid" 2>/dev/null || true; done
    for pid in "$@"; do
        wait_until 5 gone "$pid" || kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
# The account's processes, session and servers alike (it was made for this
# run), but for those that have ended already.
account_processes() {
    [ -n "$uid" ] || return 0
    ps -o pid=,stat= -u "$uid" 2>/dev/null | awk '$2 !~ /^Z/ { print $1 }' || true
}
# stop_account_processes [KEPT-PID...]: all the account's processes but these,
# round after round, since one that is ending (a start-up script) may just
# have started another.
stop_account_processes() {
    local kept=" $* " pids pid round
    for round in 1 2 3 4 5 6 7 8 9 10; do
        pids=
        for pid in $(account_processes); do
            case "$kept" in *" $pid "*) ;; *) pids="$pids $pid" ;; esac
        done
        [ -n "$pids" ] || return 0
        [ "$round" -lt 10 ] || echo "first-login.sh: the account's processes$pids are still running" >&2
        # shellcheck disable=SC2086
        stop $pids
    done
}
end_session() {
    # What the session started, the window manager first, then the rest.
    [ -z "$session_pid" ] || stop "$session_pid"
    session_pid=
    stop_account_processes ${xvfb_pid:+"$xvfb_pid"} ${bus_pid:+"$bus_pid"} ${dunst_pid:+"$dunst_pid"}
}
remove_account() {
    [ -n "$user" ] || return 0
    [ -n "$uid" ] || uid=$(id -u "$user" 2>/dev/null) || {
        # useradd did not make it.
        user='' uid='' home=''
        return 0
    }
    end_session
    stop ${dunst_pid:+"$dunst_pid"} ${bus_pid:+"$bus_pid"} ${xvfb_pid:+"$xvfb_pid"}
    dunst_pid='' bus_pid='' xvfb_pid=''
    stop_account_processes
    # What the account left in the shared temporary folders while the uid was
    # its own: the watchers' locks, an X server's socket if it was killed.
    find /tmp /var/tmp /dev/shm -xdev -user "$uid" -newer "$work/started" -delete 2>/dev/null || true
    if getent passwd "$user" >/dev/null; then
        userdel --remove "$user" 2>/dev/null || userdel "$user" || true
    fi
    rm -rf "$home"
    user='' uid='' gid='' home=''
}
cleanup() {
    remove_account
    rm -rf "$work"
}
trap cleanup EXIT

# as_user COMMAND...: runs it as the account, in its home, with a login's
# environment and the session's display and bus. spawn_as_user is the same
# for "spawn_as_user ... &": the background job becomes the command, so that
# $! is its process id.
as_user() {
    (spawn_as_user "$@")
}
spawn_as_user() {
    exec setpriv --reuid="$uid" --regid="$gid" --init-groups \
        env -i --chdir="$home" HOME="$home" USER="$user" LOGNAME="$user" SHELL=/bin/sh \
        PATH="$work/bin:/usr/local/bin:/usr/bin:/bin" TZ="$zone" LANG=C.UTF-8 \
        ${display:+DISPLAY="$display"} ${bus_address:+DBUS_SESSION_BUS_ADDRESS="$bus_address"} "$@"
}

# block_with LINE: the guide's indented block (four spaces) that holds LINE, without its indent.
block_with() {
    awk -v want="$1" '
        /^    / { line = substr($0, 5); text = text line "\n"; if (line == want) found = 1; next }
        { if (found) exit; text = "" }
        END { if (found) printf "%s", text }' "$guide"
}
# file_block FILE: the block whose second line is the comment "# FILE: ...".
file_block() {
    awk -v want="# $1:" '
        /^    / { line = substr($0, 5); text = text line "\n"; n++
                  if (n == 2 && index(line, want) == 1) found = 1; next }
        { if (found) exit; text = ""; n = 0 }
        END { if (found) printf "%s", text }' "$guide"
}

# A zone where it is now past noon, so that today's notice of 09:00 is due at
# the login whenever this runs; "today" is that zone's.
utc_hour=$(date -u +%H)
zone="LOGIN$((10#$utc_hour - 12))"
today=$(TZ=$zone date +%-d.%-m)
year=$(TZ=$zone date +%Y)

new_account() {  # NAME-SUFFIX
    # The run's process id keeps the name apart from any account of someone
    # else's, and from a second run; only an account this run made is removed.
    local name="tarnel-first-$1-$$"
    step "a new account: useradd $name"
    ! getent passwd "$name" >/dev/null || fail "there is an account $name already"
    # Named before useradd runs, so that a signal during it still removes it.
    user=$name
    home="$work/home-$1"
    useradd --create-home --home-dir "$home" --shell /bin/sh --comment "tarnel first login" "$user" ||
        fail "useradd could not make $user"
    uid=$(id -u "$user")
    gid=$(id -g "$user")
    mkdir "$work/$1"
    chown "$uid:$gid" "$work/$1"
}

start_servers() {  # NAME-SUFFIX: the account's own Xvfb, session bus and dunst
    local run=$work/$1
    step "Xvfb for $user"
    spawn_as_user Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$run/display" 2>"$run/xvfb.log" &
    xvfb_pid=$!
    display_known() { grep -q '^[0-9][0-9]*$' "$run/display" 2>/dev/null; }
    wait_until "$timeout_seconds" display_known || fail "Xvfb did not start: $(cat "$run/xvfb.log")"
    display=":$(head -n 1 "$run/display")"

    step "a session bus and dunst for $user"
    cat >"$run/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$run/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
    spawn_as_user dbus-daemon --config-file="$run/bus.conf" --nofork --print-address=3 3>"$run/bus.address" \
        2>"$run/bus.log" &
    bus_pid=$!
    address_known() { [ -s "$run/bus.address" ]; }
    wait_until "$timeout_seconds" address_known || fail "dbus-daemon did not start: $(cat "$run/bus.log")"
    bus_address=$(head -n 1 "$run/bus.address")
    spawn_as_user dunst >"$run/dunst.log" 2>&1 &
    dunst_pid=$!
    server_up() { as_user busctl --user status org.freedesktop.Notifications >/dev/null 2>&1; }
    wait_until "$timeout_seconds" server_up || fail "dunst did not take its name: $(cat "$run/dunst.log")"
}

# run_guide_lines TEXT: each line as the account types it; "editor FILE" writes
# FILE with the guide's block for it.
run_guide_lines() {
    local line file text
    while IFS= read -r line; do
        [ -n "$line" ] || continue
        echo "    \$ $line"
        case "$line" in
            "editor "*)
                file=${line#editor }
                text=$(file_block "$file")
                [ -n "$text" ] || fail "the guide has no block that begins with the comment \"# $file:\""
                printf '%s\n' "$text" | as_user sh -c "cat >$file" || fail "could not write $file"
                ;;
            *)
                line=${line//\/usr\/share\/doc\/tarnel\/examples\//$top/examples/}
                as_user sh -c "$line" || fail "\"$line\" failed"
                ;;
        esac
    done
}

session_log() {
    echo "--- $home/.xsession-errors:" >&2
    cat "$home/.xsession-errors" >&2 2>/dev/null || true
}

root_id=
tile=
# The tile: the icon window named in the main window's WM_HINTS, reparented by
# the window manager (the Dock's tile, the slit) and viewable.
docked() {
    local main hints parent
    root_id=$(as_user xwininfo -root | awk '/Window id:/ { print $4; exit }')
    main=$(as_user xwininfo -root -tree 2>/dev/null | awk '/\("tarnel" "DockApp"\)/ { print $1; exit }')
    [ -n "$main" ] || return 1
    hints=$(as_user xprop -id "$main" WM_HINTS 2>/dev/null) || return 1
    tile=$(printf '%s\n' "$hints" | sed -n 's/.*window id # to use for icon: *\(0x[0-9a-f]*\).*/\1/p')
    [ -n "$tile" ] || return 1
    parent=$(as_user xwininfo -children -id "$tile" 2>/dev/null | awk '/Parent window id:/ { print $4; exit }')
    [ -n "$parent" ] && [ "$parent" != "$root_id" ] || return 1
    as_user xwininfo -id "$tile" 2>/dev/null | grep -q 'Map State: IsViewable'
}

# geometry WINDOW: "x y width height" on the screen
geometry() {
    as_user xwininfo -id "$1" | awk '/Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 }
        /^  Width:/ { w = $2 } /^  Height:/ { h = $2 } END { print x, y, w, h }'
}

# Nothing viewable above the tile's top-level window covers it: a toolbar
# over the slit would hide the tile's last row.
uncovered() {
    local top_window tx ty tw th window x y w h
    top_window=$tile
    while :; do
        local parent
        parent=$(as_user xwininfo -children -id "$top_window" | awk '/Parent window id:/ { print $4; exit }')
        [ "$parent" = "$root_id" ] && break
        top_window=$parent
    done
    read -r tx ty tw th < <(geometry "$tile")
    if ! { [ "$tx" -ge 0 ] && [ "$ty" -ge 0 ] && [ $((tx + tw)) -le 640 ] && [ $((ty + th)) -le 480 ]; }; then
        fail "the tile lies outside the screen, at $tw x $th + $tx + $ty"
    fi
    # xwininfo lists the root's children from the top of the stack down.
    for window in $(as_user xwininfo -root -children | awk '/^     0x/ { print $1 }'); do
        [ "$((window))" != "$((top_window))" ] || break
        as_user xwininfo -id "$window" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
        read -r x y w h < <(geometry "$window")
        if [ "$x" -lt $((tx + tw)) ] && [ "$tx" -lt $((x + w)) ] && [ "$y" -lt $((ty + th)) ] &&
            [ "$ty" -lt $((y + h)) ]; then
            fail "window $window ($w x $h + $x + $y) covers the tile ($tw x $th + $tx + $ty)"
        fi
    done
}

# notices_shown [displayed|waiting|history]: how many notices dunst has on the
# screen now (or queued for it, or closed).
notices_shown() {
    as_user dunstctl count "${1:-displayed}" 2>/dev/null || echo 0
}
# noticed TEXT: dunst shows a notice, and once it is closed, as the user closes
# it, its history holds TEXT. dunst keeps a notice on the screen out of its
# history until then; with the stock timeouts and tarnel-notify's
# expire_timeout 0 it stays there until closed.
noticed() {
    local want=$1
    one_shown() { [ "$(notices_shown)" -ge 1 ]; }
    wait_until "$timeout_seconds" one_shown || return 1
    as_user dunstctl close-all >/dev/null 2>&1 || return 1
    in_history() { as_user dunstctl history 2>/dev/null | grep -qF "$want"; }
    wait_until "$timeout_seconds" in_history
}
# screenshot SESSION: the whole screen, as BUILD/first-login-SESSION.png.
screenshot() {
    local png=$build/first-login-$1.png
    as_user xwd -root -silent | "$convert" xwd:- "png:$png" || fail "no screenshot in $png"
    echo "first-login.sh: the screen is in $png"
}

count_processes() {  # NAME: the account's processes of that name
    # shellcheck disable=SC2009 # by the account's id, not by a name pattern
    ps -o comm= -u "$uid" | grep -cx "$1" || true
}

login() {  # WM-COMMAND: a login to the session that command starts
    spawn_as_user sh -c "exec $1 >>\"\$HOME/.xsession-errors\" 2>&1" &
    session_pid=$!
}

check_first_login() {  # WM SESSION-NAME
    step "$1: the one-shot import wrote ~/.tarnel/data from ~/.tarnel/mine"
    written() { [ -s "$home/.tarnel/data" ]; }
    wait_until "$timeout_seconds" written || { session_log; fail "there is no $home/.tarnel/data"; }
    step "$1: the tile is docked, at the first login"
    wait_until "$timeout_seconds" docked || { session_log; fail "no docked, viewable tile after ${timeout_seconds} s"; }
    step "$1: nothing covers the tile"
    uncovered
    step "$1: a notice of today's birthday on the screen, at the first login"
    on_screen() { [ "$(notices_shown)" -ge 1 ]; }
    wait_until "$timeout_seconds" on_screen || { session_log; fail "dunst shows no notice"; }
    screenshot "$2"
    step "$1: the notice, closed, says \"First Login turns 28 today\""
    noticed 'First Login turns 28 today' || { session_log; fail "dunst was given no notice \"First Login turns 28 today\""; }
}

# A logout: the window manager and the tile end with the X session; the
# watcher and the notifier, which need no display, may stay.
logout() {
    local pids
    [ -z "$session_pid" ] || stop "$session_pid"
    session_pid=
    pids=$(ps -o pid=,comm= -u "$uid" | awk -v keep="${xvfb_pid:-none} ${bus_pid:-none} ${dunst_pid:-none}" '
        BEGIN { split(keep, k, " "); for (i in k) kept[k[i]] = 1 }
        !($1 in kept) && $2 != "tarnel-import" && $2 != "tarnel-notify" { print $1 }')
    # shellcheck disable=SC2086
    [ -z "$pids" ] || stop $pids
}

check_second_login() {  # WM LOGIN-COMMAND
    step "$1: a second login, with the first one's watcher and notifier still running"
    logout
    local said_before
    said_before=$(wc -l <"$home/.xsession-errors")
    login "$2"
    wait_until "$timeout_seconds" docked || { session_log; fail "no docked tile at the second login"; }
    # The second watcher and notifier have started, and said why they end.
    both_said() {
        tail -n +"$((said_before + 1))" "$home/.xsession-errors" | grep -q 'is kept current already by' &&
            tail -n +"$((said_before + 1))" "$home/.xsession-errors" | grep -q 'tarnel-notify: already running as'
    }
    wait_until "$timeout_seconds" both_said || {
        session_log
        fail "the second watcher and notifier did not say that the first ones keep running"
    }
    one_each() {
        [ "$(count_processes tarnel)" = 1 ] && [ "$(count_processes tarnel-import)" = 1 ] &&
            [ "$(count_processes tarnel-notify)" = 1 ]
    }
    # The one-shot import ends, and a second watcher or notifier ends at once.
    wait_until "$timeout_seconds" one_each || {
        session_log
        fail "$(count_processes tarnel) tarnel, $(count_processes tarnel-import) tarnel-import and" \
            "$(count_processes tarnel-notify) tarnel-notify running, not one of each"
    }
    # dunst holds the sample notice and the first login's, both closed, and no other.
    step "$1: no second notice of the birthday"
    if ! { [ "$(notices_shown displayed)" = 0 ] && [ "$(notices_shown waiting)" = 0 ] &&
        [ "$(notices_shown history)" = 2 ]; }; then
        session_log
        fail "dunst shows $(notices_shown displayed) notice(s), queues $(notices_shown waiting) and holds" \
            "$(notices_shown history) closed, not the sample notice and the first login's notice alone"
    fi
}

setup_lines() {
    step "the guide's first steps: the list ~/.tarnel/mine"
    local lines
    lines=$(block_with "mkdir -p ~/.tarnel")
    [ -n "$lines" ] || fail "the guide has no block with the line \"mkdir -p ~/.tarnel\""
    run_guide_lines <<<"$lines"
    step "the guide's sample notice: tarnel-notify --test"
    lines=$(block_with "tarnel-notify --test")
    [ -n "$lines" ] || fail "the guide has no block with the line \"tarnel-notify --test\""
    run_guide_lines <<<"$lines"
    noticed 'Ada Lovelace turns 37 today' || fail "dunst shows no sample notice \"Ada Lovelace turns 37 today\""
    # No address book: a fresh account has none, and the guide's lines with -a
    # must write the data file from the list alone.
    # 28 years back, a 29 February is a date as well.
    step "a birthday of today, added to ~/.tarnel/mine by hand"
    as_user sh -c "echo '$today.$((year - 28)) First Login' >>~/.tarnel/mine" || fail "could not add it"
}

# --- Window Maker -------------------------------------------------------------
new_account wmaker
start_servers wmaker
setup_lines
step "Window Maker: the guide's lines for its autostart file"
lines=$(block_with "chmod +x ~/GNUstep/Library/WindowMaker/autostart")
[ -n "$lines" ] || fail "the guide has no block with \"chmod +x ~/GNUstep/Library/WindowMaker/autostart\""
run_guide_lines <<<"$lines"
step "Window Maker: the first login"
login wmaker
check_first_login "Window Maker" wmaker
check_second_login "Window Maker" wmaker
remove_account

# --- Fluxbox ------------------------------------------------------------------
new_account fluxbox
start_servers fluxbox
setup_lines
step "Fluxbox: the guide's lines for ~/.fluxbox/startup"
lines=$(block_with "chmod +x ~/.fluxbox/startup")
[ -n "$lines" ] || fail "the guide has no block with \"chmod +x ~/.fluxbox/startup\""
run_guide_lines <<<"$lines"
step "Fluxbox: the guide's line for the slit in ~/.fluxbox/init"
slit=$(grep -m 1 '^    session\.screen0\.slit\.placement:' "$guide" | sed 's/^    //') ||
    fail "the guide has no line session.screen0.slit.placement"
as_user sh -c "printf '%s\n' '$slit' >>~/.fluxbox/init" || fail "could not write ~/.fluxbox/init"
step "Fluxbox: the first login"
login startfluxbox
check_first_login "Fluxbox" fluxbox
check_second_login "Fluxbox" startfluxbox
remove_account

# --- startx: ~/.xinitrc with Window Maker ------------------------------------
new_account xinitrc
start_servers xinitrc
setup_lines
step "startx: the guide's lines for ~/.xinitrc"
lines=$(block_with "chmod +x ~/.xinitrc")
[ -n "$lines" ] || fail "the guide has no block with \"chmod +x ~/.xinitrc\""
run_guide_lines <<<"$lines"
step "startx: the first login (xinit runs ~/.xinitrc as the session)"
# shellcheck disable=SC2088 # the account's shell expands the ~
login "~/.xinitrc"
check_first_login "startx" xinitrc
# shellcheck disable=SC2088
check_second_login "startx" "~/.xinitrc"
remove_account

echo "first-login.sh: the first logins went as the guide says, under Window Maker, Fluxbox and startx"
