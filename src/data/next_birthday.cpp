// SPDX-License-Identifier: GPL-2.0-or-later
#include "data/next_birthday.h"

#include "data/birthday_list.h"

#include <cmath>
#include <ctime>

// Works out in local time how far off a birthday is and which age it brings. Both calculations
// move to next year only when today compares later than the birthday, so the day itself counts as
// this year's.
const char *const month_names[13] = {
    nullptr, "January", "February",  "March",   "April",    "May",      "June",
    "July",  "August",  "September", "October", "November", "December",
};

namespace {

std::time_t local_midnight(int day, int month, int year)
{
    std::tm date{};
    date.tm_mday = day;
    date.tm_mon = month - 1;
    date.tm_year = year - 1900;
    date.tm_isdst = -1;  // the time library knows whether daylight saving applies
    // mktime normalises a day the month lacks: 29 February 2025 becomes 1 March, 1 day after 28
    // February.
    return std::mktime(&date);
}

}  // namespace

int days_until_birthday(int today_day, int today_month, int birth_day, int birth_month, int today_year)
{
    const bool passed = compare_day_month(today_day, today_month, birth_day, birth_month) == 1;
    const std::time_t today = local_midnight(today_day, today_month, today_year);
    const std::time_t birthday = local_midnight(birth_day, birth_month, today_year + (passed ? 1 : 0));
    // Rounded, so that a 23- or 25-hour day still counts as one.
    return static_cast<int>(std::lround(std::difftime(birthday, today) / 86400.0));
}

int age_at_next_birthday(int today_day, int today_month, int birth_day, int birth_month, int birth_year,
                         int today_year)
{
    const bool passed = compare_day_month(today_day, today_month, birth_day, birth_month) == 1;
    // Born on 10 June 1990, seen from 11 June 2024: passed, so 2024 - 1990 + 1 = 35.
    return today_year - birth_year + (passed ? 1 : 0);
}
