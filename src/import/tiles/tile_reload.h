// SPDX-License-Identifier: GPL-2.0-or-later
// The running tarnel tiles of our user that show a given data file, found
// through /proc, and their reload by SIGHUP.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

struct file_identity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const file_identity &) const = default;
};

// The file a path leads to, links followed; none when it cannot be looked at.
std::optional<file_identity> identity_of(const std::string &path);

// The data file of process `pid` if it is a tarnel tile of our real user: its
// executable is a tarnel binary (also one replaced since it started), and its
// command line leaves it running. None for any other process.
std::optional<file_identity> tile_data_file(pid_t pid);

// Sends SIGHUP to every tile whose data file is `written`, each through a
// pidfd opened before the process is looked at, so that a process id used
// again meanwhile is never signalled. Returns how many were signalled.
int reload_tiles(const file_identity &written);

// The same for the file `path` leads to; 0 when it leads nowhere.
int reload_tiles_of(const std::string &path);
