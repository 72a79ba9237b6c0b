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

// Sends SIGHUP to every tile whose data file is `written` and that catches
// the signal by now: a tile still starting would die of it, and loads the new
// file anyway. Each goes through a pidfd opened before the process is looked
// at, so that a process id used again meanwhile is never signalled. Returns
// how many were signalled.
int reload_tiles(const file_identity &written);

// The same for the file `path` leads to; 0 when it leads nowhere.
int reload_tiles_of(const std::string &path);
