// SPDX-License-Identifier: GPL-2.0-or-later
// Thunderbird's books: one row of properties(card, name, value) per property
// of a card. A card's _vCard is the whole card; older cards have none, and
// keep their name and birthday in properties of their own.
#pragma once

#include <string>
#include <string_view>

// The properties of one card that tell its name and birthday.
struct thunderbird_card {
    bool has_vcard = false;
    bool too_large = false;  // a value larger than a card may be, left out
    std::string vcard;
    std::string display_name, first_name, last_name;
    std::string birth_year, birth_month, birth_day;

    void clear();  // keeps the strings' room
};

// Where the value of the property goes, if it is one of those.
std::string *thunderbird_field(thunderbird_card &card, std::string_view name);

// The card as vCard text: its _vCard as it is (moved out), or one made of the
// older properties, whose birthday the vCard reader then reads as any other.
void thunderbird_vcard(thunderbird_card &card, std::string &text);

// The properties of every contact, in the order the rows lie in the file or
// `by_card`, one card's rows after another; the rows of lists are left out
// when `has_lists`.
const char *thunderbird_query(bool has_lists, bool by_card);
// The uids of the lists.
const char *thunderbird_lists_query();
