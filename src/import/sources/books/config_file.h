// SPDX-License-Identifier: GPL-2.0-or-later
// The small text files that say where address books are (profiles.ini,
// prefs.js, .source files, khard.conf, vdirsyncer's config), read whole but
// bounded: a pipe, a device or a huge file in their place is refused, never
// waited on or taken into memory.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

// Larger than any real one (a big prefs.js is a few hundred kilobytes).
constexpr std::size_t config_file_limit = std::size_t(8) << 20;

struct config_file {
    bool exists = false;  // false: there is no such file (a missing folder on the way included)
    std::string text;
    std::string error;  // not empty: it exists but cannot be read, as "cannot read PATH: why"
    // The regular file opened, by device and inode; both 0 when none was.
    dev_t device = 0;
    ino_t inode = 0;
};

config_file read_config_file(const std::string &path, std::size_t limit = config_file_limit);
