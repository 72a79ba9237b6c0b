// SPDX-License-Identifier: GPL-2.0-or-later
// tarnel-import --watch: the output written once, then again whenever what it
// was read from changes, until SIGINT or SIGTERM ends it.
#pragma once

#include "import/cards/romanize.h"
#include "import/command_line.h"

#include <ctime>
#include <string>

// Runs until a signal ends it, and ends the process as that signal would;
// returns, with the exit status, only when the watch cannot start or when
// the X display it was started on has closed.
int watch_inputs(const import_options &options, romanizer &romanize);

// Each line "tarnel-import: ...\n" as "tarnel-import: 2026-12-18 21:04:05: ...\n",
// at the local time `now`.
std::string with_local_time(const std::string &lines, std::time_t now);
