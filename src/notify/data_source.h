// SPDX-License-Identifier: GPL-2.0-or-later
// The data file the notices come from: the tile's own file, read with the
// tile's own readers into the tile's ring.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The given path, else the tile's default: .tarnel/data under the home folder
// that the password database gives. Empty when there is none.
std::string data_file_path(const std::optional<std::string> &given);

// What the running program keeps from one reading of the data file to the next.
struct data_memory {
    // The content whose rejected lines were reported last: they are not
    // reported again at every look, only when the file says something new.
    std::optional<std::uint64_t> reported_content;
    bool missing = false;  // set by the last reading: no file (or folder) there
};

// Empties the list and reads the file into it, the readers reporting the lines
// they reject on standard error (with a memory, once per content of the file).
// Returns the error line when the file cannot be read (a missing file, one
// that is no regular file), else nothing.
std::string load_birthdays(const std::string &path, data_memory *memory = nullptr);
