// SPDX-License-Identifier: GPL-2.0-or-later
// Thunderbird's books: one row of properties(card, name, value) per property
// of a card. A card's _vCard is the whole card; older cards have none, and
// keep their name and birthday in properties of their own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The properties that tell a card's name and birthday, as the queries number
// them from the property's name: a card with a _vCard is that vCard.
enum class thunderbird_property {
    other,
    vcard,
    display_name,
    first_name,
    last_name,
    birth_year,
    birth_month,
    birth_day
};
constexpr std::size_t thunderbird_properties = static_cast<std::size_t>(thunderbird_property::birth_day) + 1;

// Where a property of a card lies: its row, and whether its value may be
// text or a blob (of a size to check before it is read).
struct thunderbird_row {
    bool present = false;
    bool textual = false;
    std::int64_t id = 0;
};

// The rows of one card that tell its name and birthday, and their values once read.
struct thunderbird_card {
    bool has_vcard = false;
    std::array<thunderbird_row, thunderbird_properties> rows;  // of each property, the last one
    std::string vcard;
    std::string display_name, first_name, last_name;
    std::string birth_year, birth_month, birth_day;

    void clear();  // keeps the strings' room
};

// Where the value of the property goes; null for any other property.
std::string *thunderbird_field(thunderbird_card &card, thunderbird_property property);

// The card as vCard text: its _vCard as it is (moved out), or one made of the
// older properties, whose birthday the vCard reader then reads as any other.
void thunderbird_vcard(thunderbird_card &card, std::string &text);

// The property a row's name names.
thunderbird_property thunderbird_property_named(std::string_view name);

// The longest card id, in bytes as the book stores it, of the cards that are
// sorted: far longer than Thunderbird's, which are UUIDs, and short enough
// that a sort of a whole book of them stays small.
constexpr std::size_t thunderbird_longest_sorted_id = 1024;

// The rows of every contact: card, row id (by the name `row_id`), the
// property's name and, when `has_lists`, whether the card is a list's, in
// the order the rows lie in the file from the row id bound as ?1 on; or
// `by_card`, one card's rows after another, with the number of the property
// in place of its name, and whether its value is text or a blob: of the
// `cards` cards whose uids are bound as ?1, ?2 ..., or when none, of the
// cards that have no _vCard, the rows of lists left out when `has_lists`.
// The rows `unread` (whose card or name is larger than a card may be) are
// left out of it unread, and the cards of longer ids than
// thunderbird_longest_sorted_id. No value is read, nor sorted.
std::string thunderbird_query(bool has_lists, bool by_card, const std::string &row_id, int cards = 0,
                              const std::vector<std::int64_t> &unread = {});
// The first row from the row id bound as ?1 on that the first query gives.
std::string thunderbird_next_row_query(const std::string &row_id);
// The row ids (by the name `row_id`) of the lists, whose uids are then read by their row.
std::string thunderbird_lists_query(const std::string &row_id);
