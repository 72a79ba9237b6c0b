// SPDX-License-Identifier: GPL-2.0-or-later
// One piece of the plain data file and what the tile makes of it: a comment,
// a birthday, or a line it rejects, and why. The tile's reader and
// tarnel-import's reading of a hand-kept list share this one rule.
#pragma once

#include "base/calendar.h"
#include "data/date_numbers.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// A piece is at most this many bytes: a longer line is read as several lines.
constexpr std::size_t plain_piece_limit = 100;

// A real calendar date that is not after today.
inline bool is_valid_birth_date(std::int32_t day, std::int32_t month, std::int32_t year,
                                const calendar_date &today)
{
    if (month < 1 || month > 12)
        return false;
    if (day < 1 || day > days_in_month(month, year))
        return false;
    return calendar_date{year, month, day} <= today;
}

enum class plain_piece_kind { comment, birthday, no_number, invalid_date, no_name };

struct plain_piece {
    plain_piece_kind kind = plain_piece_kind::comment;
    std::int32_t day = 0, month = 0, year = 0;  // for a birthday
    const char *name = nullptr;  // for a birthday: inside the piece, before the tile's cut to 49 bytes
};

// Reads one piece (a C string of at most plain_piece_limit bytes, which is
// cut in place where the name ends) as the tile does.
inline plain_piece read_plain_piece(char *piece, const calendar_date &today)
{
    constexpr const char *blanks = " \t\r\n";
    plain_piece result;
    char *c = piece + std::strspn(piece, blanks);
    if (*c == '#')
        return result;
    if (*c < '0' || *c > '9') {
        result.kind = plain_piece_kind::no_number;
        return result;
    }
    if (scan_date_numbers(c, '.', {2, 2, 4}, {&result.day, &result.month, &result.year}) != 3 ||
        !is_valid_birth_date(result.day, result.month, result.year, today)) {
        result.kind = plain_piece_kind::invalid_date;
        return result;
    }
    // The name after the date token: quoted up to the next double quote (or
    // the end of the piece), unquoted up to the line end.
    char *token_end = c + std::strcspn(c, blanks);
    char *name = token_end + std::strspn(token_end, blanks);
    if (*name == '"') {
        ++name;
        if (char *close = std::strchr(name, '"'))
            *close = '\0';
    } else {
        name[std::strcspn(name, "\n\r")] = '\0';
    }
    result.kind = *name == '\0' ? plain_piece_kind::no_name : plain_piece_kind::birthday;
    result.name = name;
    return result;
}
