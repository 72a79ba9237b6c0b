# SPDX-License-Identifier: GPL-2.0-or-later
# Shell helpers the benchmark scripts share; sourced, not run. A script sets
# `seconds`, `reps`, `limit` and `ratios` where it uses the helpers that read
# them, and calls bench_work before anything that writes to $work.
# shellcheck shell=bash disable=SC2154

bench_name=bench/${0##*/}  # for messages: bench/watch.sh
wait_pause=0.002           # wait_for's pause between two tries, in seconds

# bench_work NAME: makes $work, the scratch folder, and has bench_cleanup run at exit.
bench_work() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/tarnel-$1.XXXXXX")
    pids=()
    trap bench_cleanup EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
}

# bench_cleanup: ends what still runs (last started first), Window Maker, the X server, then removes $work.
bench_cleanup() {
    local i
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop "${pids[$i]}"; done
    [ -z "${wmaker_pid:-}" ] || stop_wmaker
    [ -z "${xvfb_pid:-}" ] || stop "$xvfb_pid"
    rm -rf "$work"
}

# alive PID: whether the process still runs.
alive() { kill -0 "$1" 2>/dev/null; }

# stop PID: ends a process this script started, waits for it and drops it from $pids.
stop() {
    local pid kept=()
    kill -TERM "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
    for pid in "${pids[@]}"; do [ "$pid" = "$1" ] || kept+=("$pid"); done
    pids=("${kept[@]}")
}

# wait_for SECONDS COMMAND...: polls COMMAND until it succeeds; fails, saying so, once SECONDS have passed.
wait_for() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "$bench_name: timed out waiting for: $*" >&2
            return 1
        fi
        sleep "$wait_pause"
    done
}

# display_known: whether Xvfb has written its display number to $work/display.
display_known() { [ -s "$work/display" ] && grep -q '^[0-9][0-9]*$' "$work/display"; }

# start_xvfb [OPTION...]: a private X server on a display it picks itself (-displayfd); exports DISPLAY.
# shellcheck disable=SC2120  # most scripts pass no option
start_xvfb() {
    Xvfb -displayfd 3 "$@" -screen 0 640x480x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    xvfb_pid=$!
    wait_for 20 display_known || { cat "$work/xvfb.log" >&2; return 1; }
    DISPLAY=:$(head -n 1 "$work/display")
    export DISPLAY
}

# wm_ready: whether a window manager has taken the screen of $DISPLAY.
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }

# start_wmaker: Window Maker on $DISPLAY with its home in $work/home, once it manages the screen.
start_wmaker() {
    mkdir -p "$work/home"
    env HOME="$work/home" WMAKER_USER_ROOT="$work/home/GNUstep" GNUSTEP_USER_ROOT="$work/home/GNUstep" \
        wmaker --no-autolaunch --dont-restore >"$work/wmaker.log" 2>&1 &
    wmaker_pid=$!
    wait_for 30 wm_ready || { cat "$work/wmaker.log" >&2; return 1; }
}

# stop_wmaker: ends Window Maker and waits (5 s at most) for the child it runs itself in.
stop_wmaker() {
    # The parent reaps that child before it ends, but the child saves its
    # state in the home folder as it ends, so $work goes only once it has gone.
    local pid children tries
    children=$(pgrep -P "$wmaker_pid" 2>/dev/null || true)
    for pid in $children; do kill -TERM "$pid" 2>/dev/null || true; done
    stop "$wmaker_pid"
    for pid in $children; do
        tries=50
        while alive "$pid" && [ "$tries" -gt 0 ]; do
            sleep 0.1
            tries=$((tries - 1))
        done
    done
    wmaker_pid=
}

# cpu_ns PID: the user + system time the process has had, in ns (/proc/PID/schedstat).
cpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat"; }

# status_field PID NAME: one figure of /proc/PID/status, e.g. VmRSS (in kB) or nonvoluntary_ctxt_switches.
status_field() { awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"; }

# switches PID: the voluntary context switches so far, each a sleep that something ended.
switches() { status_field "$1" voluntary_ctxt_switches; }

# rss_kib PID: the resident memory now, in KiB.
rss_kib() { status_field "$1" VmRSS; }

# per_minute COUNT: COUNT in $seconds as a rate per minute.
per_minute() { awk -v n="$1" -v s="$seconds" 'BEGIN { printf "%.2f", n * 60 / s }'; }

# ms_per_minute NS: CPU time NS in $seconds as ms per minute.
ms_per_minute() { awk -v n="$1" -v s="$seconds" 'BEGIN { printf "%.3f", n / 1e6 * 60 / s }'; }

# beside_idle_tile PID TILE NAME FIGURE: PID and the idle tile TILE through $seconds, as a table and two $ratios lines.
beside_idle_tile() {
    local pid=$1 tile=$2 p_switches p_cpu t_switches t_cpu
    p_switches=$(switches "$pid"); p_cpu=$(cpu_ns "$pid")
    t_switches=$(switches "$tile"); t_cpu=$(cpu_ns "$tile")
    sleep "$seconds"
    alive "$pid" || { echo "$bench_name: $3 ended" >&2; return 1; }
    p_switches=$(($(switches "$pid") - p_switches)); p_cpu=$(($(cpu_ns "$pid") - p_cpu))
    t_switches=$(($(switches "$tile") - t_switches)); t_cpu=$(($(cpu_ns "$tile") - t_cpu))
    echo
    printf '| %-28s | %14s | %14s |\n' "figure" "$3" "idle tile"
    printf '|------------------------------|----------------|----------------|\n'
    printf '| %-28s | %14s | %14s |\n' "wakeups in the interval" "$p_switches" "$t_switches"
    printf '| %-28s | %14s | %14s |\n' "wakeups per minute" "$(per_minute "$p_switches")" "$(per_minute "$t_switches")"
    printf '| %-28s | %14s | %14s |\n' "CPU per minute (ms)" "$(ms_per_minute "$p_cpu")" "$(ms_per_minute "$t_cpu")"
    printf '| %-28s | %14s | %14s |\n' "resident memory (KiB)" "$(rss_kib "$pid")" "$(rss_kib "$tile")"
    printf '%s idle wakeups per minute\t%s\t%s (tile)\t-\t0\n' \
        "$4" "$(per_minute "$p_switches")" "$(per_minute "$t_switches")" >>"$ratios"
    printf '%s idle CPU per minute (ms)\t%s\t%s (tile)\t-\t0\n' \
        "$4" "$(ms_per_minute "$p_cpu")" "$(ms_per_minute "$t_cpu")" >>"$ratios"
}

# memory_table FIRST_ROW FIRST_KIB LAST_ROW LAST_KIB FIGURE: memory after one round and after many, and its $ratios line.
memory_table() {
    printf '| %-28s | %10s |\n' "after" "VmRSS (KiB)"
    printf '|------------------------------|------------|\n'
    printf '| %-28s | %10s |\n' "$1" "$2"
    printf '| %-28s | %10s |\n' "$3" "$4"
    printf '%s\t%s\t%s (after 1)\t%s\tflat (ratio 1)\n' "$5" "$4" "$2" \
        "$(awk -v a="$4" -v b="$2" 'BEGIN { printf "%.3f", a / b }')" >>"$ratios"
}

# seconds_between START END: the seconds from one $EPOCHREALTIME to another.
seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }

# median VALUE...: the middle value, or the mean of the middle two.
median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# fastest COMMAND...: the fastest of $reps runs in seconds, or "timeout" once one takes over $limit s.
fastest() {
    local best="" start end elapsed status
    for _ in $(seq "$reps"); do
        start=$EPOCHREALTIME
        status=0
        timeout "$limit" "$@" >/dev/null 2>"$work/stderr" || status=$?
        if [ "$status" -eq 124 ]; then
            echo "timeout"
            return
        fi
        [ "$status" -eq 0 ] || { echo "$bench_name: $* failed:" >&2; cat "$work/stderr" >&2; exit 1; }
        end=$EPOCHREALTIME
        elapsed=$(seconds_between "$start" "$end")
        best=$(awk -v a="$best" -v b="$elapsed" 'BEGIN { print (a == "" || b < a) ? b : a }')
    done
    echo "$best"
}

# exponent: the growth exponent, the least squares slope of log(time) over log(size), of "size time" lines on stdin.
exponent() {
    awk '{ x = log($1); y = log($2); n++; sx += x; sy += y; sxx += x * x; sxy += x * y }
         END { printf "%.2f", (n * sxy - sx * sy) / (n * sxx - sx * sx) }'
}

# shape_growth TIMED_OUT: sets growth and peer_growth from the "size time" lines of $work/times and $work/peer.
# shellcheck disable=SC2034  # the caller reads them
shape_growth() {
    if [ "$(wc -l <"$work/times")" -ge 2 ]; then
        growth=$(exponent <"$work/times")
        peer_growth=$(exponent <"$work/peer")
    else
        growth=n/a
        peer_growth=n/a
    fi
    # A shape that ran out of time is not linear, whatever its first sizes say.
    if "$1"; then
        growth=">$growth"
    fi
}
