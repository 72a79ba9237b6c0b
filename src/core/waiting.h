// SPDX-License-Identifier: GPL-2.0-or-later
// Sleeping between passes of the main loop until there is work: an X event, a
// handled signal, the clock set by hand, or the next local midnight.
#pragma once

#include <signal.h>

#include <ctime>

struct loop_wait {
    sigset_t handled;    // SIGHUP, SIGALRM and SIGCHLD
    sigset_t open_mask;  // the mask the wait lets them in with: the inherited one without them
    int clock_fd = -1;   // ends the wait when the clock is set; -1 without one
};

// Blocks SIGHUP, SIGALRM and SIGCHLD for the rest of the process's life: they
// are then handled only inside wait_for_work, so none slips in unnoticed
// between a pass's last look and its sleep.
loop_wait start_waiting();

// Flushes Xlib's output and sleeps until there is work; returns at once while
// Xlib holds queued events. Signals still held when it returns are recorded
// for the pass that follows.
void wait_for_work(loop_wait &wait);

// How long a wait at `now` may last: until the next local midnight, rounded
// so that it ends within a second after it, and never more than 60 s, so that
// a clock jump no timer reports is noticed within that.
int seconds_to_wait(std::time_t now);
