// SPDX-License-Identifier: GPL-2.0-or-later
// The cards of a vCard file and their birthdays: the name from FN (or N when FN
// gives none) and one date from the card's BDAY properties; none for a card
// with a DEATHDATE.
#pragma once

#include "import/cards/birth_date.h"
#include "import/cards/line_source.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct found_birthday {
    std::string name;            // UTF-8 on one line, without outer blanks; never empty
    std::int64_t name_line = 0;  // the line of the FN or N it came from
    calendar_date date;
};

// A card that holds a birthday that cannot be written, or of a person who has died.
struct skipped_card {
    std::int64_t line = 0;  // the line of its (first) BDAY or DEATHDATE, or of its BEGIN when unread
    std::string name;       // UTF-8; empty when the card has none
    std::string reason;     // for example: the birthday "--0203" has no year
    bool unread = false;    // too large to be read, so neither name nor birthday is known
};

// Where the cards of a file go as they are read, and the rules they are read by.
struct vcard_reading {
    calendar_date today;                             // a date after it is skipped
    std::size_t card_limit = std::size_t(64) << 20;  // a larger card is skipped unread
    std::function<void(found_birthday &&)> found;
    std::function<void(skipped_card &&)> skipped;
    // A value read otherwise than its parameters say, on that line; may be empty.
    std::function<void(std::int64_t line, std::string &&message)> noted;
};

// What a source holds besides its cards: for one meant to be a single card.
struct vcard_outline {
    bool open_at_end = false;   // the last card has no END:VCARD line
    bool text_outside = false;  // a line outside every card that is not blank
};

// Reads the cards of a file one by one, as the source gives its lines, and
// returns how many there are (0: no BEGIN:VCARD line, so no vCard file at all).
// Memory stays within a small multiple of the largest card.
std::int64_t read_vcards(line_source &source, const vcard_reading &reading, vcard_outline *outline = nullptr);
