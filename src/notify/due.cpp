// SPDX-License-Identifier: GPL-2.0-or-later
#include "notify/due.h"

#include "data/birthday_list.h"
#include "data/next_birthday.h"

#include <algorithm>
#include <cstdint>
#include <ctime>

namespace {

calendar_date date_of_day_number(long number)
{
    const long shifted = number + 719468;
    const long era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
    const long day_of_era = shifted - era * 146097;
    const long year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const long day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const long month_index = (5 * day_of_year + 2) / 153;  // from March
    const int day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
    const int month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
    const int year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
    return {year, month, day};
}

bool kept_on_1_march(const birthday_entry &entry, const calendar_date &today)
{
    return entry.day == 29 && entry.month == 2 && today.month == 3 && today.day == 1 &&
           !is_leap_year(today.year);
}

// The date of the birthday's next occurrence; 29 February of a common year is 1 March.
calendar_date next_occurrence(const birthday_entry &entry, const calendar_date &today)
{
    if (kept_on_1_march(entry, today))
        return today;
    const bool passed = compare_day_month(today.day, today.month, entry.day, entry.month) == 1;
    const std::int32_t year = today.year + (passed ? 1 : 0);
    if (entry.day == 29 && entry.month == 2 && !is_leap_year(year))
        return {year, 3, 1};
    return {year, entry.month, entry.day};
}

// The tile counts from midnight to midnight by the local clock; an offset of
// the zone that changes between them, by less than 50 hours (POSIX allows
// offsets up to 24:59:59 either side), moves its count from the calendar's by
// at most two days.
constexpr int zone_slack = 2;

// On 1 March of a common year the tile counts to the next 29 February (or
// 1 March); the notifier keeps this day as the birthday.
int day_count(const birthday_entry &entry, const calendar_date &today)
{
    if (kept_on_1_march(entry, today))
        return 0;
    return days_until_birthday(today.day, today.month, entry.day, entry.month, today.year);
}

birthday_distance distance_counted(const birthday_entry &entry, const calendar_date &today, int days)
{
    birthday_distance result;
    result.days = days;
    result.age = kept_on_1_march(entry, today) ? today.year - entry.year
                                               : age_at_next_birthday(today.day, today.month, entry.day,
                                                                      entry.month, entry.year, today.year);
    result.date = next_occurrence(entry, today);
    return result;
}

}  // namespace

long day_number(const calendar_date &date)
{
    const long year = date.month <= 2 ? date.year - 1 : date.year;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const long year_of_era = year - era * 400;
    const long day_of_year = (153 * (date.month + (date.month > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
    const long day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

std::time_t clock_now()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

calendar_date local_day_of(std::time_t time)
{
    std::tm local{};
    localtime_r(&time, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

calendar_date day_after(const calendar_date &day, int days)
{
    // By the calendar: a zone that skips a day (Samoa's 30 December 2011)
    // would send mktime's noon of it back to the day before.
    return date_of_day_number(day_number(day) + days);
}

std::time_t notice_time_on(const calendar_date &day, int notice_minute)
{
    std::tm date{};
    date.tm_mday = day.day;
    date.tm_mon = day.month - 1;
    date.tm_year = day.year - 1900;
    date.tm_hour = notice_minute / 60;
    date.tm_min = notice_minute % 60;
    date.tm_isdst = -1;
    return std::mktime(&date);
}

bool may_be_within(const birthday_entry &entry, const calendar_date &today, int days)
{
    return day_number(next_occurrence(entry, today)) - day_number(today) <= days + zone_slack;
}

birthday_distance distance_of(const birthday_entry &entry, const calendar_date &today)
{
    return distance_counted(entry, today, day_count(entry, today));
}

std::vector<due_birthday> covered_birthdays(const calendar_date &today, const std::vector<int> &leads)
{
    std::vector<due_birthday> covered;
    if (leads.empty())
        return covered;
    const int largest = leads.back();
    // The tile's count takes two mktime calls, each a look at the zone file
    // when TZ is unset: most entries are far off, and the ring holds those of
    // one day together, which share the count.
    int counted_day = 0, counted_month = 0, days = 0;
    const birthday_entry *entry = birthday_list.head;
    for (int i = 0; i < birthday_list.count && entry; ++i, entry = entry->next) {
        if (!may_be_within(*entry, today, largest))
            continue;
        if (entry->day != counted_day || entry->month != counted_month) {
            days = day_count(*entry, today);
            counted_day = entry->day;
            counted_month = entry->month;
        }
        const birthday_distance when = distance_counted(*entry, today, days);
        if (when.days < 0 || when.days > largest)
            continue;
        const int lead = *std::lower_bound(leads.begin(), leads.end(), when.days);
        covered.push_back({entry->name, when, lead});
    }
    // The ring starts in January; the nearest come first, the ring's order kept within a day.
    std::stable_sort(covered.begin(), covered.end(),
                     [](const due_birthday &a, const due_birthday &b) { return a.when.days < b.when.days; });
    return covered;
}
