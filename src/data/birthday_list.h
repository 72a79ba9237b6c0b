// SPDX-License-Identifier: GPL-2.0-or-later
// The birthdays in a ring ordered by month and day, and the four rows shown.
#pragma once

#include <array>
#include <cstdint>

constexpr int name_size = 50;  // 49 bytes of name and a terminator

struct birthday_entry {
    char name[name_size];
    std::int32_t day;
    std::int32_t month;
    std::int32_t year;
    birthday_entry *next;  // empty only while the list holds one entry
};

struct birthday_ring {
    std::int32_t count = 0;
    birthday_entry *head = nullptr;    // earliest (month, day)
    birthday_entry *tail = nullptr;    // latest (month, day); tail->next is head
    birthday_entry *cursor = nullptr;  // where the rows start
};

extern birthday_ring birthday_list;
// Rows 0 to 3 from the top; an empty reference is an empty row.
extern std::array<birthday_entry *, 4> display_slots;

// Orders date a against date b by month, then day: -1, 0 or 1. Years play no part.
int compare_day_month(std::int32_t day_a, std::int32_t month_a, std::int32_t day_b, std::int32_t month_b);

// Adds a copy of the birthday before every entry that is not earlier than it.
void insert_birthday(const char *name, std::int32_t day, std::int32_t month, std::int32_t year);

// Releases every entry. display_slots are left dangling until the next fill_slots.
void clear_birthdays();

// Puts the cursor on the first entry on or after the date (head when none is).
void seek_upcoming(std::int32_t day, std::int32_t month);

// Consecutive entries from the cursor on the date; -1 for an empty cursor.
std::int32_t count_birthdays_on(std::int32_t day, std::int32_t month);

// Stores up to n entries from the cursor on into slots, each at most once, and
// empties the rest of the first n.
void fill_slots(birthday_entry **slots, std::int32_t n);
