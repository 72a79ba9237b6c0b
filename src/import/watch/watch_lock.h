// SPDX-License-Identifier: GPL-2.0-or-later
// One watcher per output: each login that starts --watch from an autostart
// file would add one more. The lock is an flock on a file of the session's
// runtime folder ($XDG_RUNTIME_DIR/tarnel-import/, else a folder of the
// user's own in $TMPDIR or /tmp), named by the output's absolute path: it
// lives as long as the process, holds when the output's folder is removed and
// made again, and leaves nothing beside the output that looks like data.
#pragma once

#include <string>
#include <sys/types.h>

struct output_lock {
    int fd = -1;          // held while open; closed with the process
    pid_t holder = 0;     // another watcher of the same output holds it; -1 when its number is not known
    std::string problem;  // no lock could be taken: why, for a message
};

// Takes the lock for the output, or tells who has it.
output_lock lock_output(const std::string &output);

// The lock file for an output, which need not exist.
std::string lock_file_of(const std::string &output);
