// The Gregorian calendar's month lengths, for every rule that asks whether a
// date exists.
#pragma once

#include <cstdint>

constexpr bool is_leap_year(std::int32_t year)
{
    return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

// Days of the month (1 to 12) in the year; 31 for a month outside the year.
constexpr std::int32_t days_in_month(std::int32_t month, std::int32_t year)
{
    switch (month) {
    case 2:
        return is_leap_year(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
        return 30;
    default:
        return 31;
    }
}
