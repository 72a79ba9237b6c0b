// SPDX-License-Identifier: GPL-2.0-or-later
// A hand-kept list of birthdays in the tile's own plain format, named as an
// input: read piece by piece exactly as the tile reads its data file, each
// line a birthday, a comment, or a line the tile rejects.
#pragma once

#include "base/calendar.h"
#include "import/cards/line_source.h"  // read_bytes: the list comes as a file's bytes do

#include <cstdint>
#include <functional>
#include <string>

// A line the tile would load, or one it would reject.
struct plain_list_line {
    std::int64_t line = 0;  // numbered as the tile numbers them: one per piece of at most 100 bytes
    // UTF-8 on one line: the tile's bytes, read as ISO 8859-1 unless they are
    // UTF-8, each control a blank.
    std::string name;
    calendar_date date;         // for a birthday
    const char *why = nullptr;  // why the tile rejects the line; null for a birthday
};

struct plain_list_counts {
    std::int64_t birthdays = 0;
    std::int64_t comments = 0;
    std::int64_t rejected = 0;
    std::int64_t blank = 0;  // of the rejected, those of blanks alone
    int error = 0;           // the errno of a failed read, or 0
};

// Reads the list to its end and gives each birthday and each rejected line to
// `each`, when it is set. Memory stays within one piece and one read.
plain_list_counts read_plain_list(const read_bytes &read, const calendar_date &today,
                                  const std::function<void(plain_list_line &&)> &each = {});

// Whether a file without a vCard in it is such a list: the tile would load a
// line of it, or it holds nothing but comments and blank lines (or nothing).
bool is_plain_list(const plain_list_counts &counts);
