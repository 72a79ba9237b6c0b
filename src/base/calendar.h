// SPDX-License-Identifier: GPL-2.0-or-later
// Dates of the Gregorian calendar: today's by the local clock, and the month
// lengths for every rule that asks whether a date exists.
#pragma once

#include <compare>
#include <cstdint>
#include <ctime>

// The year in full, the month 1 to 12 and the day of the month; ordered by
// year, then month, then day.
struct calendar_date {
    std::int32_t year = 0;
    std::int32_t month = 0;
    std::int32_t day = 0;
    auto operator<=>(const calendar_date &) const = default;
};

// Today by the local clock and time zone.
inline calendar_date local_today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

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
