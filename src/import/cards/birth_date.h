// SPDX-License-Identifier: GPL-2.0-or-later
// Birthdays as vCard BDAY values write them, and the rule for a date tarnel
// will load: it exists, and it is not after today.
#pragma once

#include "base/calendar.h"

#include <optional>
#include <string_view>

// The day in the proleptic Gregorian calendar (year 0 and earlier included).
bool is_real_date(const calendar_date &date);

enum class birthday_problem {
    none,
    free_text,         // VALUE=text
    no_year,           // "--MMDD", "--MM-DD", or the placeholder year X-APPLE-OMIT-YEAR names
    placeholder_year,  // 1604, which Apple Contacts and Thunderbird write for no year
    zero_year,         // 0000, which some address books write for no year
    no_day,            // "YYYY" or "YYYY-MM"
    not_a_date,        // none of the forms
    impossible,        // a month or day that does not exist
    in_future,
};

struct birthday_reading {
    calendar_date date;  // set when there is no problem
    birthday_problem problem = birthday_problem::none;
};

// Reads a BDAY value (escapes resolved): "YYYY-MM-DD" or "YYYYMMDD", either of
// them with a time after "T" that plays no part. `omit_year` is the value of
// X-APPLE-OMIT-YEAR when the property has it; without it, year 1604 is no year either.
birthday_reading read_birthday(std::string_view value, bool is_text,
                               std::optional<std::string_view> omit_year, const calendar_date &today);
