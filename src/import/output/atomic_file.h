// SPDX-License-Identifier: GPL-2.0-or-later
// Replacing a file so that a reader never finds it missing or half written.
#pragma once

#include "base/replace_file.h"

#include <string>
#include <string_view>

struct replacement {
    bool replaced = false;  // the new content is in place
    std::string error;      // what failed, naming the file; empty when all went well
    std::string warning;    // what could not be kept (the owner), though the file was replaced
    std::string made;       // the folder made for the file, as the path names it; empty when none was
};

// The file that replace_file writes for `path`: final_path() (base/replace_file.h).

// Writes the content to a temporary file in the same folder, flushes it to the
// disk, renames it over `path` and flushes the folder. A symbolic link is
// followed, also one whose target does not exist yet: the target is written.
// When the folder of `path` itself is missing and its parent is there, the
// folder is made, mode 0700 less the umask: a fresh account has no ~/.tarnel
// yet. A replaced file keeps its mode, and its owner and group where the
// process may set them; a new file gets the mode 0666 less the umask. A name
// of one of the process's own descriptors (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N) is written through that descriptor as it stands, appending
// where it appends; something else that is not a regular file, a pipe or a
// device, is opened and written into. On failure the temporary file is
// removed and `path` is as it was; so it is when SIGINT, SIGTERM, SIGHUP or
// SIGQUIT ends the process during the write. A write past the file size limit
// fails and is reported.
replacement replace_file(const std::string &path, std::string_view content);

// Why a watcher cannot write `path` pass after pass, as "is a named pipe",
// "is a character device", "is a block device", "is a socket" or "names a
// descriptor": a pass compares the file and replaces it, and none of these can
// be. Empty for a file, a folder or a path that does not exist yet.
std::string why_not_replaceable(const std::string &path);
