// SPDX-License-Identifier: GPL-2.0-or-later
// What is due on a day: each birthday's distance and age, the lead that
// covers it, and the time of day from which the notices are given.
#pragma once

#include "base/calendar.h"

#include <ctime>
#include <string>
#include <vector>

struct birthday_entry;

// One occurrence of a birthday seen from today.
struct birthday_distance {
    int days = 0;        // 0 today
    int age = 0;         // turned on that day
    calendar_date date;  // of the occurrence; 1 March for 29 February in a common year
};

// The tile's own day count and age, except that a 29 February birthday keeps
// 1 March of a common year as its day, where the tile's count has already
// jumped to the next year.
birthday_distance distance_of(const birthday_entry &entry, const calendar_date &today);

// False only when the birthday is surely more than the days away by the
// count above; by the calendar alone, without the time library.
bool may_be_within(const birthday_entry &entry, const calendar_date &today, int days);

struct due_birthday {
    std::string name;  // as the data file holds it (bytes, at most 49)
    birthday_distance when;
    int lead = 0;  // the smallest lead not below the distance
};

// Every birthday of the list that a lead covers today (at most the largest
// lead away), nearest first, in the list's order on the same day. `leads`
// is ascending.
std::vector<due_birthday> covered_birthdays(const calendar_date &today, const std::vector<int> &leads);

// Now, by the clock that the timer of the notice time follows: std::time()
// reads a coarse clock, which lags it by up to a few milliseconds and would
// see the second before the one the timer fired at.
std::time_t clock_now();

// The day of the time, by the local clock.
calendar_date local_day_of(std::time_t time);

// The notice time of the day by the local clock (minutes after midnight);
// a time that the day skips (a change to summer time) is the one after it.
std::time_t notice_time_on(const calendar_date &day, int notice_minute);

// Days since 1 January 1970 (a Thursday) of a date of the Gregorian calendar.
long day_number(const calendar_date &date);

// The day a number of days after the given one, by the calendar.
calendar_date day_after(const calendar_date &day, int days);
