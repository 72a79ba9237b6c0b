// SPDX-License-Identifier: GPL-2.0-or-later
// The notifier's day count and age against the tile's own message for the
// same entry and day: they agree everywhere but on 1 March of a common year,
// which the notifier keeps as the day of a 29 February birthday.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/message.h"
#include "data/birthday_list.h"
#include "notify/due.h"

namespace {

struct tile_says {
    int days = -1;
    int age = -1;
};

// The day count and the age read back from the tile's message window text.
tile_says read_tile_message(const birthday_entry &entry, const calendar_date &today)
{
    char text[1024];
    compose_birthday_message(text, sizeof text, entry, today.day, today.month, today.year);
    tile_says said;
    const char *after_name = text + std::strlen(entry.name);
    if (std::sscanf(after_name, "\nhas a birthday today! The lucky person turned %d.", &said.age) == 1) {
        said.days = 0;
        return said;
    }
    char month[16];
    int day = 0;
    if (std::sscanf(after_name, "\nhas a birthday in %d day%*[s] on %15s %d\nand will turn %d then.",
                    &said.days, month, &day, &said.age) == 4)
        return said;
    std::sscanf(after_name, "\nhas a birthday in %d day on %15s %d\nand will turn %d then.", &said.days,
                month, &day, &said.age);
    return said;
}

struct born {
    int day, month, year;
};

const born people[] = {{1, 1, 1990}, {31, 12, 1980}, {10, 1, 2000},  {28, 2, 1999}, {29, 2, 2000},
                       {1, 3, 2001}, {30, 3, 1970},  {31, 10, 1950}, {15, 6, 2026}, {29, 2, 1904}};

const calendar_date days[] = {{2026, 12, 31}, {2027, 1, 1},   {2027, 1, 10}, {2027, 2, 27}, {2027, 2, 28},
                              {2027, 3, 1},   {2027, 3, 2},   {2027, 3, 27}, {2027, 3, 28}, {2027, 3, 29},
                              {2027, 10, 30}, {2027, 10, 31}, {2028, 2, 28}, {2028, 2, 29}, {2028, 3, 1},
                              {2100, 2, 28},  {2100, 3, 1}};

class agreement : public testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        setenv("TZ", GetParam(), 1);
        tzset();
    }
    void TearDown() override
    {
        unsetenv("TZ");
        tzset();
        clear_birthdays();
    }
};

TEST_P(agreement, the_notifier_counts_as_the_tile_tells)
{
    for (const born &person : people) {
        clear_birthdays();
        insert_birthday("Someone", person.day, person.month, person.year);
        const birthday_entry &entry = *birthday_list.head;
        for (const calendar_date &today : days) {
            if (calendar_date{person.year, person.month, person.day} > today)
                continue;  // not born yet: the readers refuse such a date
            SCOPED_TRACE(std::to_string(person.day) + "." + std::to_string(person.month) + "." +
                         std::to_string(person.year) + " seen on " + std::to_string(today.year) + "-" +
                         std::to_string(today.month) + "-" + std::to_string(today.day));
            const tile_says tile = read_tile_message(entry, today);
            const birthday_distance notifier = distance_of(entry, today);
            const bool mended = person.day == 29 && person.month == 2 && today.month == 3 && today.day == 1 &&
                                !is_leap_year(today.year);
            if (mended) {
                EXPECT_EQ(notifier.days, 0);
                EXPECT_EQ(notifier.age, today.year - person.year);
                EXPECT_GT(tile.days, 300);  // the tile has gone on to the next year
                continue;
            }
            EXPECT_EQ(notifier.days, tile.days);
            EXPECT_EQ(notifier.age, tile.age);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(zones, agreement, testing::Values("UTC", "Europe/Berlin", "America/New_York"));

}  // namespace
