// SPDX-License-Identifier: GPL-2.0-or-later
// The plain data file: "day.month.year name" lines and "#" comments.
#pragma once

#include "data/plain_piece.h"  // the rule for one line, and for a date against a given today

#include <cstdint>
#include <cstdio>

// How many rejected lines are told; those past it are only counted. The
// tile tells each one; a program that reads a file of any size bounds them.
struct rejected_lines {
    std::int64_t told_at_most = INT64_MAX;
    std::int64_t untold = 0;
};

// Reads the stream to its end into the list; one message per rejected line.
// Returns the number of birthdays loaded.
int read_plain_file(std::FILE *stream);
// The same, with the messages up to `rejected`'s bound.
int read_plain_file(std::FILE *stream, rejected_lines &rejected);

// A real calendar date (plain_piece.h) against the local date at the time of the call.
bool is_valid_birth_date(std::int32_t day, std::int32_t month, std::int32_t year);
