// SPDX-License-Identifier: GPL-2.0-or-later
// One watcher per output: each login that starts --watch from an autostart
// file would add one more. The lock is an flock on a file of the session's
// runtime folder ($XDG_RUNTIME_DIR/tarnel-import/, else a folder of the
// user's own in $TMPDIR or /tmp), named by the output's absolute path: it
// lives as long as the process, holds when the output's folder is removed and
// made again, and leaves nothing beside the output that looks like data. When
// the lock file or its folder is removed (a cleaner of /run/user or of /tmp),
// the watcher makes them again and takes the lock there, so that the next
// login's watcher still finds it.
#pragma once

#include <string>
#include <sys/types.h>

struct output_lock {
    int fd = -1;           // held while open; closed with the process
    pid_t holder = 0;      // another watcher of the same output holds it; -1 when its number is not known
    std::string problem;   // no lock could be taken: why, for a message
    std::string name;      // of the lock file, from the output as named at the start: it never changes
    int changes = -1;      // inotify, readable when the lock file or its folder is removed or moved
    bool watched = false;  // `changes` is made again with each new lock
};

// Takes the lock for the output, or tells who has it.
output_lock lock_output(const std::string &output);

// Takes the lock again where a new watcher would look for it, when its file
// or its folder is gone, moved or another since it was taken; two stats when
// nothing changed. Then `holder` tells that another watcher took it first,
// and `problem` why it could not be taken (an old one is still held).
void keep_lock(output_lock &lock);

// From now on `changes` tells when the lock is to be looked at again. Called
// once the inputs have their inotify watches, which come first where the
// user's watches are few.
void watch_lock(output_lock &lock);

// The lock file for an output, which need not exist.
std::string lock_file_of(const std::string &output);
