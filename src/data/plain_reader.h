// The plain data file: "day.month.year name" lines and "#" comments.
#pragma once

#include <cstdint>
#include <cstdio>

// Reads the stream to its end into the list; one message per rejected line.
// Returns the number of birthdays loaded.
int read_plain_file(std::FILE *stream);

// A real calendar date that is not after today's local date.
bool is_valid_birth_date(std::int32_t day, std::int32_t month, std::int32_t year);
