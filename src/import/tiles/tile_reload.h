// SPDX-License-Identifier: GPL-2.0-or-later
// The running tarnel tiles of our user that show a given data file, found
// through /proc, and their reload by SIGHUP.
#pragma once

#include "import/tiles/tile_world.h"

#include <sys/types.h>

#include <optional>
#include <string>

// The data file of process `pid` if it is a tarnel tile of our real user: its
// executable is a tarnel binary (also one replaced since it started), and its
// command line leaves it running. The file is the one it reads in its own
// world: through its root, its working folder and its password database.
// None for any other process.
std::optional<file_identity> tile_data_file(pid_t pid);

// What a reload did: how many tiles were signalled, or that none could be,
// because the /proc at hand is not of our own pid namespace.
struct reload_outcome {
    bool reachable = true;
    int reloaded = 0;
};

// Sends SIGHUP to every tile whose data file is `written` and that catches
// the signal by now: a tile still starting would die of it, and loads the new
// file anyway. Each goes through a pidfd opened before the process is looked
// at, so that a process id used again meanwhile is never signalled. Signals
// nothing when /proc is not of our own pid namespace: the ids read there then
// name other processes for pidfd_open, as in a namespace of our own that still
// sees the parent's /proc.
reload_outcome reload_tiles(const file_identity &written);

// The same for the file `path` leads to; none reloaded when it leads nowhere.
reload_outcome reload_tiles_of(const std::string &path);

// The line that says that no tile could be reached.
extern const char tiles_unreachable_text[];
