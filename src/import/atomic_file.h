// SPDX-License-Identifier: GPL-2.0-or-later
// Replacing a file so that a reader never finds it missing or half written.
#pragma once

#include <string>
#include <string_view>

struct replacement {
    bool replaced = false;  // the new content is in place
    std::string error;      // what failed, naming the file; empty when all went well
    std::string warning;    // what could not be kept (the owner), though the file was replaced
};

// Writes the content to a temporary file in the same folder, flushes it to the
// disk, renames it over `path` and flushes the folder. A symbolic link is
// followed, also one whose target does not exist yet: the target is written.
// A replaced file keeps its mode, and its owner and group where the process
// may set them; a new file gets the mode 0666 less the umask. Something that is
// not a regular file, a pipe or /dev/null, is written to as it is. On failure
// the temporary file is removed and `path` is as it was; so it is when SIGINT,
// SIGTERM or SIGHUP ends the process during the write.
replacement replace_file(const std::string &path, std::string_view content);
