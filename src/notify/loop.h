// SPDX-License-Identifier: GPL-2.0-or-later
// The running program: one thread asleep in one wait on the bus, a timer for
// the next notice time and the data file's folder, until it is ended.
#pragma once

#include "notify/command_line.h"

// Gives what is due, then waits for the next notice time, a change of the
// data file, the notification server or a signal. Returns the exit status:
// 1 when there is no session bus at the start or it closes, 0 when SIGTERM or
// SIGINT ends it.
int keep_giving_notices(const notify_options &options);
