// SPDX-License-Identifier: GPL-2.0-or-later
#include "import/sources/plain_list.h"

#include "data/plain_piece.h"
#include "import/cards/charsets.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <utility>

namespace {

bool is_ascii(std::string_view bytes)
{
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Blanks alone, which the tile rejects as it does any line without a number.
bool is_blank(std::string_view piece)
{
    return piece.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// One piece as the tile takes it, given to `each`.
void take_piece(char *piece, std::size_t length, std::int64_t line, const calendar_date &today,
                plain_list_counts &counts, const std::function<void(plain_list_line &&)> &each)
{
    const bool blank = is_blank(std::string_view(piece, length));
    const plain_piece read = read_plain_piece(piece, today);
    plain_list_line found;
    found.line = line;
    switch (read.kind) {
    case plain_piece_kind::comment:
        ++counts.comments;
        return;
    case plain_piece_kind::no_number:
        found.why = blank ? "it is blank" : "it does not begin with a number";
        break;
    case plain_piece_kind::invalid_date:
        found.why = "its date is out of range or in the future";
        break;
    case plain_piece_kind::no_name:
        found.why = "it gives no name";
        break;
    case plain_piece_kind::birthday:
        break;
    }
    if (found.why) {
        ++counts.rejected;
        counts.blank += blank;
    } else {
        ++counts.birthdays;
        found.date = {read.year, read.month, read.day};
        // The tile keeps bytes; a name typed in a UTF-8 editor is UTF-8 and
        // is read as such, any other as the ISO 8859-1 the tile's font shows.
        const std::string_view name = read.name;
        found.name = is_utf8(name) && !is_ascii(name) ? std::string(name) : latin1_to_utf8(name);
        // On one line, as a card's name is: a quoted name may hold a carriage
        // return, and its line feed when it is not closed. No control is
        // written anyway.
        for (char &c : found.name)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                c = ' ';
    }
    if (each)
        each(std::move(found));
}

}  // namespace

plain_list_counts read_plain_list(const read_bytes &read, const calendar_date &today,
                                  const std::function<void(plain_list_line &&)> &each)
{
    plain_list_counts counts;
    // Pieces as fgets gives them into the tile's buffer: up to and with a
    // line feed, at most 100 bytes, NUL bytes included.
    char piece[plain_piece_limit + 1];
    std::size_t filled = 0;
    std::int64_t line = 0;
    char buffer[65536];
    for (;;) {
        long got;
        do
            got = read(buffer, sizeof buffer);
        while (got < 0 && errno == EINTR);
        if (got < 0) {
            counts.error = errno;
            return counts;
        }
        if (got == 0)
            break;
        for (long i = 0; i < got; ++i) {
            piece[filled++] = buffer[i];
            if (buffer[i] == '\n' || filled == plain_piece_limit) {
                piece[filled] = '\0';
                take_piece(piece, filled, ++line, today, counts, each);
                filled = 0;
            }
        }
    }
    if (filled > 0) {
        piece[filled] = '\0';
        take_piece(piece, filled, ++line, today, counts, each);
    }
    return counts;
}

bool is_plain_list(const plain_list_counts &counts)
{
    // An empty list is one too: a user who keeps no birthday by hand empties
    // it, and the books named beside it are still written.
    return counts.birthdays > 0 || counts.rejected == counts.blank;
}
