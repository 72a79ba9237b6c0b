// SPDX-License-Identifier: GPL-2.0-or-later
// The parts of replacing a file in one step that tarnel-import's output and
// tarnel-notify's record share: where the new content goes, writing it in
// full, giving the temporary file the old one's owner and mode, and flushing
// the rename to the disk.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>

// The descriptor that a name such as /dev/stdout, /dev/fd/3 or /proc/self/fd/3
// stands for, or -1. Its link, read as text, would say "pipe:[N]".
int own_descriptor(const std::string &path);

// Where the new content goes: the file itself, not a symbolic link to it. A
// link whose target does not exist yet leads to that target, to be created.
// A name of one of the process's own descriptors is kept as it is. Empty,
// with errno set, for a loop of links.
std::string final_path(const std::string &path);

// The folder of the path: "." for a bare name, "/" for one in the root.
std::string folder_of(const std::string &path);

// Writes all of the content, again after an interruption; false, with errno
// set, when a write fails.
bool write_all(int fd, std::string_view content);

// 0666 less the umask: the mode of a file made new.
mode_t new_file_mode();

// Gives the file the old one's owner and group; where the process may not,
// the group alone where it may. Empty when they are kept, else a warning
// naming `shown` and the owner the file has now.
std::string keep_owner(int fd, const std::string &shown, const struct stat &old);

// Flushes the folder's entries (a rename in it) to the disk; false, with
// errno set, when it cannot.
bool flushed(const std::string &folder);
