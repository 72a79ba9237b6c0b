// SPDX-License-Identifier: GPL-2.0-or-later
#include "data/plain_reader.h"

#include "data/birthday_list.h"
#include "data/date_numbers.h"

#include <cstring>

namespace {

constexpr const char *blanks = " \t\r\n";

// The name after the date token, cut in place in the piece: quoted up to the
// next double quote (or the end of the piece), unquoted up to the line end.
char *cut_name(char *text)
{
    if (*text == '"') {
        char *start = text + 1;
        if (char *close = std::strchr(start, '"'))
            *close = '\0';
        return start;
    }
    text[std::strcspn(text, "\n\r")] = '\0';
    return text;
}

}  // namespace

bool is_valid_birth_date(std::int32_t day, std::int32_t month, std::int32_t year, const calendar_date &today)
{
    if (month < 1 || month > 12)
        return false;
    if (day < 1 || day > days_in_month(month, year))
        return false;
    return calendar_date{year, month, day} <= today;
}

bool is_valid_birth_date(std::int32_t day, std::int32_t month, std::int32_t year)
{
    return is_valid_birth_date(day, month, year, local_today());
}

int read_plain_file(std::FILE *stream)
{
    // A piece is at most 100 bytes: a longer line is read as several lines.
    char piece[101];
    int count = 0;
    int line = 0;
    const calendar_date today = local_today();
    while (std::fgets(piece, sizeof piece, stream)) {
        ++line;
        char *c = piece + std::strspn(piece, blanks);
        if (*c == '#')
            continue;
        if (*c < '0' || *c > '9') {
            std::fprintf(stderr, "data file: line %d does not begin with a number\n", line);
            continue;
        }
        std::int32_t day = 0, month = 0, year = 0;
        if (scan_date_numbers(c, '.', {2, 2, 4}, {&day, &month, &year}) != 3 ||
            !is_valid_birth_date(day, month, year, today)) {
            std::fprintf(stderr, "data file: invalid date in line %d. (Out of range or in future)\n", line);
            continue;
        }
        char *token_end = c + std::strcspn(c, blanks);
        const char *name = cut_name(token_end + std::strspn(token_end, blanks));
        if (*name == '\0') {
            std::fprintf(stderr, "data file: no name given in line %d.\n", line);
            continue;
        }
        insert_birthday(name, day, month, year);
        ++count;
    }
    return count;
}
