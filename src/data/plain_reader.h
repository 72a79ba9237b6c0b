// The plain data file: "day.month.year name" lines and "#" comments.
#pragma once

#include <cstdint>
#include <cstdio>

// Reads the stream to its end into the list; one message per rejected line.
// Returns the number of birthdays loaded.
int read_plain_file(std::FILE *stream);

struct calendar_date {
    std::int32_t day;
    std::int32_t month;  // 1 to 12
    std::int32_t year;
};

// The local date now; a load reads it once for all its lines.
calendar_date local_today();

// A real calendar date that is not after today.
bool is_valid_birth_date(std::int32_t day, std::int32_t month, std::int32_t year, const calendar_date &today);

// The same against the local date at the time of the call.
bool is_valid_birth_date(std::int32_t day, std::int32_t month, std::int32_t year);
