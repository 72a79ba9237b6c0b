// SPDX-License-Identifier: GPL-2.0-or-later
#include "data/plain_reader.h"

#include "data/birthday_list.h"

// Reads the plain data file piece by piece, adding birthdays to the list and telling rejected
// pieces on stderr. Both public readers run the same loop and differ only in whether they pass a
// bound on those messages.
bool is_valid_birth_date(std::int32_t day, std::int32_t month, std::int32_t year)
{
    return is_valid_birth_date(day, month, year, local_today());
}

namespace {

int read_plain_lines(std::FILE *stream, rejected_lines *rejected)
{
    char piece[plain_piece_limit + 1];
    int count = 0;
    int line = 0;
    std::int64_t told = 0;
    // Taken once, so a load that runs past midnight judges every line against the same day.
    const calendar_date today = local_today();
    while (std::fgets(piece, sizeof piece, stream)) {
        // Counts pieces: a 250-byte line advances it by 3.
        ++line;
        const plain_piece read = read_plain_piece(piece, today);
        // With told_at_most at 2, the third rejected piece finds told at 2 and is only counted;
        // comments and birthdays leave told unchanged.
        if (rejected && read.kind != plain_piece_kind::comment && read.kind != plain_piece_kind::birthday &&
            told++ >= rejected->told_at_most) {
            ++rejected->untold;
            continue;
        }
        switch (read.kind) {
        case plain_piece_kind::comment:
            break;
        case plain_piece_kind::no_number:
            std::fprintf(stderr, "data file: line %d does not begin with a number\n", line);
            break;
        case plain_piece_kind::invalid_date:
            std::fprintf(stderr, "data file: invalid date in line %d. (Out of range or in future)\n", line);
            break;
        case plain_piece_kind::no_name:
            std::fprintf(stderr, "data file: no name given in line %d.\n", line);
            break;
        case plain_piece_kind::birthday:
            // The name points into piece, which the next fgets overwrites, so the list must copy
            // it here.
            insert_birthday(read.name, read.day, read.month, read.year);
            ++count;
            break;
        }
    }
    return count;
}

}  // namespace

int read_plain_file(std::FILE *stream)
{
    return read_plain_lines(stream, nullptr);
}

int read_plain_file(std::FILE *stream, rejected_lines &rejected)
{
    return read_plain_lines(stream, &rejected);
}
