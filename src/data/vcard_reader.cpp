// SPDX-License-Identifier: GPL-2.0-or-later
#include "data/vcard_reader.h"

#include "data/birthday_list.h"
#include "data/date_numbers.h"

#include <cstdio>
#include <cstring>
#include <optional>

namespace {

bool starts_with(const char *piece, const char *prefix)
{
    return std::strncmp(piece, prefix, std::strlen(prefix)) == 0;
}

// What the lines of the open card have said so far. A card end forgets all of
// it, so no card takes a name or a date from another person's card.
struct open_card {
    char name[97] = "";
    bool named = false;
    // Filled by this card's BDAY lines only: a card loads once its own lines gave all three.
    std::optional<int> year, month, day;

    bool loadable() const
    {
        return named && year && month && day && *month >= 1 && *month <= 12 && *day >= 1 && *day <= 31;
    }
};

}  // namespace

int read_vcard_file(std::FILE *stream)
{
    // Pieces of at most 99 bytes; the rest of a longer line is a piece of its own.
    char piece[100];
    int count = 0;
    open_card card;
    while (std::fgets(piece, sizeof piece, stream)) {
        if (starts_with(piece, "FN:")) {
            // The value ends before the line end, a carriage return before it included.
            std::size_t length = std::strlen(piece + 3);
            if (length > 0 && piece[3 + length - 1] == '\n')
                --length;
            if (length > 0 && piece[3 + length - 1] == '\r')
                --length;
            std::memcpy(card.name, piece + 3, length);
            card.name[length] = '\0';
            card.named = true;
        } else if (starts_with(piece, "BDAY:")) {
            std::int32_t year = 0, month = 0, day = 0;
            const int filled = scan_date_numbers(piece + 5, '-', {4, 2, 2}, {&year, &month, &day});
            // A later BDAY line counts for the numbers it fills.
            if (filled >= 1)
                card.year = year;
            if (filled >= 2)
                card.month = month;
            if (filled >= 3)
                card.day = day;
        } else if (starts_with(piece, "END:VCARD")) {
            if (card.loadable()) {
                insert_birthday(card.name, *card.day, *card.month, *card.year);
                ++count;
            }
            card = open_card{};
        }
    }
    return count;
}
