// SPDX-License-Identifier: GPL-2.0-or-later
// Thunderbird's books: one row of properties(card, name, value) per property
// of a card. A card's _vCard is the whole card; older cards have none, and
// keep their name and birthday in properties of their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The properties of one card that tell its name and birthday.
struct thunderbird_card {
    std::optional<std::string> vcard;
    std::string display_name, first_name, last_name;
    std::string birth_year, birth_month, birth_day;
};

// Keeps the property if it is one of those.
void add_thunderbird_property(thunderbird_card &card, std::string_view name, std::string_view value);

// The card as vCard text: its _vCard, or one made of the older properties,
// whose birthday the vCard reader then reads as any other.
std::string thunderbird_vcard(const thunderbird_card &card);

// Every property of every contact, a card's rows together; the rows of lists
// are left out when the book has a list table.
const char *thunderbird_query(bool has_lists);
