// SPDX-License-Identifier: GPL-2.0-or-later
// Startup in its fixed order, and the main loop that never returns.
#pragma once

#include <X11/Xlib.h>

#include <ctime>

// Day of the month of the last refresh; 0 forces the next pass to refresh.
extern int last_day;
// Rows from row 0 that show today's birthdays (-1 for an empty list).
extern int today_count;

// The local time now. The time zone is read again first, so that a changed
// zone takes effect at the next pass.
std::tm local_time_now();

// Places the cursor on today, fills the slots, repaints, counts and blinks.
void refresh_day(int day, int month);

// Acts on one X event, given the pass's local date.
void handle_event(const XEvent &event, int month, int year);

// The entry point: startup, then the main loop. Returns 1 only when a signal
// handler cannot be installed.
int run_tarnel(int argc, char **argv);
