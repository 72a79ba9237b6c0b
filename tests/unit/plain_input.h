// SPDX-License-Identifier: GPL-2.0-or-later
// Feeding the plain reader a file made in memory, and reading back the ring.
#pragma once

#include "data_file_messages.h"

#include <ostream>
#include <string>
#include <vector>

struct loaded_entry {
    std::string name;
    int day;
    int month;
    int year;
    bool operator==(const loaded_entry &) const = default;
};

std::ostream &operator<<(std::ostream &out, const loaded_entry &entry);

// The list's entries in ring order from head.
std::vector<loaded_entry> ring_contents();

struct plain_run {
    int count = -1;        // what read_plain_file returned
    std::string messages;  // everything it wrote to standard error
    std::vector<loaded_entry> entries;
};

// Empties the list, then reads text as a whole data file.
plain_run read_plain_text(const std::string &text);
