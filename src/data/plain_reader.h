// SPDX-License-Identifier: GPL-2.0-or-later
// The plain data file: "day.month.year name" lines and "#" comments.
#pragma once

#include "base/calendar.h"

#include <cstdint>
#include <cstdio>

// Reads the stream to its end into the list; one message per rejected line.
// Returns the number of birthdays loaded.
int read_plain_file(std::FILE *stream);

// A real calendar date that is not after today; a load reads today once
// (local_today) for all its lines.
bool is_valid_birth_date(std::int32_t day, std::int32_t month, std::int32_t year, const calendar_date &today);

// The same against the local date at the time of the call.
bool is_valid_birth_date(std::int32_t day, std::int32_t month, std::int32_t year);
